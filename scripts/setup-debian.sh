#!/bin/sh
# Installs the Debian 12 packages that building, running and testing need.
# Does nothing when all of them are present; uses sudo when not root.
set -eu

packages="
cmake ninja-build g++ pkg-config git ca-certificates openssl
qt6-base-dev qt6-declarative-dev qt6-declarative-dev-tools qt6-websockets-dev
qt6-httpserver-dev qt6-multimedia-dev qcoro-qt6-dev qtkeychain-qt6-dev
libssl-dev libgl-dev nlohmann-json3-dev
qml6-module-qtquick qml6-module-qtqml qml6-module-qtquick-controls
qml6-module-qtquick-templates qml6-module-qtquick-layouts qml6-module-qtquick-window
qml6-module-qtqml-workerscript qml6-module-qtqml-models qml6-module-qttest
qml6-module-qtquick-dialogs
fonts-material-design-icons-iconfont fonts-dejavu-core
gnome-keyring dbus dbus-x11 xvfb xauth fonts-noto-color-emoji
libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
gstreamer1.0-nice gstreamer1.0-pulseaudio protobuf-compiler libprotobuf-dev
pulseaudio iproute2 util-linux nftables
"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "Installing:$missing"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
# shellcheck disable=SC2086
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
