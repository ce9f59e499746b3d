#!/usr/bin/env bash
# The updater as built for users (the system's hidapi) on a ZEL emulated behind a Linux hidraw
# node (umockdev), clicked as a person would: START, NEXT, the update to "up-to-date", CLOSE,
# and then the frames the device received checked against the image. With "unplug" the device
# vanishes in the middle of programming, and the window must end the attempt without success.
# Usage: hidraw_update.sh APP XCLOSE IMAGE [unplug]   (runs on an X server of its own)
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
    # shellcheck disable=SC2086
    /usr/bin/python3 "$here/../hidraw/zel_hidraw_device.py" ${QHZEL_HIDRAW_FAULT:-} "${options[@]}" -- "$0" "$@" || exit 1
    check=("$dir/reports.log" "$3" --flash "$dir/flash.0")
    [ "$mode" = unplug ] && check=("$dir/reports.log" "$3" --unplugged)
    /usr/bin/python3 "$here/../hidraw/check_frames.py" "${check[@]}" || { echo "FAIL: the frames the device received"; exit 1; }
    echo "$mode passed"
    exit 0
fi

source "$here/lib.sh"
start_app "$1" "$2"

click "$main_win" 300 373
wait_text 'firmware update' 5 || fail "START did not lead to the preparation step"
click "$main_win" 300 373
wait_text 'Connecting|Checking|Erasing|Programming' 5 || fail "NEXT did not start the update"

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
