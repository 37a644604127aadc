#!/bin/bash
# qtx2mat exports a recording whose header contradicts itself as before, and
# says on standard error what the header contradicts.
#
# Usage: qtx2mat_header_warnings.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

cd "$work" || exit 1
cp "$TESTDATA_DIR/inputs/format1.QTX" x.QTD
cp "$TESTDATA_DIR/inputs/plain.QTD" .
chmod u+w ./*
run x.QTD plain.QTD
expect_eq "$status" 0 "exit status"
expect_eq "$out" $'x.QTD: exported\nplain.QTD: exported' "stdout"
expect_eq "$err" \
    "qtx2mat: x.QTD: warning: the header is a QTX header, read as QTD (sample rate and sample format as QTD)" "stderr"
[ -f x.MAT ] || fail "no x.MAT"
cmp -s plain.MAT "$TESTDATA_DIR/expected/plain_qtd.MAT" || fail "plain.MAT differs from the expected one"

finish "a contradicting header is exported with a warning"
