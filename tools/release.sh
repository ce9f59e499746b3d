#!/usr/bin/env bash
# Makes a release of the last commit in OUTDIR (default dist/out):
#   QH ZEL Updater 1_1.exe, zel-flash.exe   signed when a key is given, else unsigned with a warning
#   qh-zel-updater_VERSION_amd64.deb
#   SHA256SUMS                              of the three
#   RELEASE-NOTES.txt                       from the package's changelog and the firmware's
# The key: QHZEL_SIGN_PKCS12 names a PKCS#12 file (key and certificate chain), QHZEL_SIGN_PASSWORD
# holds its password. The version is CMake's. A work tree with changes is refused.
# usage: tools/release.sh [OUTDIR]
set -euo pipefail
cd "$(dirname "$0")/.."
outdir=${1:-dist/out}
[ $# -le 1 ] || { echo "usage: tools/release.sh [OUTDIR]" >&2; exit 2; }

clean_tree() {
    [ -z "$(git status --porcelain)" ] && return
    echo "release.sh: the work tree has changes; a release is made from a commit only:" >&2
    git status --short >&2
    exit 1
}
clean_tree
commit=$(git rev-parse HEAD)
source tools/repro/env.sh

# A bad key is found now, not after the builds.
if [ -n "${QHZEL_SIGN_PKCS12:-}" ]; then
    [ -r "$QHZEL_SIGN_PKCS12" ] || { echo "release.sh: cannot read QHZEL_SIGN_PKCS12 '$QHZEL_SIGN_PKCS12'" >&2; exit 1; }
    [ -n "${QHZEL_SIGN_PASSWORD+set}" ] || { echo "release.sh: QHZEL_SIGN_PASSWORD is not set" >&2; exit 1; }
    signed=1
else
    signed=0
    echo "WARNING: QHZEL_SIGN_PKCS12 is not set: the Windows executables will be UNSIGNED." >&2
fi

# Only a folder this script made before is emptied.
if [ -d "$outdir" ] && [ -n "$(ls -A "$outdir")" ]; then
    [ -f "$outdir/SHA256SUMS" ] \
        || { echo "release.sh: $outdir is not empty and holds no earlier release; choose another folder" >&2; exit 1; }
    rm -rf "${outdir:?}"/*
fi
mkdir -p "$outdir"

tools/debian/build-deb.sh
tools/windows/build.sh

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-deb/CMakeCache.txt)
windows_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-windows/app/CMakeCache.txt)
[ -n "$version" ] && [ "$version" = "$windows_version" ] \
    || { echo "release.sh: CMake's version is '$version' for the .deb, '$windows_version' for Windows" >&2; exit 1; }
deb=build-deb/qh-zel-updater_${version}_amd64.deb
artefacts=("build-windows/QH ZEL Updater 1_1.exe" build-windows/zel-flash.exe "$deb")
for file in "${artefacts[@]}"; do
    cp "$file" "$outdir/"
done
(cd "$outdir" && sha256sum -- "QH ZEL Updater 1_1.exe" zel-flash.exe "$(basename "$deb")" > SHA256SUMS)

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
} > "$outdir/RELEASE-NOTES.txt"

clean_tree
[ "$(git rev-parse HEAD)" = "$commit" ] || { echo "release.sh: the commit changed during the build" >&2; exit 1; }

echo
echo "Release $version in $outdir:"
ls -l "$outdir"
cat "$outdir/SHA256SUMS"
[ "$signed" -eq 1 ] || echo "WARNING: the Windows executables are UNSIGNED (no QHZEL_SIGN_PKCS12)." >&2
