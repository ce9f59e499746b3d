#!/usr/bin/env bash
# Runs the stand-in build of the Windows updater under Wine on a private Xvfb, as a person would:
# the main window appears (600 x 400), START, NEXT, the whole update against the simulated
# bootloader, CLOSE, and the program ends with exit code 0.
# usage: wine_smoke.sh [STAND-IN-EXE] [SCREENSHOT]   (SCREENSHOT: where to keep the main screen)
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${1:-build-windows/QH ZEL Updater 1_1 (stand-in).exe}")
[ -f "$exe" ] || { echo "FAIL: no such executable: $exe"; exit 1; }

source tests/windows_exe/wine_lib.sh
keep_shot=${2:-}
make_prefix "$work/prefix"

# --- The run -------------------------------------------------------------------------------------
wine "$exe" > "$work/app.log" 2>&1 &
app=$!
find_window
start_and_next
finish_and_close

# --- zel-flash.exe's stand-in build, in the same prefix, when it was built beside ----------------
cli=$(dirname "$exe")/zel-flash-standin.exe
if [ -f "$cli" ]; then
    step=$SECONDS
    ZEL_STANDIN=devices:2 wine "$cli" --list > "$work/list.out" 2> "$work/app.log" || fail "zel-flash --list failed"
    [ "$(tr -d '\r' < "$work/list.out" | grep -c '^[12]\. devicesim:zel-bootloader/')" -eq 2 ] \
        || fail "zel-flash --list did not list two devices: $(cat "$work/list.out")"
    status=0
    ZEL_STANDIN=devices:2 wine "$cli" > "$work/none.out" 2> "$work/app.log" || status=$?
    [ "$status" -eq 2 ] || fail "zel-flash with two devices and none chosen: exit $status, expected 2"
    status=0
    # A relative log path: Wine runs the program in Z:\ plus the Unix working folder.
    (cd "$work" && ZEL_STANDIN=devices:2 wine "$cli" --all --log zel.log > "$work/all.out" 2> "$work/app.log") || status=$?
    [ "$status" -eq 0 ] || fail "zel-flash --all: exit $status: $(tail -5 "$work/all.out")"
    [ "$(tr -d '\r' < "$work/all.out" | grep -cE '^  devicesim:zel-bootloader/[01] +sim-[12] +ZELSIM[01] +succeeded ')" -eq 2 ] \
        || fail "zel-flash --all: no summary of two updates: $(cat "$work/all.out")"
    grep -q "outcome: succeeded" "$work/zel.log" || fail "zel-flash --log wrote no outcome"
    echo "ok: zel-flash.exe (stand-in) lists two devices, refuses to choose, updates both ($((SECONDS - step)) s)"
fi
