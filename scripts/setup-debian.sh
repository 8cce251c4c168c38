#!/bin/sh
# Installs the Debian 12 packages that building, running and testing need,
# and a Go toolchain for building the test LiveKit server when the machine
# has none recent enough. Does nothing when all of them are present; uses
# sudo when not root.
set -eu
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

packages="
cmake ninja-build g++ pkg-config git ca-certificates openssl
qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev
qt6-httpserver-dev qt6-multimedia-dev qcoro-qt6-dev qtkeychain-qt6-dev
libssl-dev libgl-dev nlohmann-json3-dev libxcb1-dev libx11-dev libxi-dev libxtst-dev
qml6-module-qtquick qml6-module-qtqml qml6-module-qtquick-controls
qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qttest
qml6-module-qtquick-dialogs qml6-module-qtmultimedia
fonts-material-design-icons-iconfont fonts-dejavu-core
gnome-keyring dbus dbus-x11 xvfb xauth fonts-noto-color-emoji
libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
gstreamer1.0-nice gstreamer1.0-pulseaudio gstreamer1.0-pipewire protobuf-compiler libprotobuf-dev
pulseaudio iproute2 util-linux python3 python3-venv nftables gstreamer1.0-tools python3-dbusmock
libpulse-dev libopus-dev libwebrtc-audio-processing-dev
clang libclang-rt-14-dev
"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -n "$missing" ]; then
    echo "Installing:$missing"
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
fi

# Go for the LiveKit server: any Go from 1.21 on fetches the release that
# the server needs through the module proxy (scripts/go.sh). Debian 12's own
# is 1.19, so the backported one is taken.
if ! "$(dirname "$0")/go.sh" --check; then
    echo "Installing Go from bookworm-backports"
    list=/etc/apt/sources.list.d/quillmere-backports.sources
    if [ ! -e "$list" ]; then
        printf '%s\n' "Types: deb" "URIs: http://deb.debian.org/debian" "Suites: bookworm-backports" \
            "Components: main" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" | $sudo tee "$list" >/dev/null
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends -t bookworm-backports golang-1.23-go
fi
