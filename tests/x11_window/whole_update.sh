#!/usr/bin/env bash
# A whole update through the real window, clicked as a person would: START shows the preparation
# step, NEXT starts the update with a moving striped bar, the bar fills while programming, the
# success step offers CLOSE, and CLOSE ends the program with exit code 0.
# Usage: whole_update.sh APP XCLOSE   (DISPLAY must name a running X server started with -noreset)
set -u
source "$(dirname "$0")/lib.sh"

# The erase answer comes 3 s late so the striped bar stays long enough to be seen; the latency
# makes programming last a few seconds so the partly filled bar can be caught.
export ZEL_STANDIN=latency:3,late-at:2:3000
start_app "$1" "$2"

png=$(shot "$main_win" step1)
status_text "$png" | grep -q -i 'welcome' || fail "step 1 does not show the welcome text"
button_text "$png" | grep -q 'START' || fail "step 1 has no START button"

click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "START did not lead to the preparation step"
button_text "$workdir/text.png" | grep -q 'NEXT' || fail "the preparation step has no NEXT button"

click "$main_win" 300 373
wait_text 'Connecting|Checking|Erasing|Programming' 5 || fail "NEXT did not start the update"
first=$(shot "$main_win" stripes1)
row=$(bar_row "$first")
is_striped "$row" || fail "no stripes on the bar while progress is unknown: $row"
button_shown "$first" && fail "the main button stays visible during the update"

# The stripes move: some later picture of the bar differs (one stripe period is 750 ms, so
# several shots rule out catching the same phase by chance).
moved=0
for i in 1 2 3 4; do
    sleep 0.1
    row2=$(bar_row "$(shot "$main_win" stripes2)")
    is_striped "$row2" || break
    [ "$row2" != "$row" ] && { moved=1; break; }
done
[ $moved -eq 1 ] || fail "the striped bar does not move"

partly=0
end=$((SECONDS + 60))
while [ $SECONDS -lt $end ]; do
    png=$(shot "$main_win" progress)
    text=$(status_text "$png")
    is_partly_filled "$(bar_row "$png")" && partly=1
    echo "$text" | grep -q -i 'up-to-date' && break
    sleep 0.2
done
echo "$text" | grep -q -i 'up-to-date' || fail "the update did not reach the success step"
[ $partly -eq 1 ] || fail "the bar was never seen partly filled while programming"
button_text "$png" | grep -q "CLOSE" || fail "the success step has no CLOSE button"

click "$main_win" 300 373
wait_exit "$app_pid" 10 || fail "CLOSE did not end the program"
app_pid=""
[ "$exit_code" -eq 0 ] || fail "CLOSE ended the program with exit code $exit_code"
echo "whole update passed"
