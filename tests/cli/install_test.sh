#!/usr/bin/env bash
# cmake --install into a temporary prefix puts every file in place.
# Usage: install_test.sh CMAKE BUILD_DIR
set -u
cmake=$1
build=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cmake" --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; rm -f "$prefix.log"; exit 1; }
rm -f "$prefix.log"

for f in bin/qh-zel-updater bin/zel-flash; do
    [ -x "$prefix/$f" ] || fail "$f missing or not executable"
done

rule=lib/udev/rules.d/70-qh-zel-bootloader.rules
desktop=share/applications/qh-zel-updater.desktop
icon=share/icons/hicolor/256x256/apps/qh-zel-updater.png

for f in $rule $desktop $icon; do
    [ -s "$prefix/$f" ] || fail "$f missing"
done

# uaccess is applied by 73-seat-late.rules, so the rule must come earlier.
[[ "$(basename $rule)" < "73-seat-late.rules" ]] || fail "the udev rule sorts after 73-seat-late.rules"
grep -q '^SUBSYSTEM=="hidraw", ATTRS{idVendor}=="04d8", ATTRS{idProduct}=="f061", TAG+="uaccess"$' "$prefix/$rule" \
    || fail "the udev rule does not match the bootloader"

grep -qx "Exec=qh-zel-updater" "$prefix/$desktop" || fail "the desktop entry does not start the installed program"
grep -qx "Icon=qh-zel-updater" "$prefix/$desktop" || fail "the desktop entry does not name the installed icon"
[ "$(head -c 8 "$prefix/$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG"

[ "$("$prefix/bin/zel-flash" --version)" = "$QHZEL_VERSION" ] || fail "the installed zel-flash does not run"

[ "$failures" -eq 0 ] && echo "PASS: installed" && (cd "$prefix" && find . -type f | sort)
[ "$failures" -eq 0 ]
