#!/usr/bin/env bash
# Regenerates the README's pictures in docs/ from the stand-in build, on a private X server.
# Usage: screenshots.sh [APP [XCLOSE]]   (defaults: the stand-in build and xclose in build/)
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
app=${1:-"$root/build/QHZELUpdaterStandIn_artefacts/Release/QH ZEL Updater (stand-in)"}
xclose=${2:-"$root/build/tests/xclose"}
docs="$root/docs"

# A private server, so nothing else on the screen gets into the pictures.
source "$root/tools/private-x-server.sh" || exit 1

source "$here/lib.sh"

keep() {
    cp "$1" "$docs/$2.png"
    echo "docs/$2.png"
}

stop_app() {
    kill "$app_pid"
    wait "$app_pid" 2>/dev/null
    app_pid=""
}

# No device: the connecting stripes and then the failure step.
export ZEL_STANDIN=absent
start_app "$app" "$xclose"
keep "$(shot "$main_win" step1)" step1-welcome
click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "no preparation step"
keep "$workdir/text.png" step6-prepare
click "$main_win" 300 373
sleep 0.5
keep "$(shot "$main_win" connecting)" step7-connecting
wait_text 'problem with connection' 10 || fail "no failure step"
keep "$workdir/text.png" step8-retry
stop_app

# A slow device: the bar about half filled, the success step, and the changelog over it.
export ZEL_STANDIN=latency:5
start_app "$app" "$xclose"
click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "no preparation step"
click "$main_win" 300 373
end=$((SECONDS + 60))
while :; do
    [ $SECONDS -lt $end ] || fail "the bar was not caught half filled"
    png=$(shot "$main_win" programming)
    fill=$(bar_row "$png" | tr -cd 'F' | wc -c)
    is_partly_filled "$(bar_row "$png")" && [ "$fill" -gt 180 ] && [ "$fill" -lt 300 ] && break
    sleep 0.2
done
keep "$png" step7-programming
wait_text 'up-to-date' 60 || fail "no success step"
keep "$workdir/text.png" step5-done

click "$main_win" 512 373
cl=$(wait_window '^Changelog$' 5) || fail "no changelog window"
sleep 0.5
keep "$(shot "$cl" changelog)" changelog
# The main window's own picture would leave out the window above it, so cut it from the screen.
geometry=$(xdotool getwindowgeometry "$main_win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/600x400+\1+\2/p')
import -window root "$workdir/screen.png"
convert "$workdir/screen.png" -crop "$geometry" +repage "$workdir/over.png"
keep "$workdir/over.png" changelog-over-main
