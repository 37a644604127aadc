#!/bin/bash
# Starts the window on a virtual X display and checks that it stays up.
#
# Usage: gui_smoke.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

BIN_DIR=${1:?BIN_DIR}
PROGRAM="$BIN_DIR/qtx2mat-gui"
UP_SECONDS=2

if [ ! -x "$PROGRAM" ]; then
    echo "qtx2mat-gui has not been built: skipped"
    exit 77
fi
if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v timeout >/dev/null 2>&1; then
    echo "xvfb-run or timeout is missing: skipped"
    exit 77
fi
if ! xvfb-run -a true >/dev/null 2>&1; then
    echo "no virtual X server can be started here: skipped"
    exit 77
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT

# timeout ends the program after UP_SECONDS and exits 124: the only good end.
# Anything else means the window went away (or never came up) by itself.
QT_QPA_PLATFORM=xcb xvfb-run -a timeout -s TERM "$UP_SECONDS" "$PROGRAM" >"$log" 2>&1
status=$?
if [ "$status" -ne 124 ]; then
    echo "FAIL: qtx2mat-gui ended with status $status within ${UP_SECONDS}s"
    cat "$log"
    exit 1
fi
echo "qtx2mat-gui stayed up for ${UP_SECONDS}s"
