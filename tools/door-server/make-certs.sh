#!/usr/bin/env bash
# Makes the Door test server's throwaway certificates with the openssl
# command line, into the folder given (made fresh by each test):
#   ca.pem                  the test CA the client is told to trust
#   server.pem/.key         localhost only (no address: TLS must check the name
#                           even when the client dials the address), signed
#                           by the test CA
#   wrong-host-server.*     signed by the test CA for another name only
#   expired-server.*        localhost, signed by the test CA, expired in 2020
#   unknown-ca-server.*     localhost, signed by a CA nobody trusts
# No private key is ever committed; every run makes new ones.
#
# Usage: make-certs.sh output-folder
set -euo pipefail
out="${1:?usage: make-certs.sh output-folder}"
mkdir -p "$out"
chmod 700 "$out"
cd "$out"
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

extensions() {
  printf '%s\n' "subjectAltName=$1" "basicConstraints=critical,CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" \
    "authorityKeyIdentifier=keyid" "subjectKeyIdentifier=hash"
}

# make_server <name> <ca> <subjectAltName>
make_server() {
  new_key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=door test server" 2>/dev/null
  extensions "$3" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 16)" \
    -out "$1.pem" -days "$days" -sha256 -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}

# make_expired <name> <ca> <subjectAltName>: valid for one day in January 2020.
make_expired() {
  new_key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=door test server" 2>/dev/null
  mkdir -p ca-db
  : > ca-db/index.txt
  openssl rand -hex 16 > ca-db/serial
  cat > ca-db/ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = ca-db
database = ca-db/index.txt
serial = ca-db/serial
new_certs_dir = ca-db
default_md = sha256
policy = any
copy_extensions = none
unique_subject = no
[ any ]
commonName = supplied
[ server ]
$(extensions "$3")
CNF
  openssl ca -batch -config ca-db/ca.cnf -cert "$2.pem" -keyfile "$2.key" -in "$1.csr" -out "$1.pem" \
    -startdate 20200101000000Z -enddate 20200102000000Z -extensions server -notext 2>/dev/null
  rm -rf ca-db "$1.csr"
}

make_ca ca "Door Test CA"
make_ca unknown-ca "Unknown Door Test CA"
make_server server ca "DNS:localhost"
make_server wrong-host-server ca "DNS:wrong-host.invalid"
make_server unknown-ca-server unknown-ca "DNS:localhost"
make_expired expired-server ca "DNS:localhost"
rm -f unknown-ca.key
chmod 644 ./*.pem
echo "$out"
