# Helpers for driving the updater's real windows with xdotool, sourced by the window tests.
# Expects DISPLAY to name an X server started with -noreset.

workdir=$(mktemp -d)
app_pid=""
source "$(dirname "${BASH_SOURCE[0]}")/../screen.sh"

cleanup() {
    [ -n "$app_pid" ] && { kill "$app_pid"; wait "$app_pid"; } 2>/dev/null
    rm -rf "$workdir"
}
trap cleanup EXIT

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
    # The window can be found before it has its size, and painted only after that.
    local i
    for i in $(seq 1 50); do
        xdotool getwindowgeometry "$main_win" | grep -q 'Geometry: 600x400' && break
        sleep 0.1
    done
    sleep 0.5
}

# wait_window NAME-REGEX SECONDS: prints the id of a window of this process with that name.
wait_window() {
    local id i
    for i in $(seq 1 $(($2 * 10))); do
        id=$(xdotool search --all --pid "$app_pid" --name "$1" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.1
    done
    return 1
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
    local end=$((SECONDS + $2)) png
    while [ $SECONDS -lt $end ]; do
        png=$(shot "$main_win" text) && status_text "$png" | grep -E -i -q "$1" && return 0
        sleep 0.2
    done
    return 1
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
