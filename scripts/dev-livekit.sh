#!/bin/sh
# Starts a local LiveKit server for the development server's voice rooms and
# prints the three settings the development server needs, as shell
# assignments. The API secret is made once per checkout (in .devserver/,
# readable only by its owner) rather than built in. Loopback candidates are
# on, so two copies of the app on this machine can talk to each other.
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
(umask 077 && cat > "$dir/livekit.yaml" <<YAML
port: $port
bind_addresses: ["127.0.0.1"]
rtc:
  tcp_port: $((port + 1))
  udp_port: $((port + 2))
  node_ip: 127.0.0.1
  use_external_ip: false
  enable_loopback_candidate: true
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
