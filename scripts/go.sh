#!/bin/sh
# Runs the Go command for building the test LiveKit server: the machine's
# own Go (on PATH, /usr/local/go or Debian's backported golang-1.2x), and
# when that is older than the server needs, the needed release fetched
# through the Go module proxy (as GOTOOLCHAIN does).
# With --check: only says (by exit status) whether a usable Go is there.
set -eu
needed=1.26
release=go1.26.8

go=""
for candidate in "$(command -v go || true)" /usr/local/go/bin/go /usr/lib/go-1.2[0-9]/bin/go; do
    [ -n "$candidate" ] && [ -x "$candidate" ] || continue
    version=$("$candidate" env GOVERSION 2>/dev/null | sed 's/^go//')
    # Go before 1.21 cannot fetch another release.
    case "$version" in 1.1[0-9]* | 1.20*) continue ;; esac
    go=$candidate
    break
done
if [ "${1:-}" = "--check" ]; then
    [ -n "$go" ]
    exit
fi
if [ -z "$go" ]; then
    echo "go.sh: no Go 1.21 or newer; run scripts/setup-debian.sh" >&2
    exit 1
fi
older=$(printf '%s\n%s\n' "$version" "$needed" | sort -V | head -n 1)
if [ "$older" != "$needed" ]; then
    # Debian's Go is set to never switch; this release is asked for by name.
    export GOTOOLCHAIN=$release
fi
exec "$go" "$@"
