#!/usr/bin/env bash
# Builds the last commit three times and compares what a user gets: the Linux binaries, the .deb
# and the unsigned Windows executables. Where two files differ, diffoscope says why.
# usage: tools/repro/check.sh [--linux | --windows] [--fresh-only]
#   --linux, --windows  the one side only (default both)
#   --fresh-only        the first two builds only, without the one in a used folder
#
# The first two builds differ in all a build must not depend on: folder (name and length), time
# of day, the source files' times, umask and time zone. The first build uses ccache as the caller
# has it set up, the second none, so a cached object that kept another build's traces shows. The
# third is made as tools/release.sh makes its builds, in a folder used before: a work tree of an
# older commit (QHZEL_REPRO_OLDER, default HEAD~5) is built at that commit's time, then checked
# out at the last commit and built again in the same folders.
# QHZEL_REPRO_DIR names the scratch folder (default build-repro); it is emptied first.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
linux=1
windows=1
used=1
for arg in "$@"; do
    case "$arg" in
        --linux) windows=0 ;;
        --windows) linux=0 ;;
        --fresh-only) used=0 ;;
        *) echo "usage: tools/repro/check.sh [--linux | --windows] [--fresh-only]" >&2; exit 2 ;;
    esac
done
[ "$linux" -eq 1 ] || [ "$windows" -eq 1 ] || { echo "check.sh: --linux and --windows together check nothing" >&2; exit 2; }

work=${QHZEL_REPRO_DIR:-$root/build-repro}
# Both taken now: a commit made while the check runs changes none of its builds.
commit=$(git rev-parse --short HEAD)
if [ "$used" -eq 1 ]; then
    older=$(git rev-parse --short --verify -q "${QHZEL_REPRO_OLDER:-HEAD~5}^{commit}") \
        || { echo "check.sh: no commit ${QHZEL_REPRO_OLDER:-HEAD~5} to use a folder at first (QHZEL_REPRO_OLDER, or --fresh-only)" >&2; exit 2; }
fi
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || echo "Note: the work tree has uncommitted changes; the check builds the last commit, $commit."
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$commit")
export SOURCE_DATE_EPOCH
# A signing key would sign the executables: they are compared unsigned.
unset QHZEL_SIGN_PKCS12 QHZEL_SIGN_PASSWORD

tools/debian-packages.sh diffoscope
# The first build takes what ccache has, from an earlier check or build of the same sources
# (paths below the checkout's parent are hashed relative to where they compile); the second
# compiles everything.
source tools/build-env.sh

[ ! -d "$work/used" ] || git worktree remove --force "$work/used/qhzel" 2> /dev/null || true
rm -rf "$work"
git worktree prune
mkdir -p "$work"
start=$SECONDS

# sources NAME FOLDER: the commit's files in FOLDER.
sources() {
    local name=$1 src=$2
    mkdir -p "$src"
    git archive "$commit" | tar -x -C "$src"
    # git archive gives every file the commit's time; the second build's files are new.
    [ "$name" = first ] || find "$src" -exec touch {} +
    deps_sources "$src"
}

# deps_sources FOLDER: hidapi's, libpng's and libjpeg-turbo's Debian sources are inputs: copied,
# not fetched again.
deps_sources() {
    if [ "$windows" -eq 1 ] && [ -d "$root/build-windows/deps/src" ] && [ ! -d "$1/build-windows/deps/src" ]; then
        mkdir -p "$1/build-windows/deps"
        cp -a "$root/build-windows/deps/src" "$1/build-windows/deps/"
    fi
}

# build NAME FOLDER: the .deb and the Windows build of the sources in FOLDER, their results
# kept under NAME.
build() {
    local name=$1 src=$2
    local out=$work/results/$name
    mkdir -p "$out"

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

sources first "$work/first/qhzel"
build first "$work/first/qhzel"
# The second: a deeper folder of another name, later, newer file times, another umask and time
# zone (14 hours ahead of UTC), and no ccache.
(
    umask 0002
    export TZ=UTC-14 CCACHE_DISABLE=1
    src=$work/second-build/src/qh-zel-updater-$commit
    sources second "$src"
    build second "$src"
) || exit 1
builds=(second)

# The third: a work tree built at an older commit and its time, then moved to this commit as a
# checkout moves one (only the files that changed get new times) and built again.
if [ "$used" -eq 1 ]; then
    src=$work/used/qhzel
    trap 'git worktree remove --force "$src" 2> /dev/null || true' EXIT
    git worktree add -q --detach "$src" "$older"
    deps_sources "$src"
    (
        export SOURCE_DATE_EPOCH
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct "$older")
        build used-before "$src"
    ) || exit 1
    echo "== build used-before: the older commit $older, at its time, in the folder the third build uses"
    git -C "$src" checkout -q --detach "$commit"
    build third "$src"
    builds+=(third)
fi

echo
echo "Commit $commit, SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH ($(date -u -d "@$SOURCE_DATE_EPOCH" +%F\ %T) UTC)"
different=0
for file in "$work/results/first"/*; do
    name=$(basename "$file")
    case "$name" in *.log) continue ;; esac
    for build in "${builds[@]}"; do
        other=$work/results/$build/$name
        if cmp -s "$file" "$other"; then
            printf 'identical  %s  %-6s  %s\n' "$(sha256sum < "$file" | cut -c1-16)" "$build" "$name"
        else
            different=$((different + 1))
            report=$work/diffoscope-$build-${name// /_}.txt
            printf 'DIFFERENT  %-6s  %s: diffoscope says why in %s\n' "$build" "$name" "$report"
            diffoscope --text "$report" --max-report-size 2000000 "$file" "$other" > /dev/null 2>&1 || true
            head -40 "$report" | sed 's/^/    /'
        fi
    done
done
echo "== $((SECONDS - start)) s"
[ "$different" -eq 0 ] && echo "Reproducible: every file identical in builds first, ${builds[*]}" \
    || echo "NOT reproducible: $different files differ from the first build"
[ "$different" -eq 0 ]
