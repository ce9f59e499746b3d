#!/usr/bin/env bash
# The window at a desktop scale of 2, on its own X server set up as a desktop does it: a work
# area on the root window and an XSETTINGS manager announcing Gdk/WindowScalingFactor 2. The
# window is 1200 x 800 pixels and shows the background picture at its full resolution.
# Usage: scale2.sh APP XCLOSE BACKGROUND-PNG
set -u
here=$(cd "$(dirname "$0")" && pwd)

source "$here/scaled_desktop.sh" 2

"$2" intern || fail "cannot create the window manager atoms"
"$1" > "$workdir/app.log" 2>&1 &
app_pid=$!
main_win=$(wait_window '^QH ZEL Updater$' 10) || fail "no window titled 'QH ZEL Updater'"
wait_for 5000 has_geometry "$main_win" 1200x800
size=$(xdotool getwindowgeometry "$main_win" | sed -n 's/.*Geometry: //p')
[ "$size" = "1200x800" ] || fail "the window is $size, not 1200x800"
sleep 1
png=$(shot "$main_win" scale2)

# A strip left of the status box, where nothing but the picture is drawn: it must match the
# picture's own pixels, and not the half-size picture enlarged again (what a window drawn at
# 600 x 400 and stretched would show).
crop=80x540+0+260
convert "$png" -crop $crop +repage "$workdir/shown.png"
convert "$3" -crop $crop +repage "$workdir/full.png"
convert "$3" -resize 600x400 -resize 1200x800 -crop $crop +repage "$workdir/stretched.png"
full=$(compare -metric RMSE "$workdir/shown.png" "$workdir/full.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
stretched=$(compare -metric RMSE "$workdir/shown.png" "$workdir/stretched.png" null: 2>&1 | sed -n 's/.*(\(.*\))/\1/p')
echo "difference to the full picture: $full, to the stretched half-size picture: $stretched"
awk -v f="$full" 'BEGIN { exit !(f < 0.002) }' || fail "the background is not drawn from the picture at full resolution"
awk -v f="$full" -v s="$stretched" 'BEGIN { exit !(s > 4 * f && s > 0.005) }' || fail "the check cannot tell full from half resolution here"
echo "scale 2 passed"
