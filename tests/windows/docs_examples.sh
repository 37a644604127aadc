#!/bin/bash
# Runs the command-prompt example of docs/windows.md (its ```console block:
# "> " lines are commands, the lines below them their output) with the
# Windows qtx2mat under wine, in a folder holding the recordings it names.
#
# Usage: docs_examples.sh WINDOWS_BIN_DIR TESTDATA_DIR   (WINE: the wine64 to use)
set -u
BIN=$(cd "${1:?WINDOWS_BIN_DIR}" && pwd)
TESTDATA=$(cd "${2:?TESTDATA_DIR}" && pwd)
WINE=${WINE:-wine64}
PAGE="$(dirname "${BASH_SOURCE[0]}")/../../docs/windows.md"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/data"
for f in plain.QTD "Messung ü.QTD" data/run.QTD; do cp "$TESTDATA/inputs/plain.QTD" "$work/$f"; done
chmod -R u+w "$work"

# The block as lines, then each command with the output it must give.
mapfile -t lines < <(sed -n '/^```console$/,/^```$/p' "$PAGE" | sed '1d;$d')
[ "${#lines[@]}" -gt 0 ] || { echo "FAIL: no console example in $PAGE"; exit 1; }
failures=0 command="" expected=""
check() {
    [ -n "$command" ] || return
    local got
    # The example's words split as the command prompt does (quotes group,
    # backslashes are plain characters); qtx2mat.exe from the build.
    local words=${command#qtx2mat.exe }
    got=$(cd "$work" && eval "set -- ${words//\\/\\\\}" && "$WINE" "$BIN/qtx2mat.exe" "$@" 2>/dev/null)
    if [ "$got" != "$expected" ]; then
        echo "FAIL: $command: got [$got], expected [$expected]"
        failures=$((failures + 1))
    fi
}
for line in "${lines[@]}"; do
    if [[ "$line" == "> "* ]]; then
        check
        command=${line#> } expected=""
    else
        expected+="${expected:+$'\n'}$line"
    fi
done
check
[ "$failures" -eq 0 ] || exit 1
[ -f "$work/data/run.MAT" ] && cmp -s "$work/plain.MAT" "$TESTDATA/expected/plain_qtd.MAT" ||
    { echo "FAIL: the example's MAT-files"; exit 1; }
echo "the example of docs/windows.md gives its output"
