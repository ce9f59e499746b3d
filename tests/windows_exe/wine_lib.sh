# shellcheck shell=bash
# Helpers for running the Windows build under Wine on a private X server, shared by the stand-in
# smoke run (wine_smoke.sh) and the run on emulated HID devices (wine_hid.sh).
# Sourced from the project's root. Starts a private X server with the window-manager atoms a
# desktop would have, and takes the same helpers as the Linux window tests to read and click the
# window. Sets $work (a scratch folder, removed at exit with the X server and the Wine session);
# $app (the program's pid), $win (its window) and $keep_shot (where to keep the main screen) start
# empty.

source tools/private-x-server.sh
work=$(mktemp -d)
workdir=$work
source tests/screen.sh
app=""
win=""
keep_shot=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
    kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

fail() {
    echo "FAIL: $*"
    [ -f "$work/app.log" ] && sed 's/^/  wine: /' "$work/app.log" | tail -20
    if [ -n "${win:-}" ] && shot "$win" failure > /dev/null; then
        echo "  status box reads: $(status_text "$work/failure.png" | tr -s '\n' ' ')"
        echo "  main button reads: $(button_text "$work/failure.png")"
        [ -n "${keep_shot:-}" ] && cp "$work/failure.png" "${keep_shot%.png}-failure.png"
    fi
    exit 1
}

# make_prefix DIR: a throw-away Wine prefix. No Mono or Gecko (nothing to download them from, and
# the updater needs neither); a crash prints its backtrace instead of opening a dialog nobody
# would close.
make_prefix() {
    export WINEPREFIX=$1
    local start=$SECONDS
    wineboot -i > "$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot failed"; }
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f > /dev/null 2>&1
    wineserver -w
    echo "Wine prefix ready in $((SECONDS - start)) s"
}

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

# find_window: sets $win to the updater's window once it is mapped at its final size. JUCE may
# replace its first window while setting it up, so the window is looked up again until then.
find_window() {
    local start=$SECONDS end=$((SECONDS + 30)) id size=""
    win=""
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
}

# start_and_next: from the main screen, START, then NEXT, which starts the update.
start_and_next() {
    wait_screen 'Welcome to the Quorvenhall ZEL' '^START' 20 || fail "the main screen does not show"
    [ -n "${keep_shot:-}" ] && cp "$work/now.png" "$keep_shot" && echo "Main screen: $keep_shot"
    echo "ok: window 'QH ZEL Updater', client area 600x400, main screen with START"

    click "$win" 300 373
    wait_screen 'ON/STBY' '^NEXT' 20 || fail "START did not lead to the bootloader instructions with NEXT"
    echo "ok: START shows the bootloader instructions and NEXT"
    click "$win" 300 373
}

# finish_and_close: the update ends with up-to-date and CLOSE, and CLOSE ends the program with 0.
finish_and_close() {
    local start=$SECONDS
    wait_screen 'is up-to-date' '^CLOSE' 120 || fail "the update did not finish with 'up-to-date' and CLOSE"
    echo "ok: the update finished: 'Your Quorvenhall ZEL is up-to-date!', CLOSE"

    click "$win" 300 373
    wait_exit "$app" 20 || fail "CLOSE did not end the program within 20 s"
    app=""
    [ "$exit_code" -eq 0 ] || fail "the program ended with exit code $exit_code"
    echo "ok: CLOSE ended the program with exit code 0 ($((SECONDS - start)) s after NEXT)"
}
