#!/bin/sh
# Serves two one-minute tones as Ogg/Vorbis streams over HTTP on this
# machine, to queue on the radio of the app that run.sh started:
#   http://127.0.0.1:8090/do.ogg   (523 Hz, titled "Тон до")
#   http://127.0.0.1:8090/mi.ogg   (659 Hz, titled "Тон мі")
# Runs until interrupted.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-debian.sh"
dir="$root/.devserver/radio"
mkdir -p "$dir"
make_tone() { # name frequency title
    # Made again when this script is newer than the file.
    [ -s "$dir/$1.ogg" ] && [ "$dir/$1.ogg" -nt "$0" ] && return 0
    # gst-launch joins its arguments and parses them again: the title is
    # quoted inside the quoted tag list, or taginject drops the list.
    gst-launch-1.0 -q audiotestsrc freq="$2" volume=0.3 samplesperbuffer=4800 num-buffers=600 ! \
        audioconvert ! taginject "tags=\"title=\\\"$3\\\"\"" ! vorbisenc ! oggmux ! \
        filesink location="$dir/$1.ogg.part"
    mv "$dir/$1.ogg.part" "$dir/$1.ogg"
}
make_tone do 523 'Тон до'
make_tone mi 659 'Тон мі'
echo "Queue http://127.0.0.1:8090/do.ogg or http://127.0.0.1:8090/mi.ogg on the radio panel."
exec python3 -m http.server 8090 --bind 127.0.0.1 --directory "$dir"
