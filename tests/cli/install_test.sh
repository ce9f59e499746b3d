#!/usr/bin/env bash
# cmake --install into a temporary prefix puts every file in place, and the desktop entry and the
# AppStream metainfo pass their validators.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u
cmake=$1
build=$2
source=$3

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
id=example.quorvenhall.ZelUpdater
desktop=share/applications/$id.desktop
metainfo=share/metainfo/$id.metainfo.xml
icon=share/icons/hicolor/256x256/apps/qh-zel-updater.png
completion=share/bash-completion/completions/zel-flash

for f in $rule $desktop $metainfo $icon $completion; do
    [ -s "$prefix/$f" ] || fail "$f missing"
done

# uaccess is applied by 73-seat-late.rules, so the rule must come earlier.
[[ "$(basename $rule)" < "73-seat-late.rules" ]] || fail "the udev rule sorts after 73-seat-late.rules"
grep -q '^SUBSYSTEM=="hidraw", ATTRS{idVendor}=="04d8", ATTRS{idProduct}=="f061", TAG+="uaccess"$' "$prefix/$rule" \
    || fail "the udev rule does not match the bootloader"

grep -qx "Exec=qh-zel-updater" "$prefix/$desktop" || fail "the desktop entry does not start the installed program"
grep -qx "Icon=qh-zel-updater" "$prefix/$desktop" || fail "the desktop entry does not name the installed icon"
[ "$(head -c 8 "$prefix/$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG"
desktop-file-validate "$prefix/$desktop" || fail "desktop-file-validate: the desktop entry is refused"

appstreamcli validate --no-net "$prefix/$metainfo" > "$prefix.log" 2>&1 || fail "appstreamcli validate: $(cat "$prefix.log")"
rm -f "$prefix.log"

# The metainfo agrees with the other files: its id names the desktop entry, its release is the
# build's version, its modalias has the udev rule's ids, its screenshot is a committed picture.
python3 - "$prefix/$metainfo" > "$prefix.fields" << 'PY' || fail "the metainfo cannot be read"
import sys
import xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for path in ("id", "launchable", "releases/release[1]", "provides/modalias", "url[@type='homepage']", "screenshots/screenshot/image"):
    element = root.find(path)
    print(element.get("version") if path.startswith("releases") else element.text.strip())
PY
{ read -r m_id; read -r m_launchable; read -r m_release; read -r m_modalias; read -r m_homepage; read -r m_image; } < "$prefix.fields"
rm -f "$prefix.fields"
[ "$m_id" = "$id" ] || fail "the metainfo's id is $m_id, not $id"
[ "$m_launchable" = "$(basename "$desktop")" ] || fail "the metainfo launches $m_launchable, not $(basename "$desktop")"
[ "$m_release" = "$QHZEL_VERSION" ] || fail "the metainfo's release is $m_release, not $QHZEL_VERSION"
vendor=$(sed -n 's/.*ATTRS{idVendor}=="\([0-9a-f]*\)".*/\1/p' "$prefix/$rule")
product=$(sed -n 's/.*ATTRS{idProduct}=="\([0-9a-f]*\)".*/\1/p' "$prefix/$rule")
[ "$m_modalias" = "usb:v${vendor^^}p${product^^}d*" ] || fail "the metainfo's modalias $m_modalias does not match the udev rule ($vendor:$product)"
screenshot=${m_image#"$m_homepage"/}
if [ "$screenshot" = "$m_image" ] || [ "$(head -c 8 "$source/$screenshot" 2> /dev/null | od -An -tx1 | tr -d ' \n')" != "89504e470d0a1a0a" ]; then
    fail "the metainfo's screenshot $m_image is not a committed PNG under $m_homepage"
fi

for page in zel-flash.1 qh-zel-updater.1; do
    zcat "$prefix/share/man/man1/$page.gz" 2> /dev/null | cmp -s - "$source/dist/linux/man/$page" \
        || fail "share/man/man1/$page.gz is missing or not dist/linux/man/$page"
done

[ "$("$prefix/bin/zel-flash" --version)" = "$QHZEL_VERSION" ] || fail "the installed zel-flash does not run"

[ "$failures" -eq 0 ] && echo "PASS: installed" && (cd "$prefix" && find . -type f | sort)
[ "$failures" -eq 0 ]
