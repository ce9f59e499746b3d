#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, skipping those already there.
# Further package names given as arguments are installed the same way.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source libhidapi-dev libudev-dev fonts-lato
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libfreetype-dev libfontconfig1-dev
    googletest libgtest-dev file dpkg-dev lintian python3 python3-intelhex srecord valgrind
    man-db appstream desktop-file-utils bash-completion
    xvfb xdotool x11-utils xsettingsd imagemagick tesseract-ocr tesseract-ocr-eng
    umockdev gir1.2-umockdev-1.0 python3-gi
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
# A machine that has just booted may be running its own apt: wait for its lock, and say so.
lock_wait=(-o DPkg::Lock::Timeout=600)
holds_lock() { command -v fuser > /dev/null && $sudo fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock > /dev/null 2>&1; }
! holds_lock || echo "Another apt or dpkg holds its lock: waiting for it (at most 10 minutes)"
$sudo apt-get "${lock_wait[@]}" update -qq
! holds_lock || echo "Another apt or dpkg holds its lock: waiting for it (at most 10 minutes)"
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
