#!/bin/sh
# Builds everything, starts the development server with demo data on
# https://localhost:8443 and launches the app against it.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
port=${QUILLMERE_DEV_PORT:-8443}
"$root/scripts/setup-debian.sh"
"$root/scripts/build.sh" -DQUILLMERE_DEFAULT_SERVER="https://localhost:$port"
"$root/scripts/dev-ca.sh"

build=${QUILLMERE_BUILD_DIR:-$root/build}
"$build/devserver/quillmere-devserver" --port "$port" \
    --cert "$root/.devserver/server.pem" --key "$root/.devserver/server.key" &
server=$!
trap 'kill $server 2>/dev/null || true' EXIT INT TERM
sleep 1

app="$build/src/app/quillmere"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    "$app"
else
    # No desktop session bus: give the app a private one with a keyring.
    "$root/tests/integration/with-keyring.sh" "$app"
fi
