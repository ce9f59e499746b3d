#!/usr/bin/env bash
# Builds everything and runs the whole test suite, window tests included, on a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/debian-packages.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=ON > /dev/null
cmake --build build -j "$(nproc)"

# -noreset keeps the atoms the window tests create alive between clients.
displayfile=$(mktemp)
Xvfb -displayfd 3 -noreset -screen 0 1280x1024x24 -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -f "$displayfile"' EXIT
for _ in $(seq 1 50); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$displayfile")"

cd build
ctest --output-on-failure -j "$(nproc)"
