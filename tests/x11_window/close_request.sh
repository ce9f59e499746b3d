#!/usr/bin/env bash
# A real window of the updater: it appears titled "QH ZEL Updater" with a 600 x 400 client area,
# and a close request from the window system ends the process with exit code 0.
# Usage: close_request.sh APP XCLOSE   (DISPLAY must name a running X server)
set -u
app=$1
xclose=$2

"$xclose" intern || exit 1

"$app" &
pid=$!
trap 'kill $pid 2>/dev/null' EXIT

win=""
for _ in $(seq 1 100); do
    win=$(xdotool search --name '^QH ZEL Updater$' 2>/dev/null | head -1)
    [ -n "$win" ] && break
    sleep 0.1
done
[ -n "$win" ] || { echo "no window titled 'QH ZEL Updater'"; exit 1; }

# The window can be found before it has been given its size.
for _ in $(seq 1 50); do
    geometry=$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')
    [ "$geometry" = "600x400" ] && break
    sleep 0.1
done
[ "$geometry" = "600x400" ] || { echo "client area is $geometry, expected 600x400"; exit 1; }

sleep 0.5
"$xclose" "$win" || exit 1

for _ in $(seq 1 100); do
    if ! kill -0 $pid 2>/dev/null; then
        wait $pid
        code=$?
        trap - EXIT
        [ $code -eq 0 ] || { echo "exit code $code"; exit 1; }
        echo "window closed, exit code 0"
        exit 0
    fi
    sleep 0.1
done

echo "process still running after the close request"
exit 1
