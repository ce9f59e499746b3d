# shellcheck shell=bash
# Sourced: a private X server set up as a desktop at scale $1 does it, with the window helpers
# (lib.sh): a 2560 x 1600 screen, a work area on the root window and an XSETTINGS manager
# announcing Gdk/WindowScalingFactor. Everything it starts stops on exit.
# Used by tests/x11_window/scale2.sh and tools/bench/window_pixels.sh.
QHZEL_X_SCREEN=2560x1600x24 source "$(dirname "${BASH_SOURCE[0]}")/../../tools/private-x-server.sh" || exit 1
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
settingsd=""
trap '[ -n "$settingsd" ] && kill $settingsd; cleanup' EXIT

xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA "0, 0, 2560, 1600"
echo "Gdk/WindowScalingFactor $1" > "$workdir/xsettingsd.conf"
xsettingsd -c "$workdir/xsettingsd.conf" 2>/dev/null &
settingsd=$!
sleep 0.5
