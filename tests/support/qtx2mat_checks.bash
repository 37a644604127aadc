# shellcheck shell=bash
# Shared by the script checks of qtx2mat (sourced, not run), called as
# NAME.sh BIN_DIR TESTDATA_DIR: sets PROGRAM and TESTDATA_DIR, skips (exit 77)
# without the shared recordings, fails without the program, and gives a
# scratch folder $work (removed at the end) and the helpers below.
set -u

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
PROGRAM="$BIN_DIR/qtx2mat"

if [ ! -f "$TESTDATA_DIR/inputs/plain.QTD" ]; then
    echo "no test recordings in $TESTDATA_DIR: skipped"
    exit 77
fi
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM has not been built"; exit 1; }

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT

# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/cli_checks.sh"

# run ARGS...: the program with stdin from /dev/null; sets status, out, err.
run() { run_program "$PROGRAM" "$@"; }
expect_eq() { [ "$1" == "$2" ] || fail "$3: got [$1], expected [$2]"; }
