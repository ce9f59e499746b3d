#!/usr/bin/env bash
# Signing the Windows executables with tools/windows/sign.sh, judged by osslsigncode verify with a
# throwaway CA made here as the only trust anchor:
#  - the signed updater and zel-flash verify; against another CA they do not;
#  - the signed updater still passes the PE checks, its exports keep their names, ordinals and
#    addresses, and with the signature removed it is the unsigned file byte for byte;
#  - one byte changed after signing (in the code, in the version block, in the signature) fails;
#  - a wrong password or no password signs nothing and leaves the file as it was.
# usage: sign_test.sh VERSION UPDATER.exe ZEL-FLASH.exe
set -u
version=$1
updater=$2
zel_flash=$3
root=$(cd "$(dirname "$0")/../.." && pwd)

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# --- A throwaway CA, a code-signing certificate from it, and an unrelated CA -------------------
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/$1.key" -out "$tmp/$1.pem" -days 2 \
        -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2> "$tmp/openssl.log" \
        || { cat "$tmp/openssl.log"; exit 1; }
}
make_ca ca "QH ZEL throwaway test CA"
make_ca other "Another CA"
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=codeSigning" > "$tmp/leaf.ext"
password='a pass phrase with $HOME, "quotes" and spaces'
{
    openssl req -newkey rsa:2048 -nodes -keyout "$tmp/leaf.key" -out "$tmp/leaf.csr" -subj "/CN=Quorvenhall test signer" \
        && openssl x509 -req -in "$tmp/leaf.csr" -CA "$tmp/ca.pem" -CAkey "$tmp/ca.key" -set_serial 2 -days 2 \
            -extfile "$tmp/leaf.ext" -out "$tmp/leaf.pem" \
        && openssl pkcs12 -export -inkey "$tmp/leaf.key" -in "$tmp/leaf.pem" -certfile "$tmp/ca.pem" \
            -out "$tmp/key.p12" -passout fd:3 3<<< "$password"
} 2> "$tmp/openssl.log" || { cat "$tmp/openssl.log"; exit 1; }

verify() { # FILE CA.pem: osslsigncode's verdict
    osslsigncode verify -CAfile "$2" -in "$1" > "$tmp/verify.log" 2>&1
}

# --- Both product executables sign and verify --------------------------------------------------
cp "$updater" "$tmp/updater.exe"
cp "$zel_flash" "$tmp/zel-flash.exe"
if ! QHZEL_SIGN_PKCS12=$tmp/key.p12 QHZEL_SIGN_PASSWORD=$password \
    "$root/tools/windows/sign.sh" "$tmp/updater.exe" "$tmp/zel-flash.exe" > "$tmp/sign.log" 2>&1; then
    cat "$tmp/sign.log"
    echo "FAIL: sign.sh failed with the right password"
    exit 1
fi
for exe in updater.exe zel-flash.exe; do
    if verify "$tmp/$exe" "$tmp/ca.pem"; then ok "$exe: signed, verified against the throwaway CA"
    else cat "$tmp/verify.log"; fail "$exe: does not verify against the CA that issued its certificate"; fi
    verify "$tmp/$exe" "$tmp/other.pem" && fail "$exe: verifies against a CA that never issued its certificate"
    [ -x "$tmp/$exe" ] || fail "$exe: signing took its execute permission away"
done

# --- The signed updater is the same program -----------------------------------------------------
/usr/bin/python3 "$root/tests/windows_exe/pe_resources.py" --version "$version" --icon "$root/resources/icon.png" \
    "$tmp/updater.exe" > "$tmp/pe.log" 2>&1 \
    && ok "signed updater: PE checks pass" || { cat "$tmp/pe.log"; fail "signed updater: PE checks fail"; }

/usr/bin/python3 - "$updater" "$tmp/updater.exe" <<'PY' || fail "signed updater: exports differ"
import sys, pefile
def exports(path):
    pe = pefile.PE(path)
    return [(s.ordinal, s.name, s.address) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols]
unsigned, signed = (exports(p) for p in sys.argv[1:])
if unsigned != signed or not unsigned:
    print(f"unsigned exports {unsigned}\nsigned exports {signed}")
    sys.exit(1)
print(f"ok: signed updater: {len(signed)} exports with the same ordinals and addresses")
PY

osslsigncode remove-signature -in "$tmp/updater.exe" -out "$tmp/removed.exe" > /dev/null 2>&1 \
    && cmp -s "$tmp/removed.exe" "$updater" \
    && ok "signed updater without its signature: the unsigned file byte for byte" \
    || fail "signed updater without its signature differs from the unsigned file"

# --- One byte changed after signing -------------------------------------------------------------
# In the code, in the version block's product name, in the file's hash that the signature holds,
# and in the signature value. (The copy of the CA's certificate carried in the signature is not
# among them: the verifier takes the CA from its trust anchors, never from that copy.)
offsets=$(/usr/bin/python3 - "$tmp/updater.exe" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1])
data = open(sys.argv[1], "rb").read()
text = next(s for s in pe.sections if s.Name.rstrip(b"\0") == b".text")
security = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
start = security.VirtualAddress + 8  # past the WIN_CERTIFICATE header
der = data[start:security.VirtualAddress + security.Size]
assert der[:2] == b"\x30\x82", "the signature is not a DER sequence with a two-byte length"
length = 4 + int.from_bytes(der[2:4], "big")
# DigestInfo of the file: SHA-256's algorithm identifier, NULL, then a 32-byte OCTET STRING.
digest = der.index(bytes.fromhex("06096086480165030402010500" "0420")) + 15
print("code", text.PointerToRawData + text.SizeOfRawData // 2)
print("version", data.index("QH ZEL Updater".encode("utf-16-le")))
print("digest", start + digest + 16)
# An RSA-2048 signature value, last in the signer's info when there are no unsigned attributes.
print("signature", start + length - 128)
PY
) || fail "the signed updater's signature could not be read"
while read -r where offset; do
    cp "$tmp/updater.exe" "$tmp/changed.exe"
    /usr/bin/python3 -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(int(sys.argv[2])); b = f.read(1)[0]; f.seek(-1, 1); f.write(bytes([b ^ 0x01]))' \
        "$tmp/changed.exe" "$offset"
    verify "$tmp/changed.exe" "$tmp/ca.pem" \
        && fail "one byte changed in the $where (offset $offset) still verifies" \
        || ok "one byte changed in the $where (offset $offset): verification fails"
done <<< "$offsets"

# --- A wrong or missing password signs nothing ---------------------------------------------------
for case in wrong missing; do
    cp "$zel_flash" "$tmp/unsigned.exe"
    if [ "$case" = wrong ]; then
        QHZEL_SIGN_PKCS12=$tmp/key.p12 QHZEL_SIGN_PASSWORD="not $password" \
            "$root/tools/windows/sign.sh" "$tmp/unsigned.exe" > "$tmp/sign.log" 2>&1
    else
        env -u QHZEL_SIGN_PASSWORD QHZEL_SIGN_PKCS12="$tmp/key.p12" \
            "$root/tools/windows/sign.sh" "$tmp/unsigned.exe" > "$tmp/sign.log" 2>&1
    fi
    status=$?
    if [ "$status" -ne 0 ] && cmp -s "$tmp/unsigned.exe" "$zel_flash" && [ ! -e "$tmp/unsigned.exe.signing" ]; then
        ok "$case password: refused ($(tail -1 "$tmp/sign.log")), file unchanged"
    else
        cat "$tmp/sign.log"; fail "$case password: exit $status, or the file was changed"
    fi
done

[ "$failures" -eq 0 ] && echo "sign_test: all passed" || echo "sign_test: $failures FAILED"
[ "$failures" -eq 0 ]
