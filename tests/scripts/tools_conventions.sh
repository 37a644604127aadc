#!/bin/bash
# What every command-line program shares: -h/--help on standard output with
# every option, its default and an example; --version with the project
# version; a usage error as one line plus a hint to --help, exit status 2.
#
# Usage: tools_conventions.sh BIN_DIR TESTDATA_DIR
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
version=$(sed -n 's/^project(qtx2mat VERSION \([0-9.]*\).*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
[ -n "$version" ] || { echo "FAIL: no project version in $SOURCE_DIR/CMakeLists.txt"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

run() { run_program "$BIN_DIR/$program" "$@"; }

# program  its options (each must be in the help)
while read -r program options; do
    [ -x "$BIN_DIR/$program" ] || { fail "$BIN_DIR/$program has not been built"; continue; }
    hint="Try '$program --help' for more information."

    for help in -h --help; do
        run "$help"
        [ "$status" -eq 0 ] || fail "$program $help: exit $status"
        [ -z "$err" ] || fail "$program $help: stderr [$err]"
        case "$out" in "Usage: $program "*) ;; *) fail "$program $help: no usage line first" ;; esac
        for option in -h --help --version -- $options; do
            grep -q -- "^ *\(-[a-z], \)\?$option\b" "$work/out" || fail "$program $help: option $option not listed"
        done
        grep -q '^Examples:' "$work/out" && grep -q "^  $program " "$work/out" || fail "$program $help: no example"
        grep -q '(default: ' "$work/out" || fail "$program $help: no default shown"
        awk 'length > 79 { exit 1 }' "$work/out" || fail "$program $help: a line wider than 79 columns"
    done

    run --version
    [ "$status" -eq 0 ] && [ "$out" == "$program $version" ] && [ -z "$err" ] \
        || fail "$program --version: exit $status, [$out], expected [$program $version]"

    # arguments  the first line on standard error
    while IFS='|' read -r args first; do
        # shellcheck disable=SC2086  # the arguments are meant to split
        run $args
        [ "$status" -eq 2 ] || fail "$program $args: exit $status, expected 2"
        [ -z "$out" ] || fail "$program $args: stdout [$out]"
        [ "$err" == "$program: $first"$'\n'"$hint" ] || fail "$program $args: stderr [$err]"
    done <<CASES
-x file.QTD|unknown option '-x'
--nothing file.QTD|unknown option '--nothing'
--help=yes|option '--help' takes no value
file.QTD --version=2|option '--version' takes no value
CASES
    run $'-\e[2J' file.QTD
    [ "$status" -eq 2 ] && [ "$err" == "$program: unknown option '-\\e[2J'"$'\n'"$hint" ] \
        || fail "$program: an option with a control character: exit $status, stderr [$err]"
    [ ! -e file.MAT ] || fail "$program: a usage error wrote a file"
done <<'PROGRAMS'
qtx2mat  -q --quiet --yes --full
qtxdump  --samples --raw --time --units --from --count
qtxgen   --format --sample-format --channels --frames --rate --comment -f --force
PROGRAMS

# Options that take values: a missing or bad value is a usage error naming it.
program=qtxdump
while IFS='|' read -r args first; do
    # shellcheck disable=SC2086
    run $args
    [ "$status" -eq 2 ] && [ "$err" == "qtxdump: $first"$'\n'"Try 'qtxdump --help' for more information." ] \
        || fail "qtxdump $args: exit $status, stderr [$err]"
done <<'CASES'
--samples --from|option '--from' needs a value (F)
--samples --count -1 x.QTD|--count takes a number of frames (0 or more)
--samples --from=1x x.QTD|--from takes a frame number (0 or more)
--raw x.QTD|--raw needs --samples
--samples=1 x.QTD|option '--samples' takes no value
x.QTD y.QTD|one FILE only (got 2)
|no FILE given
CASES

# The examples of the help texts run as shown, one program after the other
# (qtxgen makes the recordings the others use), with the programs of BIN_DIR.
mkdir "$work/examples" && cd "$work/examples" || exit 1
for program in qtxgen qtxdump qtx2mat; do
    "$BIN_DIR/$program" --help | sed -n '/^Examples:$/,/^$/s/^  //p' >"$work/examples.txt"
    [ -s "$work/examples.txt" ] || fail "$program: no examples"
    while read -r example; do
        if ! PATH="$BIN_DIR:$PATH" bash -c "$example" </dev/null >"$work/out" 2>"$work/err"; then
            fail "example [$example]: $(cat "$work/err")"
        fi
    done <"$work/examples.txt"
done
[ "$(wc -l <part.csv)" -eq 11 ] || fail "example: part.csv has not 10 frames"
[ -f run1.MAT ] && [ -f run2.MAT ] || fail "example: MAT-files missing"

finish "all conventions hold"
