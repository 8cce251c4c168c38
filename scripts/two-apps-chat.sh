#!/bin/sh
# Two copies of the app as two people chatting: taras writes to olena in a
# room she is not reading and in their direct chat; her sidebar, title and
# the desktop's notifications (dbusmock's daemon on a private session bus)
# follow, and a click on a bubble opens its room. One Xvfb desktop for both
# windows. Screenshots go to $1 (default /tmp/two-apps-chat); exits non-zero
# when any check fails.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-${QUILLMERE_SCREENSHOTS_DIR:-/tmp/two-apps-chat}}
cmake --build "$build" --target two_apps_chat
exec "$root/tests/notifications/with-notification-bus.sh" \
  xvfb-run -a -s "-screen 0 2640x1300x24 -nolisten tcp" \
  env QT_QPA_PLATFORM=xcb "$build/tests/home/two_apps_chat" "$out"
