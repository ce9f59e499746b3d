#!/usr/bin/env bash
# Signs Windows executables in place (Authenticode, SHA-256) with Debian's osslsigncode.
#   QHZEL_SIGN_PKCS12    the PKCS#12 file holding the key and its certificate chain
#   QHZEL_SIGN_PASSWORD  its password (may be empty, but must be set)
# usage: sign.sh EXE...
# The key never enters the repository and the password never appears on a command line: it
# reaches osslsigncode through a pipe. A file that fails to sign is left as it was.
set -euo pipefail

key=${QHZEL_SIGN_PKCS12:-}
[ -n "$key" ] || { echo "sign.sh: QHZEL_SIGN_PKCS12 is not set: no key to sign with" >&2; exit 1; }
[ -r "$key" ] || { echo "sign.sh: cannot read the key file '$key' (QHZEL_SIGN_PKCS12)" >&2; exit 1; }
[ -n "${QHZEL_SIGN_PASSWORD+set}" ] \
    || { echo "sign.sh: QHZEL_SIGN_PASSWORD is not set (set it, empty if the key has no password)" >&2; exit 1; }
[ $# -gt 0 ] || { echo "usage: sign.sh EXE..." >&2; exit 2; }

for exe in "$@"; do
    signed="$exe.signing"
    rm -f "$signed"
    # No timestamp server is reachable from the build; docs/RELEASE.md says what one would add.
    if ! log=$(osslsigncode sign -pkcs12 "$key" -readpass <(printf '%s' "$QHZEL_SIGN_PASSWORD") \
        -h sha256 -n "QH ZEL Updater" -i "https://quorvenhall.example/zel-updater" \
        -in "$exe" -out "$signed" 2>&1); then
        rm -f "$signed"
        echo "$log" >&2
        echo "sign.sh: signing '$exe' failed (wrong password, or not a key with a certificate?)" >&2
        exit 1
    fi
    chmod --reference="$exe" "$signed"
    mv "$signed" "$exe"
    echo "Signed: $exe"
done
