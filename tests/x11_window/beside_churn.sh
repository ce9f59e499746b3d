#!/usr/bin/env bash
# The GUI tests beside another X client at its busiest: xchurn creates, focuses and destroys
# windows as fast as it can on the display the gtest windows share (the window scripts run on
# servers of their own). Passes when ctest does and xchurn kept going throughout.
# Usage: beside_churn.sh BUILD-DIR [CTEST-ARGS...]
#   default CTEST-ARGS: -R 'window\.|Accessibility|WizardTest|XErrors' -j 2 --output-on-failure
set -u
build=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- -R 'window\.|Accessibility|WizardTest|XErrors' -j 2 --output-on-failure
source "$(dirname "$0")/../../tools/private-x-server.sh" || exit 1

churn_out=$(mktemp)
"$build/tests/xchurn" > "$churn_out" 2>&1 &
churn=$!
trap 'kill $churn 2>/dev/null; rm -f "$churn_out"; stop_private_x_server' EXIT

(cd "$build" && ctest "$@")
status=$?

kill -0 $churn 2>/dev/null || { echo "FAIL: xchurn stopped during the run: $(cat "$churn_out")"; exit 1; }
kill $churn
wait $churn
cat "$churn_out"
exit $status
