#!/usr/bin/env bash
# Builds the updater and starts it.
#   tools/run.sh              the updater, which talks to a real ZEL over USB
#   tools/run.sh --standin    the same program on a simulated ZEL bootloader (no device needed)
set -euo pipefail
cd "$(dirname "$0")/.."

target=QHZELUpdater
name="QH ZEL Updater"
if [ "${1:-}" = "--standin" ]; then
    target=QHZELUpdaterStandIn
    name="QH ZEL Updater (stand-in)"
fi

tools/debian-packages.sh
source tools/build-env.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=ON > /dev/null
cmake --build build --target "$target" -j "$(nproc)"
exec "build/${target}_artefacts/Release/${name}"
