#!/bin/sh
# Builds the app and the development server (in build-app/, apart from the
# test build in build/), starts the development server with demo data on
# https://localhost:8443 and a local LiveKit server for its voice rooms, and
# launches the app against them. Set LIVEKIT_URL, LIVEKIT_API_KEY and
# LIVEKIT_API_SECRET to use another LiveKit server instead.
# A second person on the same machine: scripts/run-another.sh.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
port=${QUILLMERE_DEV_PORT:-8443}
"$root/scripts/setup-debian.sh"
build=${QUILLMERE_APP_BUILD_DIR:-$root/build-app}
QUILLMERE_BUILD_DIR=$build "$root/scripts/build.sh" -DQUILLMERE_BUILD_TESTS=OFF \
    -DQUILLMERE_DEFAULT_SERVER="https://localhost:$port"
"$root/scripts/dev-ca.sh"

pids=""
# A second signal makes LiveKit stop at once instead of waiting for its
# rooms to empty.
trap 'kill $pids 2>/dev/null; sleep 1; kill $pids 2>/dev/null || true' EXIT INT TERM
if [ -z "${LIVEKIT_URL:-}" ]; then
    if settings=$("$root/scripts/dev-livekit.sh"); then
        eval "$(printf '%s\n' "$settings" | tail -n 4)"
        pids="$livekit_pid"
        export LIVEKIT_URL LIVEKIT_API_KEY LIVEKIT_API_SECRET
    else
        echo "Voice rooms are off: the local LiveKit server could not be started." >&2
    fi
fi

"$build/devserver/quillmere-devserver" --port "$port" \
    --cert "$root/.devserver/server.pem" --key "$root/.devserver/server.key" &
pids="$pids $!"
# The app's first request should find the server listening.
tries=0
until ss -Hltn "sport = :$port" | grep -q . || [ $tries -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
done

app="$build/src/app/quillmere"
if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    "$app"
else
    # No desktop session bus: give the app a private one with a keyring.
    "$root/tests/integration/with-keyring.sh" "$app"
fi
