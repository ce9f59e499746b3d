# shellcheck shell=bash
# Sourced by the test scripts: starts a private Xvfb (screen QHZEL_X_SCREEN, 1280x1024x24 unless
# set), exports DISPLAY, stops the server on exit. A script that sets its own EXIT trap calls
# stop_private_x_server there. -noreset keeps the atoms interned below alive between clients.
# Returns 1, with what Xvfb said, when no display came up within QHZEL_X_WAIT_MS (10000).
displayfile=$(mktemp)
xvfb_log=$(mktemp --suffix=.xvfb.log)
Xvfb -displayfd 3 -noreset -screen 0 "${QHZEL_X_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$displayfile" >"$xvfb_log" 2>&1 &
xvfb=$!

stop_private_x_server() {
    [ -n "${x_churn:-}" ] && kill "$x_churn" 2>/dev/null
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null
    rm -f "${xvfb_log:-}"
}
trap stop_private_x_server EXIT

# Xvfb writes the display number once it accepts clients; it may also die first.
xvfb_deadline=$(($(date +%s%3N) + ${QHZEL_X_WAIT_MS:-10000}))
while [ ! -s "$displayfile" ] && kill -0 "$xvfb" 2>/dev/null && [ "$(date +%s%3N)" -lt "$xvfb_deadline" ]; do
    sleep 0.02
done

if [ ! -s "$displayfile" ]; then
    echo "private-x-server: Xvfb brought up no display within ${QHZEL_X_WAIT_MS:-10000} ms; it said:" >&2
    sed 's/^/    /' "$xvfb_log" >&2
    rm -f "$displayfile"
    stop_private_x_server
    return 1
fi

DISPLAY=":$(head -1 "$displayfile")"
export DISPLAY
rm -f "$displayfile"

# A bare X server lacks the window-manager atoms that JUCE only looks up (never creates); a
# desktop always has them. Intern each once, as the value of a property of the root window.
for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN \
            _NET_WM_STATE_ABOVE _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _MOTIF_WM_HINTS \
            _NET_WM_ALLOWED_ACTIONS; do
    xprop -root -f QHZEL_TEST_ATOM 32a -set QHZEL_TEST_ATOM "$atom"
done

# QHZEL_X_CHURN names a client to run beside the tests for the server's whole life, such as
# tests/x11_window/xchurn (another program at its busiest).
x_churn=""
if [ -n "${QHZEL_X_CHURN:-}" ]; then
    "$QHZEL_X_CHURN" > /dev/null 2>&1 &
    x_churn=$!
fi
