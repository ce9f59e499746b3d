#!/usr/bin/env bash
# Installs the Debian 12 packages the project builds and tests with, skipping those already there.
# Further package names given as arguments are installed the same way.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    juce-modules-source libhidapi-dev fonts-lato
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libfreetype-dev libfontconfig1-dev
    googletest libgtest-dev file dpkg-dev lintian python3 python3-intelhex srecord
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
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
