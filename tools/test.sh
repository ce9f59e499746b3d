#!/usr/bin/env bash
# Builds everything and runs the whole test suite, window tests included, on a private X server.
# --build-only stops after the build (.ci/run builds ahead, beside its other steps).
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
    --build-only | "") ;;
    *) echo "usage: $0 [--build-only]" >&2; exit 2 ;;
esac

tools/debian-packages.sh
source tools/build-env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=ON > /dev/null
cmake --build build -j "$(nproc)"
[ "${1:-}" = --build-only ] && exit 0

source tools/private-x-server.sh

cd build
ctest --output-on-failure -j "$(nproc)"
