#!/usr/bin/env bash
# Cross-builds the Windows x86-64 updater on Debian 12:
#   build-windows/QH ZEL Updater 1_1.exe              (hidapi's Windows backend)
#   build-windows/QH ZEL Updater 1_1 (stand-in).exe   (the simulated bootloader, for Wine)
#   build-windows/zel-flash.exe, zel-flash-standin.exe (the same, from a console)
# Installs the Debian packages it needs, fetches Debian's hidapi, libpng and libjpeg-turbo
# source packages and cross-builds the two image libraries once into build-windows/deps.
# QHZEL_WINDOWS_BUILD names another output folder; QHZEL_JOBS the parallel jobs (default 2).
# With a key (QHZEL_SIGN_PKCS12, QHZEL_SIGN_PASSWORD) it signs the updater and zel-flash.exe
# (tools/windows/sign.sh); without one it says that they are unsigned.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
source tools/repro/env.sh
# ccache for the cross compilers too; it changes no byte of the executables
# (tools/repro/check.sh builds once with it and once without).
source tools/build-env.sh
out=${QHZEL_WINDOWS_BUILD:-$root/build-windows}
deps=$out/deps
prefix=$deps/prefix
jobs=${QHZEL_JOBS:-2}
toolchain=$root/cmake/mingw-w64-x86_64.cmake

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

phase_start=$SECONDS
phase() { echo "== $1: $((SECONDS - phase_start)) s"; phase_start=$SECONDS; }

# --- Debian packages -------------------------------------------------------------------------
# The Linux build's packages bring JUCE (its modules, CMake config and juceaide), hidapi's
# header, ImageMagick and Xvfb; the list here the cross compilers, Wine, and what the checks
# read the executables with.
mapfile -t packages < <(grep -v '^#' tools/windows/debian-packages.txt)
tools/debian-packages.sh "${packages[@]}"

phase "packages"

# --- Debian source packages ------------------------------------------------------------------
src=$deps/src
if ! compgen -G "$src/hidapi-*/windows/hid.c" > /dev/null \
    || ! compgen -G "$src/libpng1.6-*/png.h" > /dev/null \
    || ! compgen -G "$src/libjpeg-turbo-*/jpegint.h" > /dev/null; then
    # apt-get source needs a deb-src entry; add one mirroring the binary sources if there is none.
    if ! apt-get indextargets --format '$(CREATED_BY)' | grep -q '^Sources$'; then
        if [ -f /etc/apt/sources.list.d/debian.sources ]; then
            sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
                | $sudo tee /etc/apt/sources.list.d/qhzel-deb-src.sources > /dev/null
        else
            grep -h '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' \
                | $sudo tee /etc/apt/sources.list.d/qhzel-deb-src.list > /dev/null
        fi
        $sudo apt-get update -qq
    fi
    rm -rf "$src"
    mkdir -p "$src"
    # libpng1.6 from bookworm itself: another pocket's version lacked its files.
    (cd "$src" && apt-get source -qq hidapi libpng1.6/bookworm libjpeg-turbo > "$deps/apt-source.log" 2>&1) \
        || { cat "$deps/apt-source.log"; echo "apt-get source failed" >&2; exit 1; }
fi
hidapi_src=$(compgen -G "$src/hidapi-*/windows/hid.c" | head -1 | sed 's,/windows/hid.c$,,')
png_src=$(compgen -G "$src/libpng1.6-*/png.h" | head -1 | xargs dirname)
jpeg_src=$(compgen -G "$src/libjpeg-turbo-*/jpegint.h" | head -1 | xargs dirname)

phase "source packages"

# --- libjpeg-turbo and libpng, static, for mingw ---------------------------------------------
cross_cmake() {
    local source=$1 build=$2
    shift 2
    cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQHZEL_WINDOWS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" > "$build.log" 2>&1 \
        && cmake --build "$build" -j "$jobs" >> "$build.log" 2>&1 \
        && cmake --install "$build" >> "$build.log" 2>&1 \
        || { tail -40 "$build.log"; echo "Building $(basename "$source") failed; log: $build.log" >&2; exit 1; }
}

# libjpeg-turbo's version string carries a build string, by default the date its CMake first
# ran: the source package's version instead, so that a used folder gives what a fresh one does.
# A library built with another string (an older folder's date) is built again.
jpeg_build=$(dpkg-parsechangelog -l "$jpeg_src/debian/changelog" -S Version)
jpeg_build=debian-${jpeg_build#*:}
if [ ! -f "$prefix/lib/libjpeg.a" ] || [ ! -f "$prefix/include/jpegint.h" ] \
    || [ "$(cat "$deps/jpeg-build-string" 2> /dev/null)" != "$jpeg_build" ]; then
    echo "Cross-building $(basename "$jpeg_src") (build $jpeg_build)"
    mkdir -p "$deps"
    rm -rf "$deps/build-jpeg"
    cross_cmake "$jpeg_src" "$deps/build-jpeg" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF \
        -DBUILD="$jpeg_build"
    # JUCE's JPEG code asks for the library internals, and includes windows.h first, whose
    # rpcndr.h would make jconfig.h skip its boolean inside JUCE's namespace.
    cp "$jpeg_src/jpegint.h" "$prefix/include/"
    sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* always: JUCE wraps this header in its own namespace */|' \
        "$prefix/include/jconfig.h"
    grep -q '^#if 1 /\* always' "$prefix/include/jconfig.h" \
        || { echo "jconfig.h has changed: its boolean typedef was not found" >&2; exit 1; }
    echo "$jpeg_build" > "$deps/jpeg-build-string"
fi

if [ ! -f "$prefix/lib/libpng16.a" ]; then
    echo "Cross-building $(basename "$png_src")"
    cross_cmake "$png_src" "$deps/build-png" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DZLIB_USE_STATIC_LIBS=ON
fi

phase "libpng and libjpeg-turbo"

# --- The updater -------------------------------------------------------------------------------
cmake -S . -B "$out/app" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DQHZEL_WINDOWS_PREFIX="$prefix" \
    -DQHZEL_HIDAPI_SOURCE_DIR="$hidapi_src" \
    -DCMAKE_BUILD_TYPE=Release \
    -DQHZEL_BUILD_TESTS=OFF > "$out/configure.log" 2>&1 \
    || { cat "$out/configure.log"; exit 1; }
cmake --build "$out/app" -j "$jobs" --target QHZELUpdater QHZELUpdaterStandIn zel-flash zel-flash-standin

for name in "QH ZEL Updater 1_1" "QH ZEL Updater 1_1 (stand-in)"; do
    built=$(find "$out/app" -path '*_artefacts/*' -name "$name.exe" | head -1)
    [ -n "$built" ] || { echo "Not built: $name.exe" >&2; exit 1; }
    cp "$built" "$out/$name.exe"
    echo "Built: $out/$name.exe"
done
for name in zel-flash zel-flash-standin; do
    cp "$out/app/$name.exe" "$out/$name.exe"
    echo "Built: $out/$name.exe"
done
phase "updater"

# --- Signing -----------------------------------------------------------------------------------
products=("$out/QH ZEL Updater 1_1.exe" "$out/zel-flash.exe")
if [ -n "${QHZEL_SIGN_PKCS12:-}" ]; then
    tools/windows/sign.sh "${products[@]}"
elif [ -n "${QHZEL_RELEASE_SIGNS:-}" ]; then
    echo "Not signed here: tools/release.sh signs and verifies the copies it releases."
else
    echo "UNSIGNED: QHZEL_SIGN_PKCS12 is not set, so 'QH ZEL Updater 1_1.exe' and zel-flash.exe are" \
        "not signed; Windows will name no publisher (README: Making a release)."
fi
