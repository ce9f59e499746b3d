# shellcheck shell=bash
# Helpers for driving the updater's real windows with xdotool, sourced by the window tests.
# Each test runs on an X server of its own, started here unless the script started one already
# ($xvfb) or runs on one its caller started for it (QHZEL_X_OWN): no other program's windows
# take its focus, cover its window or answer its searches. Waits are for conditions, each with a
# deadline in milliseconds.

lib_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ -n "${xvfb:-}${QHZEL_X_OWN:-}" ] || source "$lib_dir/../../tools/private-x-server.sh" || exit 1
workdir=$(mktemp -d)
app_pid=""
source "$lib_dir/../screen.sh"

cleanup() {
    [ -n "$app_pid" ] && { kill "$app_pid"; wait "$app_pid"; } 2>/dev/null
    rm -rf "$workdir"
    if declare -F stop_private_x_server > /dev/null; then stop_private_x_server; fi
}
trap cleanup EXIT

now_ms() { date +%s%3N; }

# wait_for MILLISECONDS COMMAND...: runs COMMAND until it succeeds; returns 1 when it still
# fails after the deadline (it is always tried once more at the deadline).
wait_for() {
    local deadline=$(($(now_ms) + $1))
    shift
    while :; do
        "$@" && return 0
        [ "$(now_ms)" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}

# fail MESSAGE: reports, with what the status box and the main button read now, and stops.
fail() {
    local png
    echo "FAIL: $*"
    if [ -n "${main_win:-}" ] && png=$(shot "$main_win" failure); then
        echo "status box reads: $(status_text "$png" | tr -s '\n' ' ')"
        echo "main button reads: $(button_text "$png")"
        # Kept in the working directory for a look afterwards.
        cp "$png" "window-failure-$(basename "$0" .sh).png" && echo "picture: $PWD/window-failure-$(basename "$0" .sh).png"
    fi
    exit 1
}

# start_app APP XCLOSE: starts APP (ZEL_STANDIN taken from the caller) and sets $main_win.
start_app() {
    "$2" intern || fail "cannot create the window manager atoms"
    "$1" > "$workdir/app.log" 2>&1 &
    app_pid=$!
    main_win=$(wait_window '^QH ZEL Updater$' 10) || fail "no window titled 'QH ZEL Updater'"
    # The window can be found before it has its size, and painted only after that: its main
    # button is drawn last.
    wait_for 10000 has_geometry "$main_win" 600x400 || fail "the window did not get its 600x400 size"
    wait_for 10000 painted || fail "the window was not painted with its main button"
}

has_geometry() { xdotool getwindowgeometry "$1" 2>/dev/null | grep -q "Geometry: $2\$"; }

painted() {
    local png
    png=$(shot "$main_win" painted) && button_shown "$png"
}

# wait_window NAME-REGEX SECONDS: prints the id of a window of this process with that name.
wait_window() {
    local id deadline=$(($(now_ms) + $2 * 1000))
    while :; do
        id=$(xdotool search --all --pid "$app_pid" --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        [ "$(now_ms)" -ge "$deadline" ] && return 1
        sleep 0.05
    done
}

# wait_windows NAME-REGEX COUNT SECONDS: waits until this process has COUNT windows of that name.
wait_windows() {
    windows_are() { [ "$(count_windows "$1")" -eq "$2" ]; }
    wait_for $(($3 * 1000)) windows_are "$1" "$2"
}

count_windows() {
    xdotool search --all --pid "$app_pid" --name "$1" 2>/dev/null | wc -l
}

# button_shown PNG: the main button's face (0x333333) fills most of its place.
button_shown() {
    local n
    n=$(convert "$1" -crop 150x30+225+358 +repage -depth 8 txt:- | grep -c '#333333')
    [ "$n" -gt 2500 ]
}

# wait_text REGEX SECONDS: waits until the main window's status box reads REGEX (grep -E -i);
# the last picture taken stays in $workdir/text.png.
wait_text() {
    reads() {
        local png
        png=$(shot "$main_win" text) && status_text "$png" | grep -E -i -q "$1"
    }
    wait_for $(($2 * 1000)) reads "$1"
}

# bar_row PNG [Y]: one character per pixel across the inside of the progress bar's frame:
# F = fill/stripe grey 0x808080, E = empty 0x555555, . = anything else (text, edges).
# Row 283 runs above the percentage text.
bar_row() {
    convert "$1" -crop 471x1+62+${2:-283} +repage -depth 8 txt:- |
        awk 'NR > 1 { c = $3; printf "%s", (c == "#808080" ? "F" : c == "#555555" ? "E" : ".") } END { print "" }'
}

# Stripes: both greys alternate many times along the row.
is_striped() {
    [ "$(echo "$1" | tr -d '.' | sed -E 's/F+/F/g; s/E+/E/g' | wc -c)" -gt 8 ]
}

# Partly filled: grey from the left edge, then empty up to the right edge, one change only.
is_partly_filled() {
    echo "$1" | tr -d '.' | grep -E -q '^F{20,}E{20,}$'
}
