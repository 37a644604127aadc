#!/bin/bash
# qtx2mat names the cause of every failed file on standard error, warns when two
# recordings write one MAT-file, escapes control characters in the paths it
# prints, and exports recordings whose names have 246 to 255 bytes.
#
# Usage: qtx2mat_causes.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

mkdir "$work/in"
cd "$work/in" || exit 1
cp "$TESTDATA_DIR/inputs/plain.QTD" "$TESTDATA_DIR/inputs/format0.QTX" .
chmod u+w ./*

# Causes: the recording missing or a folder, the MAT-file read-only.
mkdir adir.QTD
cp plain.QTD ro.QTD
printf 'old' >ro.MAT
chmod 444 ro.MAT
run missing.QTD adir.QTD ro.QTD plain.QTD
expect_eq "$status" 1 "causes: exit status"
expect_eq "$out" $'missing.QTD: Processing error\nadir.QTD: Processing error\nro.QTD: Processing error\nplain.QTD: exported' \
    "causes: stdout"
expect_eq "$err" $'qtx2mat: missing.QTD: No such file or directory\nqtx2mat: adir.QTD: Is a directory\nqtx2mat: ro.QTD: MAT-file is read-only' \
    "causes: stderr"
expect_eq "$(cat ro.MAT)" "old" "causes: read-only MAT-file"

# Two recordings, one MAT-file: both exported, the second with a warning.
cp plain.QTD run1.QTD
cp format0.QTX run1.QTX
run run1.QTD run1.QTX
expect_eq "$status" 0 "one MAT-file: exit status"
expect_eq "$out" $'run1.QTD: exported\nrun1.QTX: exported' "one MAT-file: stdout"
expect_eq "$err" "qtx2mat: run1.QTX: warning: overwrites run1.MAT, exported from run1.QTD earlier in this run" \
    "one MAT-file: warning"
cmp -s run1.MAT "$TESTDATA_DIR/expected/qtx_format0.MAT" || fail "one MAT-file: the second export is not in place"

# A name that would forge a result line stays on its line, escaped; so does
# its cause.
forged=$'a.QTD: exported\nb\e[2J.QTD'
cp plain.QTD "$forged"
touch $'x\ty.txt'
run "$forged" $'x\ty.txt'
expect_eq "$out" $'a.QTD: exported\\nb\\e[2J.QTD: exported\nx\\ty.txt: Processing error' "escaped: stdout"
expect_eq "$err" $'qtx2mat: x\\ty.txt: unknown extension' \
    "escaped: stderr"
[ -f $'a.QTD: exported\nb\e[2J.MAT' ] || fail "escaped: the MAT-file of the odd name is missing"

# Names of 246 and 255 bytes export like any other.
for n in 246 255; do
    name=$(printf 'n%.0s' $(seq 1 $((n - 4)))).QTD
    cp plain.QTD "$name"
    run "$name"
    expect_eq "$status" 0 "name of $n bytes: exit status ($err)"
    cmp -s "${name%.QTD}.MAT" "$TESTDATA_DIR/expected/plain_qtd.MAT" || fail "name of $n bytes: MAT-file"
done
[ -z "$(ls -A | grep '^\.~qtx')" ] || fail "temporary files left"

# Samples asked for but cut short: the export says where they end, and the
# cause is about the samples, not the header.
head -c 26700 plain.QTD >cut.QTD
run --data cut.QTD
expect_eq "$status" 1 "cut samples: exit status"
expect_eq "$err" $'qtx2mat: cut.QTD: Time Series File: Unexpected end of file.\nqtx2mat: cut.QTD: MAT-file not written: the samples end at frame 57 of 60\nqtx2mat: cut.QTD: the samples could not be exported' \
    "cut samples: stderr"
[ ! -e cut.MAT ] || fail "cut samples: a MAT-file was written"

finish "causes, warnings, escaped paths and long names checked"
