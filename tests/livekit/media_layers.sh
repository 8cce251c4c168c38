#!/bin/sh
# The engine's parts include only downwards: room may use every other part,
# audio and video use rtc and signal, rtc uses signal, signal none of them.
# Prints each include that runs the other way and fails if there is one.
# Usage: media_layers.sh <src/media/livekit>
set -eu
root=$1
allowed() {
  case $1 in
    signal) echo "signal" ;;
    rtc) echo "rtc signal" ;;
    audio) echo "audio rtc signal" ;;
    video) echo "video rtc signal" ;;
    room) echo "room audio video rtc signal" ;;
  esac
}
status=0
for part in signal rtc audio video room; do
  [ -d "$root/$part" ] || { echo "missing part: $part"; status=1; continue; }
  for file in "$root/$part"/*.h "$root/$part"/*.cpp; do
    [ -e "$file" ] || continue
    for used in $(sed -n 's,^#include "\(signal\|rtc\|audio\|video\|room\)/.*,\1,p' "$file" | sort -u); do
      case " $(allowed "$part") " in
        *" $used "*) ;;
        *) echo "$part/$(basename "$file") includes $used/"; status=1 ;;
      esac
    done
  done
done
# Every source sits in one of the parts.
for file in "$root"/*.h "$root"/*.cpp; do
  [ -e "$file" ] && { echo "outside the parts: $(basename "$file")"; status=1; }
done
exit $status
