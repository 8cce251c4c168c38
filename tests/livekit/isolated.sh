#!/bin/sh
# Runs one voice test in a network namespace of its own: loopback, where the
# LiveKit server listens, plus a veth pair whose address gives LiveKit's SDK
# (which ignores loopback interfaces) something to gather candidates on.
# Media traffic cannot leave the namespace, and fixed ports never clash.
set -eu
if [ "$(id -u)" -eq 0 ]; then own=""; else own="--map-root-user"; fi
exec unshare --net $own -- sh -ec '
ip link set lo up
ip link add qlk0 type veth peer name qlk1
ip addr add 10.213.0.1/24 dev qlk0
ip link set qlk0 up
ip link set qlk1 up
export QUILLMERE_MEDIA_IP=10.213.0.1
exec "$@"' isolated "$@"
