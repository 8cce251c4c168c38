#!/bin/sh
# Makes a local development CA and a certificate for localhost signed by it
# (in .devserver/), and makes the system trust that CA the way local-HTTPS
# tools do, so the unmodified app verifies the dev server.
#
# A CA in the system's trust can vouch for any site, so this one is bound to
# localhost by X.509 name constraints (DNS localhost, 127.0.0.1/32, ::1/128),
# lives 90 days, and is remade in its last two weeks or when it lacks the
# constraints (as earlier versions made it). Its key is readable by the owner
# only. QUILLMERE_DEVSERVER_DIR chooses the folder; QUILLMERE_DEV_CA_TRUST=no
# leaves the system's trust alone (tests).
set -eu
umask 077
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${QUILLMERE_DEVSERVER_DIR:-$root/.devserver}
days=90
renewal=$((14 * 86400))
mkdir -p "$dir"
cd "$dir"

current() {
    [ -f ca.pem ] && [ -f ca.key ] && [ -f server.pem ] && [ -f server.key ] || return 1
    openssl x509 -in ca.pem -noout -checkend "$renewal" >/dev/null 2>&1 || return 1
    openssl x509 -in server.pem -noout -checkend "$renewal" >/dev/null 2>&1 || return 1
    openssl x509 -in ca.pem -noout -ext nameConstraints 2>/dev/null | grep -q "DNS:localhost" || return 1
    openssl verify -CAfile ca.pem server.pem >/dev/null 2>&1
}

if ! current; then
    rm -f ca.pem ca.key ca.srl server.pem server.key server.csr server.ext
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
        -keyout ca.key -out ca.pem -subj "/CN=Quillmere development CA" \
        -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -addext "nameConstraints=critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255,permitted;IP:::1/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff" \
        2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
        -extfile server.ext -out server.pem 2>/dev/null
fi
chmod 600 ca.key server.key
chmod 644 ca.pem server.pem

[ "${QUILLMERE_DEV_CA_TRUST:-yes}" = no ] && exit 0
target=/usr/local/share/ca-certificates/quillmere-development-ca.crt
if ! cmp -s ca.pem "$target" 2>/dev/null; then
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    # Replaces an earlier CA of ours; readable by all, as trust anchors are.
    $sudo install -m 644 ca.pem "$target"
    $sudo update-ca-certificates >/dev/null
fi
