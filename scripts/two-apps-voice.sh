#!/bin/sh
# Two copies of the app in one voice call with real media, showing the voice
# controls: olena talks with push-to-talk (its key sent through XTEST while
# another program has the focus), taras turns her up in her row's menu,
# olena deafens. A network namespace with a LiveKit server
# (scripts/install-livekit.sh puts it in place) and one Xvfb desktop for both
# windows. PNGs go to $1 (default /tmp/two-apps-voice).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-${QUILLMERE_SCREENSHOTS_DIR:-/tmp/two-apps-voice}}
cmake --build "$build" --target two_apps_voice
exec "$root/tests/livekit/isolated.sh" \
  xvfb-run -a -s "-screen 0 2640x1300x24 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/tests/home/two_apps_voice" "$out"
