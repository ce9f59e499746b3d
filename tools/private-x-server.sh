# Sourced by the test scripts: starts a private Xvfb (screen QHZEL_X_SCREEN, 1280x1024x24 unless
# set), exports DISPLAY, stops the server on exit. A script that sets its own EXIT trap kills
# $xvfb there. -noreset keeps the atoms interned below alive between clients.
displayfile=$(mktemp)
Xvfb -displayfd 3 -noreset -screen 0 "${QHZEL_X_SCREEN:-1280x1024x24}" -nolisten tcp 3>"$displayfile" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
for _ in $(seq 1 50); do [ -s "$displayfile" ] && break; sleep 0.1; done
export DISPLAY=":$(head -1 "$displayfile")"
rm -f "$displayfile"

# A bare X server lacks the window-manager atoms that JUCE only looks up (never creates); a
# desktop always has them. Intern each once, as the value of a property of the root window.
for atom in WM_PROTOCOLS WM_DELETE_WINDOW WM_TAKE_FOCUS WM_CHANGE_STATE WM_STATE _NET_WM_PING \
            _NET_WM_WINDOW_TYPE _NET_WM_WINDOW_TYPE_NORMAL _NET_WM_STATE _NET_WM_STATE_HIDDEN \
            _NET_WM_STATE_ABOVE _NET_WM_STATE_FULLSCREEN _NET_FRAME_EXTENTS _MOTIF_WM_HINTS \
            _NET_WM_ALLOWED_ACTIONS; do
    xprop -root -f QHZEL_TEST_ATOM 32a -set QHZEL_TEST_ATOM "$atom"
done
