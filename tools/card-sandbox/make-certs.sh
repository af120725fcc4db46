#!/usr/bin/env bash
# Makes the card sandbox's throwaway certificates with the openssl command
# line: a test CA and a server certificate for 127.0.0.1 and localhost that
# it signed, plus certificates that must fail validation (one from an
# unknown CA, one for another host name) and the pins (base64 of the SHA-256
# of the DER SubjectPublicKeyInfo) of each key.
#
# Usage: make-certs.sh [output-folder]   (default: the certs folder beside
# this script, which git ignores). Certificates that are still valid for a
# day are kept; pass --force to make new ones.
set -euo pipefail

force=0
out=""
for arg in "$@"; do
  case "$arg" in
    --force) force=1 ;;
    -*) echo "unknown option $arg" >&2; exit 2 ;;
    *) out="$arg" ;;
  esac
done
[ -n "$out" ] || out="$(cd "$(dirname "$0")" && pwd)/certs"
mkdir -p "$out"
chmod 700 "$out"
cd "$out"

if [ "$force" -eq 0 ] && [ -f server.pem ] && [ -f other-server.pem ] && [ -f wrong-host-server.pem ] &&
   openssl x509 -in server.pem -noout -checkend 86400 >/dev/null 2>&1; then
  echo "$out"
  exit 0
fi

umask 077
days=30

new_key() {
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null
}

# make_ca <name> <common name>
make_ca() {
  new_key "$1.key"
  openssl req -x509 -new -key "$1.key" -out "$1.pem" -days "$days" -sha256 -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
}

# make_server <name> <ca> <subjectAltName>
make_server() {
  new_key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=card sandbox" 2>/dev/null
  printf '%s\n' "subjectAltName=$3" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "authorityKeyIdentifier=keyid" "subjectKeyIdentifier=hash" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 16)" \
    -out "$1.pem" -days "$days" -sha256 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

# pin_of <certificate>: base64 of SHA-256 over the DER SubjectPublicKeyInfo.
pin_of() {
  openssl x509 -in "$1" -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | openssl base64 -A
}

make_ca ca "Card Sandbox Test CA"
make_ca other-ca "Unknown Test CA"
make_server server ca "DNS:localhost,IP:127.0.0.1"
make_server other-server other-ca "DNS:localhost,IP:127.0.0.1"
make_server wrong-host-server ca "DNS:wrong-host.invalid"

for c in ca server other-ca other-server wrong-host-server; do
  pin_of "$c.pem" > "$c.pin"
done
chmod 644 ./*.pem ./*.pin
echo "$out"
