#!/usr/bin/env bash
# A real window of the updater: it appears titled "QH ZEL Updater" with a 600 x 400 client area,
# its WM_CLASS is the class the desktop entry names (so a dock puts it under the entry's icon),
# and a close request from the window system ends the process with exit code 0.
# Usage: close_request.sh APP XCLOSE   (runs on an X server of its own)
set -u
source "$(dirname "$0")/lib.sh"
xclose=$2

start_app "$1" "$xclose"

desktop=$(dirname "$0")/../../dist/linux/example.quorvenhall.ZelUpdater.desktop
entry_class=$(sed -n 's/^StartupWMClass=//p' "$desktop")
# WM_CLASS(STRING) = "instance", "class"
window_class=$(xprop -id "$main_win" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = ".*", "\(.*\)"$/\1/p')
[ -n "$window_class" ] && [ "$window_class" = "$entry_class" ] \
    || fail "the window's class is '$window_class', the desktop entry's StartupWMClass '$entry_class'"

# The request only reaches a window that has said it takes it.
takes_close() { xprop -id "$main_win" WM_PROTOCOLS 2>/dev/null | grep -q WM_DELETE_WINDOW; }
wait_for 5000 takes_close || fail "the window does not take WM_DELETE_WINDOW"
"$xclose" "$main_win" || fail "xclose failed"

wait_exit "$app_pid" 10 || fail "process still running after the close request"
app_pid=""
[ "$exit_code" -eq 0 ] || fail "exit code $exit_code"
echo "window closed, exit code 0"
