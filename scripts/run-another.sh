#!/bin/sh
# Starts one more copy of the app, for a second person on this machine,
# against the development server that scripts/run.sh started. It keeps its
# sign-in in a keyring of its own, so the two copies stay signed in as
# different people (taras / demo-password-2, say).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_APP_BUILD_DIR:-$root/build-app}
exec "$root/tests/integration/with-keyring.sh" "$build/src/app/quillmere"
