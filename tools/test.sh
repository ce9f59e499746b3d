#!/usr/bin/env bash
# Builds everything and runs the whole test suite, window tests included, on a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/debian-packages.sh
source tools/build-env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=ON > /dev/null
cmake --build build -j "$(nproc)"

source tools/private-x-server.sh

cd build
ctest --output-on-failure -j "$(nproc)"
