#!/bin/bash
# qtx2mat takes folders as the window does (the recordings directly in them,
# sorted by name), and prints each file's boxes and cause with its own line,
# each failure once.
#
# Usage: qtx2mat_folders.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

mkdir -p "$work/in/runs/deeper" "$work/in/empty"
cd "$work/in" || exit 1
cp "$TESTDATA_DIR/inputs/plain.QTD" runs/b.QTD
cp "$TESTDATA_DIR/inputs/format0.QTX" runs/A.qtx
cp "$TESTDATA_DIR/inputs/plain.QTD" runs/deeper/c.QTD
printf 'notes' >runs/notes.txt
chmod -R u+w .

# A folder: its recordings in name order, not those of its subfolders; an
# empty folder is a row of its own that says what it is.
run runs empty
expect_eq "$status" 1 "folder: exit status"
expect_eq "$out" $'runs/A.qtx: exported\nruns/b.QTD: exported\nempty: Processing error' "folder: stdout"
expect_eq "$err" "qtx2mat: empty: Is a directory" "folder: stderr"
cmp -s runs/A.MAT "$TESTDATA_DIR/expected/qtx_format0.MAT" || fail "folder: runs/A.MAT"
cmp -s runs/b.MAT "$TESTDATA_DIR/expected/plain_qtd.MAT" || fail "folder: runs/b.MAT"
[ ! -e runs/deeper/c.MAT ] || fail "folder: a subfolder was exported"

# The lines of a file come together, also where its MAT-file waits for the
# files before it to be put in place: its boxes, then its cause, right after
# its result line.
head -c 26700 runs/b.QTD >cut.QTD
run_program sh -c '"$0" --data "$@" 2>&1' "$PROGRAM" runs/b.QTD cut.QTD runs/A.qtx
expect_eq "$out" $'runs/b.QTD: exported\ncut.QTD: Processing error\nqtx2mat: cut.QTD: Time Series File: Unexpected end of file.\nqtx2mat: cut.QTD: MAT-file not written: the samples end at frame 57 of 60\nqtx2mat: cut.QTD: the samples could not be exported\nruns/A.qtx: exported' \
    "row lines: together"

# A recording that another program only reads is exported; a failure is said
# once, in the system's words.
exec 9<runs/b.QTD
flock -s 9
run runs/b.QTD nothere.QTD runs/notes.txt
exec 9<&-
expect_eq "$out" $'runs/b.QTD: exported\nnothere.QTD: Processing error\nruns/notes.txt: Processing error' \
    "shared: stdout"
expect_eq "$err" $'qtx2mat: nothere.QTD: No such file or directory\nqtx2mat: runs/notes.txt: unknown extension' \
    "shared: stderr"

finish "folders, row lines and shared reads checked"
