#!/bin/sh
# The development CA that scripts/dev-ca.sh makes: it can vouch for
# localhost only, lives 90 days, is remade when stale or unconstrained, and
# its key is the owner's alone. Runs the script (its path is the argument) in
# a scratch folder and leaves the system's trust alone.
set -eu
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QUILLMERE_DEVSERVER_DIR="$work/ca" QUILLMERE_DEV_CA_TRUST=no
fail() { echo "FAIL: $*" >&2; exit 1; }
day=86400

sh "$script"
cd "$work/ca"

constraints=$(openssl x509 -in ca.pem -noout -ext nameConstraints 2>/dev/null || true)
echo "$constraints" | grep -q "critical" || fail "the CA has no critical name constraints"
for permitted in "DNS:localhost" "IP:127.0.0.1/255.255.255.255" \
    "IP:0:0:0:0:0:0:0:1/FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF:FFFF"; do
    echo "$constraints" | grep -qF "$permitted" || fail "the CA does not permit $permitted"
done
if openssl x509 -in ca.pem -noout -checkend $((91 * day)) >/dev/null; then
    fail "the CA is valid for more than 90 days"
fi
for key in ca.key server.key; do
    [ "$(stat -c %a "$key")" = 600 ] || fail "$key is readable by others ($(stat -c %a "$key"))"
done

# Signed by the CA: localhost passes, any other name fails.
sign() { # file subject-alt-names
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/$1.key" \
        -out "$work/$1.csr" -subj "/CN=$1" 2>/dev/null
    printf 'subjectAltName=%s\n' "$2" >"$work/$1.ext"
    openssl x509 -req -in "$work/$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 30 \
        -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}
verifies() { openssl verify -CAfile ca.pem "$1" >/dev/null 2>&1; }
verifies server.pem || fail "the localhost certificate does not verify"
sign loopback6 "IP:::1"
verifies "$work/loopback6.pem" || fail "a certificate for ::1 does not verify"
sign bank.example "DNS:bank.example"
sign lan "IP:192.168.1.10"
sign mixed "DNS:localhost,DNS:bank.example"
for other in bank.example lan mixed; do
    if verifies "$work/$other.pem"; then fail "a certificate for $other verifies"; fi
done

# A current CA is kept; an unconstrained one (as earlier versions made) and
# one near its end are remade.
fingerprint() { openssl x509 -in ca.pem -noout -fingerprint -sha256; }
kept=$(fingerprint)
sh "$script"
[ "$(fingerprint)" = "$kept" ] || fail "a current CA was remade"
oldCa() { # days extra-options...
    days=$1
    shift
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
        -keyout ca.key -out ca.pem -subj "/CN=Quillmere development CA" \
        -addext "basicConstraints=critical,CA:TRUE" "$@" 2>/dev/null
}
oldCa 825
sh "$script"
openssl x509 -in ca.pem -noout -ext nameConstraints 2>/dev/null | grep -qF "DNS:localhost" \
    || fail "an unconstrained CA was kept"
verifies server.pem || fail "the server certificate was not remade with the CA"
oldCa 5 -addext "nameConstraints=critical,permitted;DNS:localhost"
stale=$(fingerprint)
sh "$script"
[ "$(fingerprint)" != "$stale" ] || fail "a CA five days from its end was kept"
openssl x509 -in ca.pem -noout -checkend $((30 * day)) >/dev/null || fail "the remade CA is short-lived"
echo "dev CA: ok"
