#!/usr/bin/env bash
# zel-flash is built on the engine alone: it links no X11 or FreeType library, and its stand-in
# build updates the device with no X server at all.
# Usage: engine_without_gui.sh ZEL_FLASH ZEL_FLASH_STANDIN
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in "$1" "$2"; do
    gui=$(ldd "$program" | grep -E -i 'libX11|libfreetype|libXext|libXrandr|libXinerama|libXcursor|libfontconfig')
    [ -z "$gui" ] || fail "$(basename "$program") links GUI libraries: $gui"
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
env -u DISPLAY -u WAYLAND_DISPLAY ZEL_STANDIN= "$2" > "$out" 2>&1
status=$?
[ "$status" -eq 0 ] || fail "without a display the update ended with exit $status: $(tail -3 "$out")"
grep -q 'up-to-date' "$out" || fail "without a display the update did not finish: $(tail -3 "$out")"

[ "$failures" -eq 0 ] && echo "zel-flash: engine only, updates without a display"
[ "$failures" -eq 0 ]
