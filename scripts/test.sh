#!/bin/sh
# Builds everything and runs every test through CTest.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh"
"$root/scripts/install-livekit.sh"
build=${QUILLMERE_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure --timeout 600 "$@"
