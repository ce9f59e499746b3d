#!/usr/bin/env bash
# The Windows executables, unmodified, with hidapi's Windows backend compiled in, against a ZEL
# bootloader emulated behind a Linux hidraw node (tests/hidraw), reached through Wine's own HID
# stack: hid.dll, hidclass and winebus with its udev backend.
#
# Wine 8.0's cfgmgr32 lacks or stubs four calls hidapi needs, so hid_init fails and no device is
# ever found. The test gives the two programs (and only them) a cfgmgr32.dll of its own
# (wine_hid/cfgmgr32_shim.c) that answers them through SetupAPI. QHZEL_WINE_NO_SHIM=1 runs the
# cases without it, to see them fail.
# usage: wine_hid.sh [BUILD-DIR]   (default build-windows, as tools/windows/build.sh leaves it)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(realpath "${1:-build-windows}")
image=$root/resources/QH_ZEL_fw_v11_23082022.hex
device_side=$root/tests/hidraw/zel_hidraw_device.py
check_frames=$root/tests/hidraw/check_frames.py
for exe in "zel-flash.exe" "QH ZEL Updater 1_1.exe"; do
    [ -f "$build/$exe" ] || { echo "FAIL: no such executable: $build/$exe"; exit 1; }
done

source tests/windows_exe/wine_lib.sh

# --- The programs, the shim, the prefix ----------------------------------------------------------
mkdir -p "$work/bin" "$work/plain"
cp "$build/zel-flash.exe" "$build/QH ZEL Updater 1_1.exe" "$work/bin/"
cp "$build/zel-flash.exe" "$work/plain/"
shim_note=""
if [ "${QHZEL_WINE_NO_SHIM:-0}" = 1 ]; then
    shim_note=" (run without the cfgmgr32 shim: hidapi's hid_init fails under Wine 8.0, whose cfgmgr32 lacks CM_Get_Device_Interface_PropertyW)"
else
    x86_64-w64-mingw32-gcc -O2 -Wall -Wextra -Werror -shared -o "$work/bin/cfgmgr32.dll" \
        tests/windows_exe/wine_hid/cfgmgr32_shim.c tests/windows_exe/wine_hid/cfgmgr32_shim.def -lsetupapi
fi

make_prefix "$work/prefix"
# winebus starts its udev bus, which reads hidraw nodes, only when its SDL bus is off.
wine reg add 'HKLM\System\CurrentControlSet\Services\winebus' /v 'Enable SDL' /t REG_DWORD /d 0 /f > /dev/null 2>&1
# The shim for the programs under test only: Wine's own processes keep the builtin cfgmgr32.
for exe in "zel-flash.exe" "QH ZEL Updater 1_1.exe"; do
    wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\DllOverrides" /v cfgmgr32 /t REG_SZ /d native,builtin /f > /dev/null 2>&1
done
wineserver -w

# on_device [DEVICE OPTIONS] -- COMMAND...: COMMAND against a fresh emulated ZEL, in a Wine session
# of its own started under the testbed's preload (a session left from before would keep a winebus
# without the device). winedevice opens the node, a pty, as its controlling terminal, so an unplug
# would end it with SIGHUP: the session starts under nohup. Sets status; the reports go to $log.
log=$work/reports.log
flash=$work/flash
on_device() {
    local options=()
    while [ "$1" != "--" ]; do options+=("$1"); shift; done
    shift
    rm -f "$log" "$flash".*
    status=0
    timeout 180 /usr/bin/python3 "$device_side" --log "$log" --flash "$flash" "${options[@]}" -- \
        nohup bash -c '"$@"; status=$?; wineserver -k; exit $status' on_device "$@" \
        > "$work/out" 2> "$work/app.log" < /dev/null || status=$?
    tr -d '\r' < "$work/out" > "$work/out.txt"
}
frames() {
    /usr/bin/python3 "$check_frames" "$log" "$image" --report-size 65 "$@" || fail "the frames the device received: see above$shim_note"
}

# --- Without the shim, as Wine 8.0 is: no device -------------------------------------------------
step=$SECONDS
on_device -- wine "$work/plain/zel-flash.exe" --list
[ "$status" -eq 1 ] && grep -q '^No ZEL bootloader found' "$work/out.txt" \
    || fail "without the shim, --list was expected to find nothing (exit $status): $(cat "$work/out.txt")"
echo "ok: without the shim hidapi finds no device (Wine 8.0's cfgmgr32) ($((SECONDS - step)) s)"

# --- zel-flash.exe --list ------------------------------------------------------------------------
step=$SECONDS
on_device --device ZEL0001 Quorvenhall "ZEL Bootloader" -- wine "$work/bin/zel-flash.exe" --list
[ "$status" -eq 0 ] && grep -E -q '^1\. \\\\\?\\hid#vid_04d8&pid_f061.* serial "ZEL0001" ' "$work/out.txt" \
    || fail "zel-flash.exe --list did not show the emulated ZEL (exit $status)$shim_note: $(cat "$work/out.txt")"
echo "ok: zel-flash.exe --list shows the emulated ZEL: $(head -1 "$work/out.txt") ($((SECONDS - step)) s)"

# --- zel-flash.exe: a whole update ---------------------------------------------------------------
step=$SECONDS
on_device -- wine "$work/bin/zel-flash.exe"
[ "$status" -eq 0 ] && grep -q 'up-to-date' "$work/out.txt" \
    || fail "zel-flash.exe did not update the ZEL (exit $status)$shim_note: $(tail -3 "$work/out.txt")"
frames --flash "$flash.0"
echo "ok: zel-flash.exe updated the ZEL, every write one 65-byte report ($((SECONDS - step)) s)"

# --- zel-flash.exe: the port and the watcher, as far as Wine's configuration manager goes ------
# Wine 8.0 has no CM_Register_Notification and no location paths: the watcher scans and the
# port is empty. A Wine that gives them shows them here; either way the update must succeed.
step=$SECONDS
on_device --device ZEL0001 Quorvenhall "ZEL Bootloader" -- wine "$work/bin/zel-flash.exe" --list-tsv
[ "$status" -eq 0 ] && [ "$(head -1 "$work/out.txt" | awk -F'\t' '{ print NF }')" -eq 5 ] \
    || fail "zel-flash.exe --list-tsv: exit $status, expected one line of five fields: $(cat "$work/out.txt")"
port=$(head -1 "$work/out.txt" | cut -f5)
on_device --device ZEL0001 Quorvenhall "ZEL Bootloader" -- wine "$work/bin/zel-flash.exe" --serial ZEL0001 --verbose
watching=$(grep -o 'watching for bootloaders: .*' "$work/app.log" | head -1 || true)
[ "$status" -eq 0 ] && grep -q 'up-to-date' "$work/out.txt" && [ -n "$watching" ] \
    || fail "zel-flash.exe --serial ZEL0001 --verbose: exit $status, watcher '${watching}'$shim_note: $(tail -3 "$work/out.txt")"
frames --flash "$flash.0"
echo "ok: zel-flash.exe --serial found the ZEL; its port under Wine: '${port:-(none)}'; ${watching} ($((SECONDS - step)) s)"

# --- zel-flash.exe: the ZEL unplugged while programming -------------------------------------------
step=$SECONDS
on_device --unplug-after 300 -- wine "$work/bin/zel-flash.exe"
[ "$status" -eq 1 ] || fail "zel-flash.exe with the ZEL unplugged: exit $status, expected 1$shim_note"
grep -q 'up-to-date' "$work/out.txt" && fail "zel-flash.exe said up-to-date for an unplugged ZEL"
frames --unplugged
echo "ok: zel-flash.exe with the ZEL unplugged while programming: exit 1 ($((SECONDS - step)) s)"

# --- zel-flash.exe without a display: an error, not a hang ---------------------------------------
step=$SECONDS
on_device -- env -u DISPLAY wine "$work/bin/zel-flash.exe"
[ "$status" -eq 1 ] && grep -q 'cannot run the update: no window could be made for the message loop' "$work/app.log" \
    || fail "zel-flash.exe without a display: exit $status, expected 1 and the message-loop error"
[ -s "$log" ] && grep -q '^W ' "$log" && fail "zel-flash.exe without a display wrote to the device"
echo "ok: zel-flash.exe without a display ends at once with exit 1 and says why ($((SECONDS - step)) s)"

# --- The window: START, NEXT, up-to-date, CLOSE ---------------------------------------------------
step=$SECONDS
rm -f "$log" "$flash".*
/usr/bin/python3 "$device_side" --log "$log" --flash "$flash" -- \
    nohup bash -c 'wine "$1"; status=$?; wineserver -k; exit $status' window "$work/bin/QH ZEL Updater 1_1.exe" \
    > "$work/app.log" 2>&1 < /dev/null &
app=$!
find_window
start_and_next
finish_and_close
frames --flash "$flash.0"
echo "ok: the window updated the ZEL ($((SECONDS - step)) s)"
