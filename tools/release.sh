#!/usr/bin/env bash
# Makes a release of the last commit in OUTDIR (default dist/out):
#   QH ZEL Updater 1_1.exe, zel-flash.exe   signed when a key is given, else unsigned with a warning
#   qh-zel-updater_VERSION_amd64.deb
#   SHA256SUMS                              of the three
#   RELEASE-NOTES.txt                       from the package's changelog and the firmware's
# The key: QHZEL_SIGN_PKCS12 names a PKCS#12 file (key and certificate chain), QHZEL_SIGN_PASSWORD
# holds its password. It is checked before anything is built (tools/windows/check-key.sh; with
# --check-key that is all the script does), and each signed file is verified against the CA
# certificates in it before it is released. The version is CMake's. A work tree with changes is
# refused. The release is made in a staging folder beside OUTDIR, which replaces OUTDIR only when
# every step has succeeded: a failed release leaves the earlier one as it was.
# usage: tools/release.sh [OUTDIR] | tools/release.sh --check-key
set -euo pipefail
# The key's file as the caller named it, from the caller's folder.
if [ -n "${QHZEL_SIGN_PKCS12:-}" ] && [ "${QHZEL_SIGN_PKCS12#/}" = "$QHZEL_SIGN_PKCS12" ]; then
    export QHZEL_SIGN_PKCS12=$PWD/$QHZEL_SIGN_PKCS12
fi
cd "$(dirname "$0")/.."
usage() { echo "usage: tools/release.sh [OUTDIR] | tools/release.sh --check-key" >&2; exit 2; }
[ $# -le 1 ] || usage
if [ "${1:-}" = --check-key ]; then
    exec tools/windows/check-key.sh
fi
case "${1:-}" in -*) usage ;; esac
outdir=${1:-dist/out}

clean_tree() {
    [ -z "$(git status --porcelain)" ] && return
    echo "release.sh: the work tree has changes; a release is made from a commit only:" >&2
    git status --short >&2
    exit 1
}
clean_tree
commit=$(git rev-parse HEAD)
source tools/repro/env.sh

# Only a folder this script made before is replaced.
outdir=${outdir%/}
if [ -e "$outdir" ] && { [ ! -d "$outdir" ] || [ -n "$(ls -A "$outdir")" ]; }; then
    [ -f "$outdir/SHA256SUMS" ] \
        || { echo "release.sh: $outdir is not empty and holds no earlier release; choose another folder" >&2; exit 1; }
fi

# Beside OUTDIR, on its file system, so that it takes OUTDIR's place in one rename.
stage=$(dirname "$outdir")/.$(basename "$outdir").staging
rm -rf "$stage"
ca=$(mktemp)
released=0
finish() {
    local status=$?
    rm -rf "$stage" "$ca"
    [ "$status" -eq 0 ] || [ "$released" -eq 1 ] || echo "release.sh: no release made; $outdir is as it was" >&2
}
trap finish EXIT

# A bad key is found now, not after the builds.
if [ -n "${QHZEL_SIGN_PKCS12:-}" ]; then
    tools/windows/check-key.sh "$ca"
    signed=1
else
    signed=0
    echo "WARNING: QHZEL_SIGN_PKCS12 is not set: the Windows executables will be UNSIGNED." >&2
fi

tools/debian/build-deb.sh
# Built unsigned, as tools/repro/check.sh builds them; the copies released are signed below.
env -u QHZEL_SIGN_PKCS12 -u QHZEL_SIGN_PASSWORD QHZEL_RELEASE_SIGNS=1 tools/windows/build.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-deb/CMakeCache.txt)
windows_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/app/CMakeCache.txt)
[ -n "$version" ] && [ "$version" = "$windows_version" ] \
    || { echo "release.sh: CMake's version is '$version' for the .deb, '$windows_version' for Windows" >&2; exit 1; }
deb=build-deb/qh-zel-updater_${version}_amd64.deb
executables=("QH ZEL Updater 1_1.exe" zel-flash.exe)
mkdir -p "$stage"
for file in "${executables[@]/#/build-windows/}" "$deb"; do
    cp "$file" "$stage/"
done
if [ "$signed" -eq 1 ]; then
    tools/windows/sign.sh "${executables[@]/#/$stage/}"
    # Released only when it verifies against the chain in the key's own file.
    for exe in "${executables[@]}"; do
        if ! log=$(osslsigncode verify -CAfile "$ca" -in "$stage/$exe" 2>&1); then
            echo "$log" >&2
            echo "release.sh: the signed '$exe' does not verify against the CA certificates in '$QHZEL_SIGN_PKCS12';" \
                "no release made; $outdir is as it was" >&2
            exit 1
        fi
        echo "Verified: $exe"
    done
fi
(cd "$stage" && sha256sum -- "${executables[@]}" "$(basename "$deb")" > SHA256SUMS)

# The note: the top entries of the package's changelog (as configured with the version) and of the
# firmware's changelog, the files, how to check them.
changelog=build-deb/debian/changelog
released=$(sed -n '0,/^ -- /s/^ -- .*>  //p' "$changelog")
{
    echo "QH ZEL Updater $version"
    echo "Released $(date -u -d "$released" +%F) from commit $commit"
    echo
    echo "Changes:"
    sed -n '2,/^ -- /{/^ -- /d;/^ *$/d;p}' "$changelog"
    echo
    echo "Firmware it writes:"
    awk '{ sub(/\r$/, "") } NR > 1 && /^\*/ { exit } { print "  " $0 }' resources/ZEL_changelog.txt
    echo
    echo "Files:"
    if [ "$signed" -eq 1 ]; then
        echo "  QH ZEL Updater 1_1.exe   the updater for Windows x86-64, Authenticode-signed"
        echo "  zel-flash.exe            the same update from a Windows console, Authenticode-signed"
    else
        echo "  QH ZEL Updater 1_1.exe   the updater for Windows x86-64, UNSIGNED"
        echo "  zel-flash.exe            the same update from a Windows console, UNSIGNED"
    fi
    echo "  $(basename "$deb")"
    echo "                           the updater and zel-flash for Debian 12 (amd64)"
    echo
    echo "Check the files with: sha256sum -c SHA256SUMS"
    echo "Rebuild them from the commit, byte for byte, with tools/repro/check.sh; a signed executable"
    echo "is the rebuilt one once its signature is removed (osslsigncode remove-signature)."
} > "$stage/RELEASE-NOTES.txt"

clean_tree
[ "$(git rev-parse HEAD)" = "$commit" ] || { echo "release.sh: the commit changed during the build" >&2; exit 1; }

# Every step has succeeded: the staging folder becomes OUTDIR, the earlier release goes.
earlier=$(dirname "$outdir")/.$(basename "$outdir").earlier
rm -rf "$earlier"
[ ! -e "$outdir" ] || mv -T "$outdir" "$earlier"
if ! mv -T "$stage" "$outdir"; then
    [ ! -e "$earlier" ] || mv -T "$earlier" "$outdir"
    exit 1
fi
released=1
rm -rf "$earlier"

echo
echo "Release $version in $outdir:"
ls -l "$outdir"
cat "$outdir/SHA256SUMS"
[ "$signed" -eq 1 ] || echo "WARNING: the Windows executables are UNSIGNED (no QHZEL_SIGN_PKCS12)." >&2
