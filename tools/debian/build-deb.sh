#!/usr/bin/env bash
# Builds the Debian package build-deb/qh-zel-updater_VERSION_ARCH.deb (the updater, zel-flash,
# the udev rule, the desktop entry, the icon, the metainfo, the manual pages and the bash
# completion) and checks it with lintian.
# Install it with: sudo apt install ./build-deb/qh-zel-updater_*.deb
set -euo pipefail
cd "$(dirname "$0")/../.."

tools/debian-packages.sh lintian
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=Release -DQHZEL_BUILD_TESTS=OFF > /dev/null
cmake --build build-deb -j "$(nproc)" --target QHZELUpdater zel-flash qhzel_deb_changelog qhzel_man_pages
(cd build-deb && cpack -G DEB > /dev/null)

deb=$(ls build-deb/qh-zel-updater_*.deb)
echo "Built $deb"
lintian --fail-on warning "$deb"
