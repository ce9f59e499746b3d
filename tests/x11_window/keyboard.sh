#!/usr/bin/env bash
# The whole update with keys only: focus starts on the main button without a cue ring, Tab and
# Shift+Tab move between the two buttons with a ring, Space and Enter press; then the changelog
# opens with Enter on SHOW CHANGELOG, a second press brings it to the front with the keyboard, and
# Escape closes it; CLOSE by key ends the program with exit code 0.
# Usage: keyboard.sh APP XCLOSE   (runs on an X server of its own)
set -u
source "$(dirname "$0")/lib.sh"

export ZEL_STANDIN=latency:1
start_app "$1" "$2"
xdotool mousemove 0 0

# press KEY: one key to whichever window has the keyboard, as a person types it. What it does
# is waited for by the checks that follow.
press() {
    xdotool key "$1"
}

focus_on() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

# ring_on WHICH NAME: a new picture of the main window, left in $png, shows WHICH's focus ring.
ring_on() {
    png=$(shot "$main_win" "$2") && "$1_ring" "$png"
}

# The topmost of this program's windows: xwininfo lists the root's children from the top down,
# and other clients' windows are passed over.
topmost_own_window() {
    local own
    own=$(xdotool search --all --pid "$app_pid" --name '' 2>/dev/null | sort -u)
    xwininfo -root -children | awk '/children:/ { on = 1; next } on && /0x/ { print $1 }' |
        while read -r id; do grep -qx "$((id))" <<< "$own" && echo "$((id))"; done | head -1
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
wait_for 3000 ring_on changelog tab || fail "Tab did not move the focus to SHOW CHANGELOG"
main_ring "$png" && fail "the main button keeps its ring after Tab"

press shift+Tab
wait_for 3000 ring_on main shifttab || fail "Shift+Tab did not move the focus back to the main button"

press space
wait_text 'firmware update' 5 || fail "Space on START did not lead to the preparation step"
button_text "$workdir/text.png" | grep -q 'NEXT' || fail "the preparation step has no NEXT button"
main_ring "$workdir/text.png" || fail "NEXT lost the keyboard focus"

# The changelog by keys, while nothing runs: Tab to it, Enter opens it with the keyboard.
press Tab
press Return
cl=$(wait_window '^Changelog$' 5) || fail "Enter on SHOW CHANGELOG opened no changelog"
wait_for 3000 focus_on "$cl" || fail "the new changelog does not have the keyboard"
press Escape
wait_windows '^Changelog$' 0 3 || fail "Escape did not close the changelog"
wait_for 3000 focus_on "$main_win" || fail "the keyboard did not come back to the main window"

# A second SHOW CHANGELOG while it is open: a click beside the changelog gives the main window
# the keyboard (on its first button), Tab and Enter must hand it to the open changelog.
press Return
cl=$(wait_window '^Changelog$' 5) || fail "Enter on SHOW CHANGELOG did not reopen the changelog"
wait_for 3000 focus_on "$cl" || fail "the reopened changelog does not have the keyboard"
click "$main_win" 20 200
wait_for 3000 focus_on "$main_win" || fail "a click did not give the main window the keyboard"
# The open changelog covers the button's ring; the keys reach the program in order.
press Tab
press Return
wait_for 3000 focus_on "$cl" || fail "a second SHOW CHANGELOG did not give the open changelog the keyboard"
[ "$(count_windows '^Changelog$')" -eq 1 ] || fail "a second SHOW CHANGELOG gave $(count_windows '^Changelog$') changelog windows"
changelog_on_top() { [ "$(topmost_own_window)" = "$cl" ]; }
wait_for 3000 changelog_on_top || fail "a second SHOW CHANGELOG did not bring the changelog to the front"
press Escape
wait_windows '^Changelog$' 0 3 || fail "Escape did not close the changelog at once"

# Back on the main button, and the update by Enter.
press shift+Tab
wait_for 3000 ring_on main back || fail "Shift+Tab did not bring the focus back to NEXT"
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
