#!/usr/bin/env bash
# tools/release.sh and its key check, with throwaway keys and CAs that openssl makes here:
#  - --check-key: each key's verdict is what osslsigncode verify makes of a small Windows program
#    signed with it, checked against the CA certificates the key's file holds; each refusal names
#    its reason;
#  - whole releases, the two builds replaced by stubs (a small Windows program, a stand-in .deb):
#    a good key gives executables that verify and are the built ones once unsigned; a bad key is
#    refused before anything is built; a failing step releases nothing; and each failure leaves
#    the earlier release in OUTDIR as it was, byte for byte.
# usage: release_test.sh SOURCE_DIR     (exit 77: openssl, osslsigncode or mingw-w64 missing)
set -u
source_dir=$1

for tool in openssl osslsigncode x86_64-w64-mingw32-gcc git; do
    command -v "$tool" > /dev/null || { echo "SKIP: $tool is not installed (tools/windows/debian-packages.txt)"; exit 77; }
done
unset QHZEL_SIGN_PKCS12 QHZEL_SIGN_PASSWORD

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
run() { "$@" > "$tmp/run.log" 2>&1 || { cat "$tmp/run.log"; echo "cannot make the fixture: $*"; exit 1; }; }

# --- Two CAs, and certificates for one key from the first -----------------------------------
cd "$tmp" || exit 1
for ca in ca other; do
    run openssl req -x509 -newkey rsa:2048 -nodes -keyout $ca.key -out $ca.pem -days 2 -subj "/CN=Throwaway $ca" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
done
run openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr -subj "/CN=Quorvenhall test signer"
mkdir db && : > db/index.txt && echo 10 > db/serial
printf '%s\n' "[ca]" "default_ca = throwaway" "[throwaway]" "database = db/index.txt" "new_certs_dir = db" \
    "serial = db/serial" "default_md = sha256" "policy = any" "unique_subject = no" "[any]" "commonName = supplied" > ca.cnf
# shellcheck disable=SC2089,SC2090 # the quotes are the password's own
password='a pass phrase with $HOME, "quotes" and spaces'
yesterday=$(date -u -d '-1 day' +%Y%m%d%H%M%SZ)
in_a_year=$(date -u -d '+1 year' +%Y%m%d%H%M%SZ)

# certificate NAME START END [EXTENDED-KEY-USAGE]: NAME.pem, issued by ca
certificate() {
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" > "$1.ext"
    [ -z "${4:-}" ] || echo "extendedKeyUsage=$4" >> "$1.ext"
    run openssl ca -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in leaf.csr -out "$1.pem" -notext \
        -startdate "$2" -enddate "$3" -extfile "$1.ext"
}
# pkcs12 NAME CERTIFICATE [CA-CERTIFICATES]: NAME.p12 with the key, the certificate and the CAs
pkcs12() {
    run openssl pkcs12 -export -inkey leaf.key -in "$2.pem" ${3:+-certfile "$3"} -out "$1.p12" -passout env:password
}
# shellcheck disable=SC2090
export password
certificate good "$yesterday" "$in_a_year" codeSigning
certificate expired 20200101000000Z 20210101000000Z codeSigning
certificate not_yet 20900101000000Z 20910101000000Z codeSigning
certificate tls_server "$yesterday" "$in_a_year" serverAuth
certificate any_use "$yesterday" "$in_a_year" anyExtendedKeyUsage
certificate no_usage "$yesterday" "$in_a_year"
certificate tls_and_code "$yesterday" "$in_a_year" serverAuth,codeSigning
for name in good expired not_yet tls_server any_use no_usage tls_and_code; do pkcs12 "$name" "$name" ca.pem; done
pkcs12 no_ca good
pkcs12 other_ca good other.pem

echo 'int main(void) { return 0; }' > program.c
run x86_64-w64-mingw32-gcc -O2 -s program.c -o program.exe

# usable P12 PASSWORD: does a program signed with this key verify against the CAs in its file?
usable() {
    rm -f signed.exe cas.pem
    osslsigncode sign -pkcs12 "$1" -readpass <(printf '%s' "$2") -h sha256 -in program.exe -out signed.exe > /dev/null 2>&1 \
        && try=$2 openssl pkcs12 -in "$1" -passin env:try -nokeys -cacerts -out cas.pem 2> /dev/null \
        && grep -q 'BEGIN CERTIFICATE' cas.pem \
        && osslsigncode verify -CAfile cas.pem -in signed.exe > /dev/null 2>&1
}

# --- The key check alone -----------------------------------------------------------------------
# key | password | verdict | what a refusal says
while IFS='|' read -r key pass verdict reason; do
    [ "$pass" = right ] && pass=$password || pass="not $password"
    start=$SECONDS
    QHZEL_SIGN_PKCS12=$key.p12 QHZEL_SIGN_PASSWORD=$pass "$source_dir/tools/release.sh" --check-key > check.log 2>&1
    status=$?
    said=$(tail -1 check.log)
    truth=refused
    usable "$key.p12" "$pass" && truth=accepted
    got=refused
    [ "$status" -eq 0 ] && got=accepted
    if [ "$got" != "$verdict" ] || [ "$truth" != "$verdict" ]; then
        cat check.log; fail "$key, $pass password: the check says $got, osslsigncode's verify $truth, expected $verdict"
    elif [ "$got" = refused ] && ! grep -q -- "$reason" <<< "$said"; then
        fail "$key: refused without saying '$reason': $said"
    else
        ok "$key: $got in $((SECONDS - start)) s ($said)"
    fi
done <<'KEYS'
good|right|accepted|
no_usage|right|accepted|
tls_and_code|right|accepted|
expired|right|refused|expired on Jan  1 00:00:00 2021 GMT
not_yet|right|refused|is not valid before Jan  1 00:00:00 2090 GMT
tls_server|right|refused|is for TLS Web Server Authentication, not for code signing
any_use|right|refused|is for Any Extended Key Usage, not for code signing
good|wrong|refused|the password does not open
no_ca|right|refused|holds no CA certificate
other_ca|right|refused|does not chain to the CA certificates
KEYS

# --- Whole releases, with stubbed builds -------------------------------------------------------
repo=$tmp/repo
for file in tools/release.sh tools/repro/env.sh tools/windows/check-key.sh tools/windows/sign.sh \
    resources/ZEL_changelog.txt .gitignore; do
    mkdir -p "$repo/$(dirname "$file")" && cp -p "$source_dir/$file" "$repo/$file"
done
# Each stub says in builds.log that it ran; QHZEL_STUB_FAIL names one that fails.
mkdir -p "$repo/tools/debian"
cat > "$repo/tools/debian/build-deb.sh" <<'STUB'
#!/usr/bin/env bash
cd "$(dirname "$0")/../.." && echo deb >> "$QHZEL_STUB_LOG"
[ "${QHZEL_STUB_FAIL:-}" != deb ] || { echo "stub: the .deb fails to build" >&2; exit 1; }
mkdir -p build-deb/debian
echo "CMAKE_PROJECT_VERSION:STATIC=1.2.3" > build-deb/CMakeCache.txt
printf '%s\n' "qh-zel-updater (1.2.3) stable; urgency=medium" "" "  * A change." "" \
    " -- Quorvenhall <support@quorvenhall.example>  Wed, 17 Dec 2025 22:59:05 +0000" > build-deb/debian/changelog
echo "$QHZEL_STUB_DEB" > build-deb/qh-zel-updater_1.2.3_amd64.deb
STUB
cat > "$repo/tools/windows/build.sh" <<'STUB'
#!/usr/bin/env bash
cd "$(dirname "$0")/../.." && echo windows >> "$QHZEL_STUB_LOG"
[ "${QHZEL_STUB_FAIL:-}" != windows ] || { echo "stub: the Windows build fails" >&2; exit 1; }
[ -z "${QHZEL_SIGN_PKCS12:-}${QHZEL_SIGN_PASSWORD:-}" ] || { echo "stub: handed the key" >&2; exit 1; }
mkdir -p build-windows/app
echo "CMAKE_PROJECT_VERSION:STATIC=1.2.3" > build-windows/app/CMakeCache.txt
cp "$QHZEL_STUB_EXE" "build-windows/QH ZEL Updater 1_1.exe" && cp "$QHZEL_STUB_EXE" build-windows/zel-flash.exe
STUB
chmod +x "$repo"/tools/*/*.sh "$repo/tools/release.sh"
git -C "$repo" init -q && git -C "$repo" add -A \
    && git -C "$repo" -c user.name=test -c user.email=test@example.com commit -qm stub || exit 1
export QHZEL_STUB_LOG=$tmp/builds.log QHZEL_STUB_EXE=$tmp/program.exe
out=$repo/dist/out

# release KEY PASSWORD [FAIL]: tools/release.sh into $out; KEY "-" for none
release() {
    : > "$QHZEL_STUB_LOG"
    if [ "$1" = - ]; then
        QHZEL_STUB_FAIL=${3:-} "$repo/tools/release.sh" "$out" > release.log 2>&1
    else
        QHZEL_STUB_FAIL=${3:-} QHZEL_SIGN_PKCS12=$tmp/$1.p12 QHZEL_SIGN_PASSWORD=$2 "$repo/tools/release.sh" "$out" > release.log 2>&1
    fi
}
no_staging_left() { [ -z "$(find "$repo/dist" -mindepth 1 -maxdepth 1 -name '.*')" ]; }

export QHZEL_STUB_DEB="the first package"
if release good "$password"; then
    for exe in "QH ZEL Updater 1_1.exe" zel-flash.exe; do
        osslsigncode verify -CAfile ca.pem -in "$out/$exe" > verify.log 2>&1 \
            && ok "good key: $exe verifies against the CA" || { cat verify.log; fail "good key: $exe does not verify"; }
        osslsigncode remove-signature -in "$out/$exe" -out unsigned.exe > /dev/null 2>&1 && cmp -s unsigned.exe program.exe \
            && ok "good key: $exe unsigned is the built program" || fail "good key: $exe unsigned is not the built program"
        rm -f unsigned.exe
    done
    (cd "$out" && sha256sum --quiet -c SHA256SUMS) && ok "good key: SHA256SUMS holds" || fail "good key: SHA256SUMS does not hold"
    grep -q "Authenticode-signed" "$out/RELEASE-NOTES.txt" || fail "good key: the notes do not say signed"
    grep -q "^Released 2025-12-17 from commit $(git -C "$repo" rev-parse HEAD)$" "$out/RELEASE-NOTES.txt" \
        || fail "good key: the notes do not carry the changelog's date and the commit: $(sed -n 2p "$out/RELEASE-NOTES.txt")"
    no_staging_left || fail "good key: a staging folder is left: $(ls -A "$repo/dist")"
else
    cat release.log; fail "a release with a good key failed"
fi
cp -a "$out" earlier

# A failed release: key | password | failing stub | builds that ran | what it says
export QHZEL_STUB_DEB="a package that must not be released"
while IFS='|' read -r key pass failing ran reason; do
    case_name="$key key, $pass password${failing:+, $failing build failing}"
    [ "$pass" = right ] && pass=$password || pass="not $password"
    release "$key" "$pass" "$failing"
    status=$?
    builds=$(paste -sd, "$QHZEL_STUB_LOG")
    [ "$status" -ne 0 ] || fail "$case_name: exit 0"
    [ "$builds" = "$ran" ] || fail "$case_name: the builds that ran: '$builds', expected '$ran'"
    grep -q -- "$reason" release.log || { cat release.log; fail "$case_name: does not say '$reason'"; }
    [ "$(tail -1 release.log)" = "release.sh: no release made; $out is as it was" ] \
        || fail "$case_name: its last word is not that no release was made: $(tail -1 release.log)"
    if diff -r earlier "$out" > diff.log 2>&1; then
        ok "$case_name: exit $status, builds '$builds', the earlier release untouched"
    else
        cat diff.log; fail "$case_name: the earlier release in OUTDIR was changed"
    fi
    no_staging_left || fail "$case_name: a staging folder is left: $(ls -A "$repo/dist")"
done <<'FAILURES'
expired|right|||expired on
tls_server|right|||not for code signing
good|wrong|||the password does not open
good|right|deb|deb|the .deb fails to build
good|right|windows|deb,windows|the Windows build fails
FAILURES

# A release replaces the earlier one whole; without a key it says the executables are unsigned.
export QHZEL_STUB_DEB="the second package"
touch "$out/left-from-before"
if release - -; then
    [ "$(cat "$out/qh-zel-updater_1.2.3_amd64.deb")" = "the second package" ] && [ ! -e "$out/left-from-before" ] \
        && ok "no key: the earlier release replaced whole" || fail "no key: OUTDIR is not the new release alone: $(ls "$out")"
    grep -q "UNSIGNED" "$out/RELEASE-NOTES.txt" || fail "no key: the notes do not say unsigned"
    osslsigncode verify -CAfile ca.pem -in "$out/zel-flash.exe" > /dev/null 2>&1 && fail "no key: zel-flash.exe is signed"
    (cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "no key: SHA256SUMS does not hold"
else
    cat release.log; fail "a release without a key failed"
fi

# A folder that holds something else is never replaced.
mkdir -p "$tmp/other" && echo "a user's file" > "$tmp/other/notes.txt"
if "$repo/tools/release.sh" "$tmp/other" > release.log 2>&1; then
    fail "a folder holding no release was replaced"
elif ! grep -q "holds no earlier release" release.log; then
    cat release.log; fail "a folder holding no release: refused for another reason"
elif [ "$(cat "$tmp/other/notes.txt")" = "a user's file" ] && [ "$(ls -A "$tmp/other")" = notes.txt ]; then
    ok "a folder holding no release: refused ($(tail -1 release.log)), left as it was"
else
    fail "a folder holding no release: refused, but changed"
fi

[ "$failures" -eq 0 ] && echo "release_test: all passed" || echo "release_test: $failures FAILED"
[ "$failures" -eq 0 ]
