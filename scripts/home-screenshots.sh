#!/bin/sh
# Screenshots of the signed-in home screen against an in-process development
# server with demo data, at widths 1300, 1000 and 700 (and the narrow
# window's other destinations, an empty room, the people dialog). Xvfb, so
# the Material style draws everything. PNGs go to $1 (default /tmp/shots).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-${QUILLMERE_SCREENSHOTS_DIR:-/tmp/shots}}
cmake --build "$build" --target home_screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/home/home_screenshots" "$out"
