#!/usr/bin/env bash
# The updater as built for users (the system's hidapi) on a ZEL emulated behind a Linux hidraw
# node (umockdev), clicked as a person would: START, NEXT, the update to "up-to-date", CLOSE,
# and then the frames the device received checked against the image. With "unplug" the device
# vanishes in the middle of programming, and the window must end the attempt without success.
# With "no_access" the node is closed to the user (no udev rule): step 8 must say so, with RETRY,
# and nothing may be written.
# Usage: hidraw_update.sh APP XCLOSE IMAGE [unplug|no_access]   (runs on an X server of its own)
set -u
here=$(cd "$(dirname "$0")" && pwd)
mode=${4:-update}

# First pass: the X server and the emulated device, which runs this script again under its
# testbed, on that server.
if [ -z "${QHZEL_HIDRAW_TESTBED:-}" ]; then
    source "$here/../../tools/private-x-server.sh" || exit 1
    export QHZEL_X_OWN=$DISPLAY
    dir=$(mktemp -d)
    trap 'rm -rf "$dir"; stop_private_x_server' EXIT
    options=(--log "$dir/reports.log" --flash "$dir/flash")
    [ "$mode" = unplug ] && options+=(--unplug-after 300)
    [ "$mode" = no_access ] && options+=(--no-access)
    # shellcheck disable=SC2086
    /usr/bin/python3 "$here/../hidraw/zel_hidraw_device.py" ${QHZEL_HIDRAW_FAULT:-} "${options[@]}" -- "$0" "$@" || exit 1
    if [ "$mode" = no_access ]; then
        grep -q '^W ' "$dir/reports.log" && { echo "FAIL: the node was written to"; exit 1; }
        echo "$mode passed"
        exit 0
    fi
    check=("$dir/reports.log" "$3" --flash "$dir/flash.0")
    [ "$mode" = unplug ] && check=("$dir/reports.log" "$3" --unplugged)
    /usr/bin/python3 "$here/../hidraw/check_frames.py" "${check[@]}" || { echo "FAIL: the frames the device received"; exit 1; }
    echo "$mode passed"
    exit 0
fi

source "$here/lib.sh"
app=$1

if [ "$mode" = no_access ] && [ "$(id -u)" -eq 0 ]; then
    # The node is root's alone: the window runs as another user, from a copy that user can
    # reach wherever the build lies (a home folder is closed to others).
    chmod 755 "$workdir"
    cp "$1" "$workdir/updater"
    printf '#!/bin/sh\nexec setpriv --reuid=nobody --regid=nogroup --clear-groups -- env HOME=/tmp "%s"\n' \
        "$workdir/updater" > "$workdir/as-nobody"
    chmod 755 "$workdir/as-nobody"
    app=$workdir/as-nobody
fi

start_app "$app" "$2"

click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "START did not lead to the preparation step"
click "$main_win" 300 373
wait_text 'Connecting|Checking|Erasing|Programming' 5 || fail "NEXT did not start the update"

if [ "$mode" = no_access ]; then
    # Found but not opened: what fixes it, not the buttons to press on the ZEL.
    wait_text 'may not open' 10 || fail "step 8 does not say that this user may not open the ZEL"
    text=$(status_text "$workdir/text.png" | tr -s '\n' ' ')
    echo "$text" | grep -q -i 'udev' || fail "the text names no udev rule: $text"
    echo "$text" | grep -q -i 'ON/STBY' && fail "the text asks for the ZEL's buttons: $text"
    button_text "$workdir/text.png" | grep -q 'RETRY' || fail "step 8 offers no RETRY"
    echo "the window reads: $text"
    exit 0
fi

if [ "$mode" = unplug ]; then
    # The window keeps its text for any unanswered command, a lost device included.
    wait_text 'There was no response from device' 30 || fail "no failure shown after the unplug"
    status_text "$workdir/text.png" | grep -q -i 'up-to-date' && fail "success shown after the unplug"
    button_text "$workdir/text.png" | grep -q 'CLOSE' && fail "the step after the unplug offers CLOSE"
    echo "after the unplug the window reads: $(status_text "$workdir/text.png" | tr -s '\n' ' ')"
    exit 0
fi

wait_text 'up-to-date' 60 || fail "the update did not reach the success step"
button_text "$workdir/text.png" | grep -q 'CLOSE' || fail "the success step has no CLOSE button"
click "$main_win" 300 373
wait_exit "$app_pid" 10 || fail "CLOSE did not end the program"
app_pid=""
[ "$exit_code" -eq 0 ] || fail "CLOSE ended the program with exit code $exit_code"
