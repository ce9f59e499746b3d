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
# server set up as scale2.sh does for scale 2.
shoot() (
    QHZEL_X_SCREEN=2560x1600x24 source "$here/../private-x-server.sh"
    source "$here/../../tests/x11_window/lib.sh"
    settingsd=""
    trap 'cleanup; [ -n "$settingsd" ] && kill $settingsd; kill $xvfb 2>/dev/null' EXIT
    xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 2560, 1600"
    echo "Gdk/WindowScalingFactor $1" > "$workdir/xsettingsd.conf"
    xsettingsd -c "$workdir/xsettingsd.conf" 2>/dev/null &
    settingsd=$!
    sleep 0.5
    "$xclose" intern || fail "cannot create the window manager atoms"
    "$app" > "$workdir/app.log" 2>&1 &
    app_pid=$!
    main_win=$(wait_window '^QH ZEL Updater$' 10) || fail "no window"
    size=$((600 * $1))x$((400 * $1))
    for _ in $(seq 1 50); do
        xdotool getwindowgeometry "$main_win" | grep -q "Geometry: $size" && break
        sleep 0.1
    done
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
