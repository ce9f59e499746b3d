#!/usr/bin/env bash
# The package's changelog and the AppStream release carry SOURCE_DATE_EPOCH's date (the build
# scripts set it to the commit's time), and a build folder configured at another commit before
# takes the new date: two epochs, one folder, each read back with dpkg-parsechangelog.
# Usage: release_date_test.sh CMAKE SOURCE_DIR
set -u
cmake=$1
source=$2

build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A commit's time, then one 40 days later (another day, month and weekday).
for epoch in 1766012345 1769468400; do
    SOURCE_DATE_EPOCH=$epoch "$cmake" -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=OFF \
        > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
    expected=$(LC_ALL=C date -u -R -d "@$epoch")
    changelog=$(dpkg-parsechangelog -l "$build/debian/changelog" -S Date 2> "$build/parse.log")
    [ "$changelog" = "$expected" ] && echo "ok: epoch $epoch: changelog dated $changelog" \
        || fail "epoch $epoch: the changelog's date is '$changelog', not '$expected'"
    metainfo=$(sed -n 's/.*<release version="[^"]*" date="\([^"]*\)".*/\1/p' "$build"/*.metainfo.xml)
    [ "$metainfo" = "$(date -u -d "@$epoch" +%F)" ] && echo "ok: epoch $epoch: metainfo release $metainfo" \
        || fail "epoch $epoch: the metainfo's release date is '$metainfo', not $(date -u -d "@$epoch" +%F)"
done

[ "$failures" -eq 0 ] && echo "release_date_test: all passed"
[ "$failures" -eq 0 ]
