#!/bin/bash
# The command line of qtx2mat: options, output lines, exit status, boxes on
# standard error, standard input left alone, progress only on a terminal.
#
# Usage: qtx2mat_cli.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

cd "$work" || exit 1
for f in plain.QTD format0.QTX short.QTD; do
    cp "$TESTDATA_DIR/inputs/$f" . && chmod u+w "$f"
done

expect_status() { [ "$status" -eq "$1" ] || fail "$2: exit status $status, expected $1"; }

# No file: the run's box, then a hint to --help (not the whole help); a usage error.
run
expect_status 2 "no file"
expect_eq "$out" "" "no file: stdout"
expect_eq "$err" $'qtx2mat: File list is empty!\nTry \'qtx2mat --help\' for more information.' "no file: stderr"

run -q
expect_status 2 "only -q"

run --help
expect_status 0 "--help"
case "$out" in "Usage: qtx2mat "*) ;; *) fail "--help: usage not on stdout" ;; esac
expect_eq "$err" "" "--help: stderr"

run --version
expect_status 0 "--version"
expect_eq "$out" "qtx2mat 1.0.0" "--version"

run -x plain.QTD
expect_status 2 "unknown option"
expect_eq "$out" "" "unknown option: stdout"
expect_eq "$err" $'qtx2mat: unknown option \'-x\'\nTry \'qtx2mat --help\' for more information.' "unknown option: stderr"
[ ! -e plain.MAT ] || fail "unknown option: a file was exported"

# Lines in argument order, paths exactly as given; exit 0 only when all exported.
run ./plain.QTD format0.QTX plain.QTD
expect_status 0 "all exported"
expect_eq "$out" $'./plain.QTD: exported\nformat0.QTX: exported\nplain.QTD: exported' "all exported: lines"
expect_eq "$err" "" "all exported: stderr"
[ -f plain.MAT ] && [ -f format0.MAT ] || fail "all exported: MAT-files missing"

# Failures: the cause of each failed file, one line with the program's and the
# file's prefix (the boxes that say the same are left out); exit 1.
run nothere.QTD notes.txt short.QTD
expect_status 1 "failures"
expect_eq "$out" $'nothere.QTD: Processing error\nnotes.txt: Processing error\nshort.QTD: Processing error' \
    "failures: lines"
expect_eq "$err" $'qtx2mat: nothere.QTD: No such file or directory\nqtx2mat: notes.txt: unknown extension\nqtx2mat: short.QTD: header too short' \
    "failures: causes"
[ ! -e nothere.MAT ] && [ ! -e notes.MAT ] && [ ! -e short.MAT ] || fail "failures: a MAT-file was written"

# -q: nothing on stdout, same status; options may follow the files.
run plain.QTD short.QTD -q --yes
expect_status 1 "quiet"
expect_eq "$out" "" "quiet: stdout"
run --quiet format0.QTX
expect_status 0 "--quiet"
expect_eq "$out" "" "--quiet: stdout"

# After "--" everything is a file, also what looks like an option.
run -- -q
expect_status 1 "after --"
expect_eq "$out" "-q: Processing error" "after --"

# Standard input is never read: an open pipe that never ends must not hold it up.
mkfifo "$work/fifo"
exec 3<>"$work/fifo"
timeout 20 "$PROGRAM" short.QTD <&3 >"$work/out" 2>"$work/err"
status=$?
exec 3>&-
expect_status 1 "stdin held open"

# Progress: not in a pipe (above stderr had none); on a terminal, rewritten in place.
if command -v script >/dev/null 2>&1; then
    script -qec "'$PROGRAM' plain.QTD format0.QTX" /dev/null </dev/null >"$work/tty" 2>&1
    grep -q $'\rexporting\\.\\.\\.' "$work/tty" || fail "terminal: no 'exporting...' progress"
    grep -q $'\rFile 2 of 2 exported' "$work/tty" || fail "terminal: no final progress"
    grep -q 'plain.QTD: exported' "$work/tty" || fail "terminal: result line missing"
else
    echo "script(1) is missing: terminal progress not checked"
fi

finish "all command-line checks passed"
