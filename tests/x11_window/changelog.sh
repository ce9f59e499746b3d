#!/usr/bin/env bash
# The changelog window: SHOW CHANGELOG opens one 500 x 350 window titled "Changelog" centred over
# the main window, however often it is clicked; its Close button, a close request from the window
# system and Escape each close it, without ending the program, and closing it during an update
# leaves the update running to its end.
# Usage: changelog.sh APP XCLOSE   (runs on an X server of its own)
set -u
source "$(dirname "$0")/lib.sh"
xclose=$2

# A slow device, so the update is still programming when the changelog is closed.
export ZEL_STANDIN=latency:8
start_app "$1" "$2"

# open_changelog LABEL: opens it with two clicks, checks it, leaves its id in $cl. The open
# changelog covers the middle of SHOW CHANGELOG (it reaches down to y = 375), so the clicks go to
# the button's uncovered lower right part.
open_changelog() {
    local main_pos cl_pos mx my
    cl=""
    click "$main_win" 560 382
    cl=$(wait_window '^Changelog$' 5) || fail "$1: SHOW CHANGELOG opened no 'Changelog' window"
    sleep 0.5
    click "$main_win" 560 382
    sleep 1
    [ "$(count_windows '^Changelog$')" -eq 1 ] || fail "$1: a second click gave $(count_windows '^Changelog$') changelog windows"

    [ "$(xdotool getwindowgeometry "$cl" | sed -n 's/.*Geometry: //p')" = "500x350" ] ||
        fail "$1: the changelog is not 500x350"
    main_pos=$(xdotool getwindowgeometry "$main_win" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    cl_pos=$(xdotool getwindowgeometry "$cl" | sed -n 's/.*Position: \([0-9]*\),\([0-9]*\).*/\1 \2/p')
    read -r mx my <<< "$main_pos"
    [ "$cl_pos" = "$((mx + 50)) $((my + 25))" ] || fail "$1: the changelog at $cl_pos is not centred over the main window at $main_pos"
}

# check_closed LABEL: the changelog is gone, the main window and the program are not.
check_closed() {
    for _ in $(seq 1 50); do
        [ "$(count_windows '^Changelog$')" -eq 0 ] && break
        sleep 0.1
    done
    [ "$(count_windows '^Changelog$')" -eq 0 ] || fail "$1 did not close the changelog"
    sleep 0.5
    kill -0 "$app_pid" 2>/dev/null || fail "$1 ended the program"
    [ "$(count_windows '^QH ZEL Updater$')" -eq 1 ] || fail "$1 took the main window away"
}

open_changelog "first opening"
png=$(shot "$cl" changelog)
convert "$png" -resize 200% "$workdir/ocr.png"
tesseract "$workdir/ocr.png" - 2>/dev/null | grep -q -i 'firmware version' || fail "the changelog shows no release notes"
click "$cl" 245 315
check_closed "the Close button"

open_changelog "second opening"
"$xclose" "$cl" || fail "xclose failed"
check_closed "a close request"

# Third time, during an update.
click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "START did not lead to the preparation step"
click "$main_win" 300 373
wait_text 'Programming' 10 || fail "the update did not reach programming"
open_changelog "opening during the update"
# A person clicks into the window to give it the keyboard, then presses Escape. When Escape closes
# the window xdotool fails before sending the key's release, and a key left down repeats into the
# next window, so the release follows separately.
click "$cl" 245 150
xdotool key --window "$cl" Escape 2>/dev/null
xdotool keyup Escape
check_closed "Escape"
wait_text 'Programming' 1 || fail "the update is not running on after the changelog closed"
wait_text 'up-to-date' 60 || fail "the update did not reach the success step after the changelog closed"
echo "changelog passed"
