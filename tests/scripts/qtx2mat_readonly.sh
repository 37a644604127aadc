#!/bin/bash
# qtx2mat in a folder it may read but not write: each file fails with
# "Permission denied" as its cause, the exit status is 1, the old MAT-files
# are intact and no temporary file is left.  As root the program runs as the
# user nobody (root may write anywhere).
#
# Usage: qtx2mat_readonly.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

as_user=()
if [ "$(id -u)" -eq 0 ]; then
    if ! command -v setpriv >/dev/null || ! setpriv --reuid=65534 --regid=65534 --clear-groups "$PROGRAM" --version >/dev/null 2>&1; then
        echo "root cannot run the program as another user here: skipped"
        exit 77
    fi
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

chmod 755 "$work"
mkdir "$work/ro"
cd "$work/ro" || exit 1
cp "$TESTDATA_DIR/inputs/plain.QTD" "$TESTDATA_DIR/inputs/format0.QTX" .
chmod 644 plain.QTD format0.QTX
printf 'old MAT-file\n' >plain.MAT
chmod 644 plain.MAT
chmod 555 "$work/ro"

"${as_user[@]}" "$PROGRAM" plain.QTD format0.QTX </dev/null >"$work/out" 2>"$work/err"
status=$?
out=$(cat "$work/out") err=$(cat "$work/err")
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ "$out" == $'plain.QTD: Processing error\nformat0.QTX: Processing error' ] || fail "stdout: $out"
[ "$err" == $'qtx2mat: plain.QTD: cannot write the MAT-file: Permission denied\nqtx2mat: format0.QTX: cannot write the MAT-file: Permission denied' ] ||
    fail "stderr: $err"
[ "$(cat plain.MAT)" == "old MAT-file" ] || fail "the old MAT-file changed"
[ ! -e format0.MAT ] || fail "format0.MAT was created"
[ -z "$(ls -A | grep '^\.~qtx')" ] || fail "temporary files left"

finish "read-only folder: causes given, old MAT-file kept, no temporary files"
