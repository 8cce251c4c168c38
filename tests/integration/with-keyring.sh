#!/bin/sh
# Runs a command inside a private D-Bus session with an unlocked
# gnome-keyring, so the real Secret Service backs the credential store.
set -eu
tmp=$(mktemp -d)
# The sound server and a Wayland display are found through the runtime
# folder, which is replaced below: keep them reachable.
if [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    if [ -z "${PULSE_SERVER:-}" ] && [ -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
        export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
    fi
    case "${WAYLAND_DISPLAY:-}" in
    "" | /*) ;;
    *) export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ;;
    esac
fi
trap 'rm -rf "$tmp"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$tmp/home/.local/share" "$tmp/run"
chmod 700 "$tmp/run"
export HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" XDG_RUNTIME_DIR="$tmp/run"
unset DBUS_SESSION_BUS_ADDRESS
# An empty password makes the daemon try to prompt; a newline unlocks it.
# Not exec'd: the folder is removed when the command ends.
status=0
dbus-run-session -- sh -c 'echo | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' sh "$@" || status=$?
exit "$status"
