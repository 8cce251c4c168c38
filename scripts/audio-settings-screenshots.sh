#!/bin/sh
# Screenshots of the audio settings page at the widths where the home screen
# changes arrangement, with the device list open, a warning and a save.
# Xvfb, so the Material style draws everything. PNGs go to $1 (default
# /tmp/shots).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUILLMERE_BUILD_DIR:-$root/build}
out=${1:-/tmp/shots}
cmake --build "$build" --target audio_settings_screenshots
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$build/tests/home/audio_settings_screenshots" "$out"
