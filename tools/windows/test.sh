#!/usr/bin/env bash
# Builds the Windows executables (tools/windows/build.sh), reads the updater's PE header,
# imports, exports and resources back, then runs the stand-in build under Wine from START to
# CLOSE. QHZEL_WINDOWS_BUILD names the build folder (default build-windows);
# QHZEL_WINE_SCREENSHOT keeps the Wine main-screen picture there.
set -euo pipefail
cd "$(dirname "$0")/../.."
out=${QHZEL_WINDOWS_BUILD:-$PWD/build-windows}
start=$SECONDS

tools/windows/build.sh
echo "== build: $((SECONDS - start)) s"

failed=0
step=$SECONDS
/usr/bin/python3 tests/windows_exe/pe_resources.py --icon resources/icon.png "$out/QH ZEL Updater 1_1.exe" || failed=1
/usr/bin/python3 tests/windows_exe/pe_resources.py --stand-in --icon resources/icon.png \
    "$out/QH ZEL Updater 1_1 (stand-in).exe" || failed=1
echo "== PE checks: $((SECONDS - step)) s"

step=$SECONDS
tests/windows_exe/wine_smoke.sh "$out/QH ZEL Updater 1_1 (stand-in).exe" "${QHZEL_WINE_SCREENSHOT:-}" || failed=1
echo "== Wine smoke test: $((SECONDS - step)) s"

echo "== total: $((SECONDS - start)) s"
[ "$failed" -eq 0 ] && echo "Windows tests: all passed" || echo "Windows tests: FAILED"
exit "$failed"
