#!/bin/sh
# Makes a local development CA and a certificate for localhost signed by it
# (once, in .devserver/), and makes the system trust that CA the way
# local-HTTPS tools do, so the unmodified app verifies the dev server.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir="$root/.devserver"
mkdir -p "$dir"
cd "$dir"
if [ ! -f ca.pem ] || [ ! -f server.pem ] || [ ! -f server.key ]; then
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 825 \
        -keyout ca.key -out ca.pem -subj "/CN=Quillmere development CA" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 825 \
        -extfile server.ext -out server.pem 2>/dev/null
    chmod 600 ca.key server.key
fi
target=/usr/local/share/ca-certificates/quillmere-development-ca.crt
if ! cmp -s ca.pem "$target" 2>/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    $sudo cp ca.pem "$target"
    $sudo update-ca-certificates >/dev/null
fi
