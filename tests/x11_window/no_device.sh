#!/usr/bin/env bash
# No device connected: after NEXT the program looks for the device for about 2 s, then shows the
# connection problem with RETRY; RETRY makes a new attempt that ends the same way.
# Usage: no_device.sh APP XCLOSE   (runs on an X server of its own)
set -u
source "$(dirname "$0")/lib.sh"

export ZEL_STANDIN=absent
start_app "$1" "$2"

click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "START did not lead to the preparation step"

now() { date +%s%N | cut -c1-13; }   # milliseconds

# attempt LABEL: clicks the main button and follows one connection attempt to its failure.
attempt() {
    local clicked taken png text
    xdotool mousemove --window "$main_win" 300 373
    sleep 0.2
    xdotool click 1
    clicked=$(now)
    xdotool mousemove 0 0

    # One picture 1 s after the click (the click reaches the program some time after xdotool
    # returns): still connecting, the button hidden, no failure yet.
    sleep "$(awk -v ms=$((1000 - ($(now) - clicked))) 'BEGIN { print (ms > 0 ? ms / 1000 : 0) }')"
    taken=$(now)
    png=$(shot "$main_win" "$1-1s")
    [ $((taken - clicked)) -lt 1800 ] || fail "$1: the picture for 1 s after the click was taken only after $((taken - clicked)) ms"
    text=$(status_text "$png")
    echo "$text" | grep -q -i 'problem' && fail "$1: the failure showed within $((taken - clicked)) ms"
    echo "$text" | grep -q 'Connecting' || fail "$1: no 'Connecting...' $((taken - clicked)) ms after the click: $text"
    button_shown "$png" && fail "$1: the main button stays visible while connecting"

    while :; do
        taken=$(now)
        png=$(shot "$main_win" "$1-end")
        status_text "$png" | grep -q -i 'problem with connection' && break
        [ $((taken - clicked)) -gt 4000 ] && fail "$1: no failure step 4 s after the click"
        sleep 0.1
    done
    button_text "$png" | grep -q 'RETRY' || fail "$1: the failure step has no RETRY button"
    echo "$1: failure step after about $((taken - clicked)) ms"
}

attempt next
attempt retry
echo "no device passed"
