#!/bin/bash
# Runs the console examples of docs/errors.md: each "$ command" line of a
# console block is run in a scratch folder holding the files the examples
# name, and its standard output and error together must be the lines that
# follow it.
#
# Usage: docs_errors.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"

doc="$(dirname "${BASH_SOURCE[0]}")/../../docs/errors.md"
[ -f "$doc" ] || { echo "FAIL: no $doc"; exit 1; }
doc=$(cd "$(dirname "$doc")" && pwd)/$(basename "$doc")

mkdir -p "$work/ex/adir.QTD" "$work/ex/runs"
cd "$work/ex" || exit 1
printf 'notes' >notes.txt
cp "$TESTDATA_DIR/inputs/format0.QTX" runs/A.QTX
cp "$TESTDATA_DIR/inputs/plain.QTD" runs/b.QTD
chmod -R u+w .

examples=0
command=""
expected=""
check() {
    [ -n "$command" ] || return
    examples=$((examples + 1))
    got=$(PATH="$BIN_DIR:$PATH" sh -c "$command" </dev/null 2>&1)
    expect_eq "$got" "${expected%$'\n'}" "example \"$command\""
}
in_block=0
while IFS= read -r line; do
    if [ "$in_block" -eq 0 ]; then
        [ "$line" == '```console' ] && in_block=1
        continue
    fi
    if [ "$line" == '```' ]; then
        check
        command=""
        in_block=0
    elif [ "${line:0:2}" == '$ ' ]; then
        check
        command=${line:2}
        expected=""
    else
        expected+="$line"$'\n'
    fi
done <"$doc"
[ "$examples" -ge 4 ] || fail "only $examples examples found in $doc"

finish "$examples examples of docs/errors.md checked"
