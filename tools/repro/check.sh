#!/usr/bin/env bash
# Builds the last commit twice and compares what a user gets: the Linux binaries, the .deb and
# the unsigned Windows executables. Where two files differ, diffoscope says why.
# usage: tools/repro/check.sh [--linux | --windows]   (the one side only; default both)
#
# The two builds differ in all a build must not depend on: folder (name and length), time of
# day, the source files' times, umask and time zone. The first build uses ccache as the caller
# has it set up, the second none, so a cached object that kept another build's traces shows.
# QHZEL_REPRO_DIR names the scratch folder (default build-repro); it is emptied first.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
linux=1
windows=1
case "${1:-}" in
    --linux) windows=0 ;;
    --windows) linux=0 ;;
    "") ;;
    *) echo "usage: tools/repro/check.sh [--linux | --windows]" >&2; exit 2 ;;
esac

work=${QHZEL_REPRO_DIR:-$root/build-repro}
commit=$(git rev-parse --short HEAD)
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || echo "Note: the work tree has uncommitted changes; the check builds the last commit, $commit."
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)
export SOURCE_DATE_EPOCH
# A signing key would sign the executables: they are compared unsigned.
unset QHZEL_SIGN_PKCS12 QHZEL_SIGN_PASSWORD

tools/debian-packages.sh diffoscope
# The first build takes what ccache has, from an earlier check or build of the same sources
# (paths below the checkout's parent are hashed relative to where they compile); the second
# compiles everything.
source tools/build-env.sh

rm -rf "$work"
mkdir -p "$work"
start=$SECONDS

# build NAME FOLDER: the commit's files in FOLDER, then the .deb and the Windows build inside it.
build() {
    local name=$1 src=$2
    local out=$work/results/$name
    mkdir -p "$src" "$out"
    git archive HEAD | tar -x -C "$src"
    # git archive gives every file the commit's time; the second build's files are new.
    [ "$name" = first ] || find "$src" -exec touch {} +
    # hidapi's, libpng's and libjpeg-turbo's Debian sources are inputs: copied, not fetched again.
    if [ "$windows" -eq 1 ] && [ -d "$root/build-windows/deps/src" ]; then
        mkdir -p "$src/build-windows/deps"
        cp -a "$root/build-windows/deps/src" "$src/build-windows/deps/"
    fi

    local step=$SECONDS
    if [ "$linux" -eq 1 ]; then
        QHZEL_DEB_BUILD=$src/build-deb QHZEL_DEB_LINTIAN=0 "$src/tools/debian/build-deb.sh" > "$out/deb.log" 2>&1 \
            || { tail -30 "$out/deb.log"; echo "build $name: the .deb failed; log: $out/deb.log" >&2; exit 1; }
        cp "$src/build-deb/QHZELUpdater_artefacts/Release/QH ZEL Updater" "$out/qh-zel-updater"
        cp "$src/build-deb/zel-flash" "$out/zel-flash"
        cp "$src"/build-deb/qh-zel-updater_*.deb "$out/"
        echo "== build $name: Linux binaries and .deb: $((SECONDS - step)) s"
    fi

    if [ "$windows" -eq 1 ]; then
        step=$SECONDS
        QHZEL_WINDOWS_BUILD=$src/build-windows "$src/tools/windows/build.sh" > "$out/windows.log" 2>&1 \
            || { tail -30 "$out/windows.log"; echo "build $name: Windows failed; log: $out/windows.log" >&2; exit 1; }
        cp "$src/build-windows/"*.exe "$out/"
        echo "== build $name: Windows executables: $((SECONDS - step)) s"
    fi
}

build first "$work/first/qhzel"
# The second: a deeper folder of another name, later, newer file times, another umask and time
# zone (14 hours ahead of UTC), and no ccache.
(
    umask 0002
    export TZ=UTC-14 CCACHE_DISABLE=1
    build second "$work/second-build/src/qh-zel-updater-$commit"
) || exit 1

echo
echo "Commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" +%F\ %T) UTC)"
different=0
for file in "$work/results/first"/*; do
    name=$(basename "$file")
    case "$name" in *.log) continue ;; esac
    other=$work/results/second/$name
    if cmp -s "$file" "$other"; then
        printf 'identical  %s  %s\n' "$(sha256sum < "$file" | cut -c1-16)" "$name"
    else
        different=$((different + 1))
        report=$work/diffoscope-${name// /_}.txt
        printf 'DIFFERENT  %s: diffoscope says why in %s\n' "$name" "$report"
        diffoscope --text "$report" --max-report-size 2000000 "$file" "$other" > /dev/null 2>&1 || true
        head -40 "$report" | sed 's/^/    /'
    fi
done
echo "== $((SECONDS - start)) s"
[ "$different" -eq 0 ] && echo "Reproducible: every file identical" || echo "NOT reproducible: $different files differ"
[ "$different" -eq 0 ]
