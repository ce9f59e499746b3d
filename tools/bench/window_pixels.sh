#!/usr/bin/env bash
# Pictures of the updater window at desktop scales 1 and 2, for comparing two builds pixel by
# pixel (the window's memory work must not change what is on the screen):
#   tools/bench/window_pixels.sh APP XCLOSE DIR     takes DIR/scale1-welcome.png, ... of APP
#   compare -metric AE OLD/scale1-welcome.png NEW/scale1-welcome.png null:    prints 0 when equal
set -u
here=$(cd "$(dirname "$0")" && pwd)
app=$1 xclose=$2 out=$3
mkdir -p "$out"
export ZEL_STANDIN=absent

# shoot SCALE: the welcome step and the preparation step at that desktop scale, on a private
# server set up as scale2.sh's.
shoot() (
    source "$here/../../tests/x11_window/scaled_desktop.sh" "$1"
    "$xclose" intern || fail "cannot create the window manager atoms"
    "$app" > "$workdir/app.log" 2>&1 &
    # shellcheck disable=SC2034 # read by lib.sh's cleanup when the subshell exits
    app_pid=$!
    main_win=$(wait_window '^QH ZEL Updater$' 10) || fail "no window"
    size=$((600 * $1))x$((400 * $1))
    wait_for 5000 has_geometry "$main_win" "$size"
    xdotool mousemove 0 0
    sleep 1
    cp "$(shot "$main_win" welcome)" "$out/scale$1-welcome.png"
    click "$main_win" $((300 * $1)) $((373 * $1))
    sleep 1
    cp "$(shot "$main_win" prepare)" "$out/scale$1-prepare.png"
)

shoot 1
shoot 2
ls "$out"
