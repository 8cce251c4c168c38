#!/bin/sh
# Starts a local LiveKit server for the development server's voice rooms and
# prints the three settings the development server needs, as shell
# assignments. The API secret is made once per checkout (in .devserver/,
# readable only by its owner) rather than built in.
#
# Media is offered on this machine's own network address: a client checks
# UDP from that address, and the server's answers must come back from the
# address it offered. Offered on 127.0.0.1, they come from the machine's
# address instead, UDP fails and every call falls back to TCP after a
# second. Without a network, loopback (and TCP) it is.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/.devserver"
port=${QUILLMERE_LIVEKIT_PORT:-7880}
mkdir -p "$dir"
server=$("$root/scripts/install-livekit.sh" --server-only | tail -n 1)

if [ ! -s "$dir/livekit.secret" ]; then
    (umask 077 && openssl rand -hex 32 > "$dir/livekit.secret")
fi
secret=$(cat "$dir/livekit.secret")
# The address this machine would use to reach the outside (no packet is sent).
media_ip=$(ip -4 route get 192.0.2.1 2>/dev/null | sed -n 's/.* src \([0-9.]*\).*/\1/p')
[ -n "$media_ip" ] || media_ip=127.0.0.1
loopback=false
[ "$media_ip" = 127.0.0.1 ] && loopback=true
(umask 077 && cat > "$dir/livekit.yaml" <<YAML
port: $port
bind_addresses: ["127.0.0.1"]
rtc:
  tcp_port: $((port + 1))
  udp_port: $((port + 2))
  node_ip: $media_ip
  use_external_ip: false
  enable_loopback_candidate: $loopback
keys:
  quillmere-dev: $secret
logging:
  level: warn
YAML
)
"$server" --config "$dir/livekit.yaml" >"$dir/livekit.log" 2>&1 &
echo "livekit_pid=$!"
echo "LIVEKIT_URL=ws://127.0.0.1:$port"
echo "LIVEKIT_API_KEY=quillmere-dev"
echo "LIVEKIT_API_SECRET=$secret"
