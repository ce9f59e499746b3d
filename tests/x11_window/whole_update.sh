#!/usr/bin/env bash
# A whole update through the real window, clicked as a person would: START shows the preparation
# step, NEXT starts the update with a moving striped bar, the bar fills while programming, the
# success step offers CLOSE, and CLOSE ends the program with exit code 0.
# Usage: whole_update.sh APP XCLOSE   (runs on an X server of its own)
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
# The stripes are waited for by their pixels, which is quick: reading the text takes long enough
# under load for the 3 s of the erase to pass.
striped_now() {
    first=$(shot "$main_win" stripes1) && row=$(bar_row "$first") && is_striped "$row"
}
wait_for 5000 striped_now || fail "no stripes on the bar while progress is unknown: ${row:-}"

# The stripes move: some later picture of the bar differs (one stripe period is 750 ms, so
# several shots rule out catching the same phase by chance).
moved=0
for _ in 1 2 3 4; do
    sleep 0.1
    row2=$(bar_row "$(shot "$main_win" stripes2)")
    is_striped "$row2" || break
    [ "$row2" != "$row" ] && { moved=1; break; }
done
[ $moved -eq 1 ] || fail "the striped bar does not move"
# Read after the pixels: the first picture's text, as it was then.
status_text "$first" | grep -E -q 'Connecting|Checking|Erasing' || fail "the stripes do not show with the update's first steps"
button_shown "$first" && fail "the main button stays visible during the update"

partly=0
end=$(($(now_ms) + 60000))
while [ "$(now_ms)" -lt $end ]; do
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
