#!/usr/bin/env bash
# The whole update with keys only: focus starts on the main button without a cue ring, Tab and
# Shift+Tab move between the two buttons with a ring, Space and Enter press; then the changelog
# opens with Enter on SHOW CHANGELOG, a second press brings it to the front with the keyboard, and
# Escape closes it; CLOSE by key ends the program with exit code 0.
# Usage: keyboard.sh APP XCLOSE   (DISPLAY must name a running X server started with -noreset)
set -u
source "$(dirname "$0")/lib.sh"

export ZEL_STANDIN=latency:1
start_app "$1" "$2"
xdotool mousemove 0 0

# press KEY: one key to whichever window has the keyboard, as a person types it.
press() {
    xdotool key "$1"
    sleep 0.4
}

# ring PNG X Y W H: the white focus ring lies along the top edge of the button at (X, Y, W, H).
ring() {
    local n
    n=$(convert "$1" -crop "$(($4 - 4))x1+$(($2 + 2))+$(($3 + 1))" +repage -depth 8 txt:- | grep -c '#FFFFFF')
    [ "$n" -gt $(($4 - 10)) ]
}
main_ring() { ring "$1" 225 358 150 30; }
changelog_ring() { ring "$1" 450 358 125 30; }

png=$(shot "$main_win" opened)
main_ring "$png" && fail "a focus ring shows before any key was pressed"
changelog_ring "$png" && fail "SHOW CHANGELOG shows a focus ring before any key was pressed"

press Tab
png=$(shot "$main_win" tab)
changelog_ring "$png" || fail "Tab did not move the focus to SHOW CHANGELOG"
main_ring "$png" && fail "the main button keeps its ring after Tab"

press shift+Tab
png=$(shot "$main_win" shifttab)
main_ring "$png" || fail "Shift+Tab did not move the focus back to the main button"

press space
wait_text 'firmware update' 5 || fail "Space on START did not lead to the preparation step"
button_text "$workdir/text.png" | grep -q 'NEXT' || fail "the preparation step has no NEXT button"
main_ring "$workdir/text.png" || fail "NEXT lost the keyboard focus"

# The changelog by keys, while nothing runs: Tab to it, Enter opens it with the keyboard.
press Tab
press Return
cl=$(wait_window '^Changelog$' 5) || fail "Enter on SHOW CHANGELOG opened no changelog"
sleep 0.5
[ "$(xdotool getwindowfocus)" = "$cl" ] || fail "the new changelog does not have the keyboard"
press Escape
for _ in $(seq 1 30); do [ "$(count_windows '^Changelog$')" -eq 0 ] && break; sleep 0.1; done
[ "$(count_windows '^Changelog$')" -eq 0 ] || fail "Escape did not close the changelog"
[ "$(xdotool getwindowfocus)" = "$main_win" ] || fail "the keyboard did not come back to the main window"

# A second SHOW CHANGELOG while it is open: a click beside the changelog gives the main window
# the keyboard (on its first button), Tab and Enter must hand it to the open changelog.
press Return
cl=$(wait_window '^Changelog$' 5) || fail "Enter on SHOW CHANGELOG did not reopen the changelog"
sleep 0.5
click "$main_win" 20 200
[ "$(xdotool getwindowfocus)" = "$main_win" ] || fail "a click did not give the main window the keyboard"
press Tab
press Return
[ "$(count_windows '^Changelog$')" -eq 1 ] || fail "a second SHOW CHANGELOG gave $(count_windows '^Changelog$') changelog windows"
[ "$(xdotool getwindowfocus)" = "$cl" ] || fail "a second SHOW CHANGELOG did not give the open changelog the keyboard"
top=$(xwininfo -root -children | awk '/children:/ { on = 1; next } on && /0x/ { print $1 }' | head -1)
[ "$((top))" -eq "$cl" ] || fail "a second SHOW CHANGELOG did not bring the changelog to the front"
press Escape
for _ in $(seq 1 30); do [ "$(count_windows '^Changelog$')" -eq 0 ] && break; sleep 0.1; done
[ "$(count_windows '^Changelog$')" -eq 0 ] || fail "Escape did not close the changelog at once"

# Back on the main button, and the update by Enter.
press shift+Tab
png=$(shot "$main_win" back)
main_ring "$png" || fail "Shift+Tab did not bring the focus back to NEXT"
press Return
wait_text 'Connecting|Checking|Erasing|Programming' 5 || fail "Enter on NEXT did not start the update"
wait_text 'up-to-date' 60 || fail "the update did not reach the success step"
button_text "$workdir/text.png" | grep -q 'CLOSE' || fail "the success step has no CLOSE button"
main_ring "$workdir/text.png" || fail "the keyboard is not on CLOSE after the update"

press Return
wait_exit "$app_pid" 10 || fail "Enter on CLOSE did not end the program"
app_pid=""
[ "$exit_code" -eq 0 ] || fail "CLOSE ended the program with exit code $exit_code"
echo "keyboard passed"
