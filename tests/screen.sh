# shellcheck shell=bash disable=SC2154 # $workdir is the sourcing script's
# Helpers for reading and clicking the updater's real window on an X server, shared by the Linux
# window tests (tests/x11_window) and the Wine run of the Windows build (tests/windows_exe).
# Sourced; expects $workdir to name a scratch folder and DISPLAY an X server.

# click WINDOW X Y: a person's click at client coordinates; the pause lets the button see the
# mouse arrive before the press, then the mouse leaves so nothing stays highlighted.
click() {
    xdotool mousemove --window "$1" "$2" "$3"
    sleep 0.2
    xdotool click 1
    sleep 0.2
    xdotool mousemove 0 0
}

# shot WINDOW NAME: takes the window's picture, prints its file name.
shot() {
    import -window "$1" "$workdir/$2.png" 2>/dev/null || return 1
    echo "$workdir/$2.png"
}

# status_text PNG: OCR of the status box (white text on dark, so inverted and enlarged).
status_text() {
    convert "$1" -crop 500x225+50+150 +repage -negate -resize 200% "$workdir/ocr.png" &&
        tesseract "$workdir/ocr.png" - 2>/dev/null
}

# button_text PNG: OCR of the main button (START/NEXT/RETRY/CLOSE), empty while it is hidden.
button_text() {
    convert "$1" -crop 150x30+225+358 +repage -negate -resize 300% "$workdir/ocr.png" &&
        tesseract "$workdir/ocr.png" - --psm 7 2>/dev/null
}

# wait_exit PID SECONDS: waits for the program to end and sets $exit_code; returns 1 when it is
# still running after SECONDS.
# shellcheck disable=SC2034 # $exit_code is read by the caller
wait_exit() {
    local deadline=$(($(date +%s%3N) + $2 * 1000))
    while kill -0 "$1" 2>/dev/null && [ "$(date +%s%3N)" -lt "$deadline" ]; do
        sleep 0.05
    done
    kill -0 "$1" 2>/dev/null && return 1
    exit_code=0
    wait "$1" || exit_code=$?
}
