#!/bin/sh
# Installs what the voice tests talk to: a LiveKit server of one pinned
# release, built with Go from its module, and LiveKit's Python SDK in a
# private virtual environment (the other participant in the tests).
# Both are cached, so a second run only checks that they are there.
# With --server-only (for the run command) the SDK is left out.
set -eu
server_only=false
[ "${1:-}" = "--server-only" ] && server_only=true

server_version=v1.13.5
python_sdk_version=1.2.0

cache=${QUILLMERE_LIVEKIT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-livekit}
server=$cache/livekit-server-$server_version
venv=$cache/peer-venv-$python_sdk_version
mkdir -p "$cache"

if [ ! -x "$server" ]; then
    echo "Building livekit-server $server_version (a few minutes, once)"
    gobin=$(mktemp -d "$cache/gobin.XXXXXX")
    trap 'rm -rf "$gobin"' EXIT
    GOBIN=$gobin "$(dirname "$0")/go.sh" install "github.com/livekit/livekit-server/cmd/server@$server_version"
    mv "$gobin/server" "$server"
fi

if $server_only; then
    printf '%s\n' "$server"
    exit 0
fi

if [ ! -x "$venv/bin/python" ] || ! "$venv/bin/python" -c "import livekit.rtc" 2>/dev/null; then
    echo "Installing LiveKit's Python SDK $python_sdk_version for the test peer"
    rm -rf "$venv"
    python3 -m venv "$venv"
    "$venv/bin/pip" install --quiet --disable-pip-version-check "livekit==$python_sdk_version"
fi

# The tests read where things are from here.
printf '%s\n%s\n' "$server" "$venv/bin/python" > "$cache/current"
