#!/bin/sh
# Screenshots of two copies of the app in one voice call with real media:
# olena with the moving test camera and a shared window, taras seeing both,
# and his full-window page of the share. A network namespace with a LiveKit
# server (scripts/install-livekit.sh puts it in place) and one Xvfb desktop
# for both windows. PNGs go to $1 (default /tmp/two-apps).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-${QUILLMERE_SCREENSHOTS_DIR:-/tmp/two-apps}}
cmake --build "$build" --target two_apps_screenshots
exec "$root/tests/livekit/isolated.sh" \
  xvfb-run -a -s "-screen 0 2640x1300x24 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/tests/home/two_apps_screenshots" "$out"
