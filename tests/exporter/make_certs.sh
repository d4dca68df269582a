#!/usr/bin/env bash
# Makes the test's certificates in DIR: two CAs (ca, other-ca), a server
# certificate for the loopback from ca (server, and server2 for a rotation),
# and a client certificate from each CA (client, other-client).
set -euo pipefail
dir=$1
cd "$dir"
ca() {
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$1" \
        -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
leaf() {  # name, CA, CN, extensions
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$3" \
        -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf '%s\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
server_ext='subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
extendedKeyUsage=serverAuth'
client_ext='extendedKeyUsage=clientAuth'
ca ca
ca other-ca
leaf server ca first-server "$server_ext"
leaf server2 ca second-server "$server_ext"
leaf client ca scraper "$client_ext"
leaf other-client other-ca stranger "$client_ext"
