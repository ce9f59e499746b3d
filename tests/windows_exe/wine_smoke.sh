#!/usr/bin/env bash
# Runs the stand-in build of the Windows updater under Wine on a private Xvfb, as a person would:
# the main window appears (600 x 400), START, NEXT, the whole update against the simulated
# bootloader, CLOSE, and the program ends with exit code 0.
# usage: wine_smoke.sh [STAND-IN-EXE] [SCREENSHOT]   (SCREENSHOT: where to keep the main screen)
set -euo pipefail
cd "$(dirname "$0")/../.."
exe=$(realpath "${1:-build-windows/QH ZEL Updater 1_1 (stand-in).exe}")
keep_shot=${2:-}
[ -f "$exe" ] || { echo "FAIL: no such executable: $exe"; exit 1; }

# A private X server with the window-manager atoms a desktop would have; the same helpers as the
# Linux window tests read and click the window.
source tools/private-x-server.sh
work=$(mktemp -d)
workdir=$work
source tests/screen.sh
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && sed 's/^/  wine: /' "$work/app.log" | tail -20
    if [ -n "${win:-}" ] && shot "$win" failure > /dev/null; then
        echo "  status box reads: $(status_text "$work/failure.png" | tr -s '\n' ' ')"
        echo "  main button reads: $(button_text "$work/failure.png")"
        [ -n "$keep_shot" ] && cp "$work/failure.png" "${keep_shot%.png}-failure.png"
    fi
    exit 1
}

# --- A throw-away Wine prefix --------------------------------------------------------------------
# No Mono or Gecko (nothing to download them from, and the updater needs neither); a crash
# prints its backtrace instead of opening a dialog nobody would close.
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
start=$SECONDS
wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot failed"; }
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
wineserver -w
echo "Wine prefix ready in $((SECONDS - start)) s"

# --- Helpers ---------------------------------------------------------------------------------------
# wait_screen STATUS-REGEX BUTTON-REGEX SECONDS: until both read so (the picture is left in now.png).
wait_screen() {
    local end=$((SECONDS + $3)) png
    while [ $SECONDS -lt $end ]; do
        kill -0 "$app" 2>/dev/null || fail "the program ended early"
        if png=$(shot "$win" now) && status_text "$png" | tr -s '\n' ' ' | grep -E -i -q "$1" &&
            button_text "$png" | grep -E -q "$2"; then
            return 0
        fi
        sleep 0.5
    done
    return 1
}

# --- The run -------------------------------------------------------------------------------------
start=$SECONDS
wine "$exe" > "$work/app.log" 2>&1 &
app=$!

# JUCE may replace its first window while setting it up, so the window is looked up again
# until one with the title is mapped at its final size.
win=""
size=""
end=$((SECONDS + 30))
while [ $SECONDS -lt $end ]; do
    kill -0 "$app" 2>/dev/null || fail "the program ended before showing its window"
    for id in $(xdotool search --onlyvisible --name '^QH ZEL Updater$' 2>/dev/null); do
        size=$(xwininfo -id "$id" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }') || true
        win=$id
        [ "$size" = "600x400" ] && break 2
    done
    sleep 0.2
done
[ -n "$win" ] || fail "no window titled 'QH ZEL Updater' within 30 s"
[ "$size" = "600x400" ] || fail "the client area is $size, not 600x400"
echo "Window up $((SECONDS - start)) s after start"

wait_screen 'Welcome to the Quorvenhall ZEL' '^START' 20 || fail "the main screen does not show"
[ -n "$keep_shot" ] && cp "$work/now.png" "$keep_shot" && echo "Main screen: $keep_shot"
echo "ok: window 'QH ZEL Updater', client area 600x400, main screen with START"

click "$win" 300 373
wait_screen 'ON/STBY' '^NEXT' 20 || fail "START did not lead to the bootloader instructions with NEXT"
echo "ok: START shows the bootloader instructions and NEXT"

click "$win" 300 373
wait_screen 'is up-to-date' '^CLOSE' 120 || fail "the update did not finish with 'up-to-date' and CLOSE"
echo "ok: the update finished: 'Your Quorvenhall ZEL is up-to-date!', CLOSE"

click "$win" 300 373
wait_exit "$app" 20 || fail "CLOSE did not end the program within 20 s"
app=""
[ "$exit_code" -eq 0 ] || fail "the program ended with exit code $exit_code"
echo "ok: CLOSE ended the program with exit code 0 ($((SECONDS - start)) s from start)"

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
    [ "$(tr -d '\r' < "$work/all.out" | grep -cE '^  devicesim:zel-bootloader/[01] +ZELSIM[01] +succeeded ')" -eq 2 ] \
        || fail "zel-flash --all: no summary of two updates: $(cat "$work/all.out")"
    grep -q "outcome: succeeded" "$work/zel.log" || fail "zel-flash --log wrote no outcome"
    echo "ok: zel-flash.exe (stand-in) lists two devices, refuses to choose, updates both ($((SECONDS - step)) s)"
fi
