#!/usr/bin/env bash
# Makes a throw-away PKI for TLS tests in <dir>:
#   ca.pem, ca.key                the test CA
#   other_ca.pem, other_ca.key    a CA nobody trusts
#   server.pem, server.key        CN and DNS name "zvnode", IP 127.0.0.2 (signed by the CA)
#   wrong_name.pem/.key           CN and DNS name "othernode" (signed by the CA)
#   revoked.pem/.key              CN "zvnode", revoked in crl.pem
#   untrusted.pem/.key            CN "zvnode", signed by the other CA
#   client.pem, client.key        a client certificate and its plain key
#   client_enc.key                the same key encrypted with the password "keypass"
#   crl.pem                       the CA's revocation list naming revoked.pem's serial
#   capath/                       the CA (hashed name) and crl.pem, for CA-directory and CRL tests
#   revoked.serial                the revoked serial in hexadecimal, as openssl prints it
# Usage: make_test_certs.sh <dir>
set -euo pipefail
dir=${1:?usage: make_test_certs.sh <dir>}
mkdir -p "$dir"
cd "$dir"
days=3650
quiet() { "$@" >/dev/null 2>&1 || { echo "make_test_certs: failed: $*" >&2; "$@"; exit 1; }; }

make_ca() {  # name subject
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
}

make_leaf() {  # name cn san ca serial [extendedKeyUsage]
    local name=$1 cn=$2 san=$3 ca=$4 serial=$5 eku=${6:-serverAuth}
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" -subj "/CN=$cn"
    {
        echo "basicConstraints=CA:FALSE"
        echo "extendedKeyUsage=$eku"
        [ -n "$san" ] && echo "subjectAltName=$san"
    } > "$name.ext"
    quiet openssl x509 -req -in "$name.csr" -CA "$ca.pem" -CAkey "$ca.key" -set_serial "$serial" \
        -days $days -out "$name.pem" -extfile "$name.ext"
    rm -f "$name.csr" "$name.ext"
}

make_ca ca "zvsh test CA"
make_ca other_ca "zvsh untrusted CA"
make_leaf server zvnode "DNS:zvnode,IP:127.0.0.2" ca 0x1001
make_leaf wrong_name othernode "DNS:othernode" ca 0x1002
make_leaf revoked zvnode "DNS:zvnode,IP:127.0.0.2" ca 0x1003
make_leaf untrusted zvnode "DNS:zvnode,IP:127.0.0.2" other_ca 0x1004
make_leaf client zvclient "" ca 0x1005 clientAuth
quiet openssl pkey -in client.key -out client_enc.key -aes256 -passout pass:keypass

# A revocation list needs the "ca" command's small database.
mkdir -p ca_db
: > ca_db/index.txt
echo 1000 > ca_db/crlnumber
cat > ca_db/ca.cnf <<CNF
[ ca ]
default_ca = test_ca
[ test_ca ]
database = ca_db/index.txt
crlnumber = ca_db/crlnumber
certificate = ca.pem
private_key = ca.key
default_md = sha256
default_crl_days = $days
CNF
quiet openssl ca -config ca_db/ca.cnf -revoke revoked.pem
quiet openssl ca -config ca_db/ca.cnf -gencrl -out crl.pem
openssl x509 -in revoked.pem -noout -serial | sed 's/^serial=//' > revoked.serial

rm -rf capath
mkdir -p capath
cp ca.pem "capath/$(openssl x509 -in ca.pem -noout -hash).0"
cp crl.pem capath/crl.pem
