#!/bin/sh
# Runs a test on an X server of its own (Xvfb, one 1280x720 screen, no
# window manager) through Qt's xcb platform: screen sources need a real
# desktop, which the offscreen platform does not have.
set -eu
exec xvfb-run -a -s "-screen 0 1280x720x24 -nolisten tcp" env QT_QPA_PLATFORM=xcb "$@"
