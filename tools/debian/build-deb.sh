#!/usr/bin/env bash
# Builds the Debian package build-deb/qh-zel-updater_VERSION_ARCH.deb (the updater, zel-flash,
# the udev rule, the desktop entry, the icon, the metainfo, the manual pages and the bash
# completion) and checks it with lintian.
# Install it with: sudo apt install ./build-deb/qh-zel-updater_*.deb
# QHZEL_DEB_BUILD names another build folder; QHZEL_DEB_LINTIAN=0 skips lintian (tools/repro/check.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/repro/env.sh
out=${QHZEL_DEB_BUILD:-build-deb}

tools/debian-packages.sh lintian
cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=OFF > /dev/null
cmake --build "$out" -j "$(nproc)" --target QHZELUpdater zel-flash qhzel_deb_changelog qhzel_man_pages
(cd "$out" && cpack -G DEB > /dev/null)

deb=$(ls "$out"/qh-zel-updater_*.deb)
echo "Built $deb"
[ "${QHZEL_DEB_LINTIAN:-1}" = 0 ] || lintian --fail-on warning "$deb"
