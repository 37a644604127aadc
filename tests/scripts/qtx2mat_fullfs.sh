#!/bin/bash
# qtx2mat on a full file system (a small tmpfs, so root only): each file fails
# with "No space left on device" as its cause, the exit status is 1, the old
# MAT-files are intact and no temporary file is left.
#
# Usage: qtx2mat_fullfs.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null || ! unshare -m true 2>/dev/null; then
    echo "mounting a small tmpfs needs root: skipped"
    exit 77
fi

mkdir "$work/fs"

# In a mount namespace of its own, so that the tmpfs goes with the check, also
# when the check is killed.
export PROGRAM TESTDATA_DIR work
unshare -m --propagation private bash -s <<'INNER'
set -u
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mount -t tmpfs -o size=256k tmpfs "$work/fs" || { echo "FAIL: cannot mount a tmpfs"; exit 1; }
cd "$work/fs" || exit 1
cp "$TESTDATA_DIR/inputs/plain.QTD" "$TESTDATA_DIR/inputs/format0.QTX" .
printf 'old MAT-file\n' >plain.MAT
dd if=/dev/zero of=filler bs=4096 2>/dev/null
[ "$(df --output=avail . | tail -1)" -eq 0 ] || fail "the tmpfs is not full"

"$PROGRAM" plain.QTD format0.QTX </dev/null >"$work/out" 2>"$work/err"
status=$?
[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
[ "$(cat "$work/out")" == $'plain.QTD: Processing error\nformat0.QTX: Processing error' ] ||
    fail "stdout: $(cat "$work/out")"
[ "$(cat "$work/err")" == $'qtx2mat: plain.QTD: cannot write the MAT-file: No space left on device\nqtx2mat: format0.QTX: cannot write the MAT-file: No space left on device' ] ||
    fail "stderr: $(cat "$work/err")"
[ "$(cat plain.MAT)" == "old MAT-file" ] || fail "the old MAT-file changed"
[ ! -e format0.MAT ] || fail "format0.MAT was created"
[ -z "$(ls -A | grep '^\.~qtx')" ] || fail "temporary files left: $(ls -A | grep '^\.~qtx')"

# Room again: the same run exports.
rm filler
"$PROGRAM" -q plain.QTD format0.QTX </dev/null || fail "no export after space was freed"
cmp -s plain.MAT "$TESTDATA_DIR/expected/plain_qtd.MAT" || fail "plain.MAT not exported after space was freed"
cd / && umount "$work/fs"
exit $((failures > 0))
INNER
status=$?
[ "$status" -eq 0 ] && echo "full file system: causes given, old MAT-files kept, no temporary files"
exit "$status"
