#!/usr/bin/env bash
# Checks the signing key before anything is built with it, and refuses it with the reason:
#   the password opens the PKCS#12 file, which holds a key and the certificate for it;
#   the certificate is within its validity dates;
#   its extended key usage allows code signing (no such extension allows every use, as Windows
#   and osslsigncode read it);
#   it chains to the CA certificates in the file, against which the signed files are verified.
#   QHZEL_SIGN_PKCS12, QHZEL_SIGN_PASSWORD  as for sign.sh
# usage: check-key.sh [CA.pem]   with CA.pem, writes the file's CA certificates there
# The password reaches openssl through the environment (env:), never on a command line.
set -euo pipefail

refuse() { echo "check-key.sh: the signing key is refused: $*" >&2; exit 1; }
key=${QHZEL_SIGN_PKCS12:-}
[ -n "$key" ] || refuse "QHZEL_SIGN_PKCS12 is not set"
[ -r "$key" ] || refuse "cannot read '$key' (QHZEL_SIGN_PKCS12)"
[ -n "${QHZEL_SIGN_PASSWORD+set}" ] \
    || refuse "QHZEL_SIGN_PASSWORD is not set (set it, empty if the key has no password)"
[ $# -le 1 ] || { echo "usage: check-key.sh [CA.pem]" >&2; exit 2; }
export QHZEL_SIGN_PASSWORD

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# pkcs12 ARGS...: openssl pkcs12 on the key; files of older tools need the legacy ciphers.
pkcs12() {
    openssl pkcs12 -in "$key" -passin env:QHZEL_SIGN_PASSWORD "$@" 2> "$tmp/error" \
        || openssl pkcs12 -legacy -in "$key" -passin env:QHZEL_SIGN_PASSWORD "$@" 2>> "$tmp/error"
}
if ! pkcs12 -nokeys -clcerts -out "$tmp/certificate.pem"; then
    grep -qi 'mac verify\|invalid password' "$tmp/error" && refuse "the password does not open '$key'"
    refuse "'$key' cannot be read as PKCS#12: $(grep -v '^ *$' "$tmp/error" | head -1)"
fi
pkcs12 -nokeys -cacerts -out "$tmp/ca.pem" || refuse "the CA certificates in '$key' cannot be read"
grep -q 'BEGIN CERTIFICATE' "$tmp/certificate.pem" || refuse "'$key' holds no certificate for its key"
grep -q 'BEGIN CERTIFICATE' "$tmp/ca.pem" \
    || refuse "'$key' holds no CA certificate: the signed files could not be verified against its chain"

# The private key goes through a pipe only, to its public half.
key_public=$(pkcs12 -nocerts -nodes | openssl pkey -pubout 2> /dev/null) || true
[ -n "$key_public" ] || refuse "'$key' holds no private key"
[ "$key_public" = "$(openssl x509 -in "$tmp/certificate.pem" -noout -pubkey)" ] \
    || refuse "the certificate in '$key' is not the one for its key"

subject=$(openssl x509 -in "$tmp/certificate.pem" -noout -subject -nameopt oneline | sed 's/^subject= *//')
not_before=$(openssl x509 -in "$tmp/certificate.pem" -noout -startdate | sed 's/^notBefore=//')
not_after=$(openssl x509 -in "$tmp/certificate.pem" -noout -enddate | sed 's/^notAfter=//')
[ "$(date -u -d "$not_before" +%s)" -le "$(date -u +%s)" ] \
    || refuse "the certificate ($subject) is not valid before $not_before"
openssl x509 -in "$tmp/certificate.pem" -noout -checkend 0 > /dev/null \
    || refuse "the certificate ($subject) expired on $not_after"

usage=$(openssl x509 -in "$tmp/certificate.pem" -noout -ext extendedKeyUsage 2> /dev/null | sed -n '2,$p' | sed 's/^ *//')
if [ -n "$usage" ] && ! grep -q '\(^\|, \)Code Signing\(,\|$\)' <<< "$usage"; then
    refuse "the certificate ($subject) is for $usage, not for code signing"
fi

openssl verify -CAfile "$tmp/ca.pem" -untrusted "$tmp/ca.pem" "$tmp/certificate.pem" > "$tmp/verify" 2>&1 \
    || refuse "the certificate ($subject) does not chain to the CA certificates in '$key': $(grep -i error "$tmp/verify" | head -1)"

[ $# -eq 0 ] || cp "$tmp/ca.pem" "$1"
echo "Signing key: $subject, valid until $not_after, ${usage:-every use} allowed, chains to its CA"
