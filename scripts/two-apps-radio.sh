#!/bin/sh
# Two copies of the app hearing the room's radio together: olena queues the
# README's example stream (scripts/serve-radio-example.sh) from the radio
# panel, both hear its 523 Hz tone on outputs of their own, and taras mutes
# it for himself only. A network namespace with a LiveKit server
# (scripts/install-livekit.sh puts it in place) and one Xvfb desktop for both
# windows. Screenshots go to $1 (default /tmp/two-apps-radio); exits non-zero
# when any check fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-${QUILLMERE_SCREENSHOTS_DIR:-/tmp/two-apps-radio}}
cmake --build "$build" --target two_apps_radio
exec "$root/tests/livekit/isolated.sh" \
  xvfb-run -a -s "-screen 0 2640x1300x24 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/tests/home/two_apps_radio" "$out"
