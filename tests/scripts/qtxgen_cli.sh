#!/bin/bash
# qtxgen writes only what it was asked for: the format its extension names, no
# overwrite without --force, a warning for a cut comment, and after a failure
# no partial recording (and the old one, if any, as it was).
#
# Usage: qtxgen_cli.sh BIN_DIR TESTDATA_DIR
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
for p in qtxgen qtxdump; do
    [ -x "$BIN_DIR/$p" ] || { echo "FAIL: $BIN_DIR/$p has not been built"; exit 1; }
done
PROGRAM="$BIN_DIR/qtxgen"

work=$(mktemp -d)
mounted=""
cleanup() {
    [ -z "$mounted" ] || umount "$mounted"
    chmod -R u+rwx "$work"
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

run() { run_program "$PROGRAM" "$@"; }
# header_line FILE FIELD: the value of one line of qtxdump's header listing.
header_line() { "$BIN_DIR/qtxdump" "$1" | sed -n "s/^$2: *//p"; }
# Only the files named are in the folder: nothing half-written, no temporary.
expect_files() {
    local folder=$1
    shift
    local listing
    listing=$(cd "$folder" && ls -A | tr '\n' ' ')
    [ "$listing" == "$* " ] || fail "$folder holds [$listing], expected [$* ]"
}

mkdir fmt && cd fmt || exit 1
# Format from the extension; --format must agree with it.
#  arguments                              exit  file written, its format
while IFS='|' read -r args status_wanted file format; do
    # shellcheck disable=SC2086
    run --frames 10 $args
    [ "$status" -eq "$status_wanted" ] || fail "qtxgen $args: exit $status, expected $status_wanted [$err]"
    if [ "$file" != "-" ]; then
        [ "$(header_line "$file" format)" == "$format" ] || fail "qtxgen $args: $file is not $format"
    fi
done <<'CASES'
a.QTD|0|a.QTD|QTD
b.QTX|0|b.QTX|QTX
c.qtx|0|c.qtx|QTX
--format qtd d.QTD|0|d.QTD|QTD
--format qtx e.QTD|2|-|-
--format qtd f.QTX|2|-|-
g.dat|2|-|-
--format qtx --sample-format 3 h.QTX|0|h.QTX|QTX
--sample-format 1 i.QTD|2|-|-
CASES
run --format qtx e.QTD
[ "$err" == $'qtxgen: --format qtx contradicts the extension of e.QTD\nTry \'qtxgen --help\' for more information.' ] \
    || fail "contradiction: [$err]"
expect_files . a.QTD b.QTX c.qtx d.QTD h.QTX
cd "$work" || exit 1

# An existing file stays unless --force; with --force it is replaced.
"$PROGRAM" --frames 10 --comment first keep.QTD || fail "first keep.QTD"
cp keep.QTD keep.before
run --frames 20 --comment second keep.QTD
[ "$status" -eq 1 ] && [ "$err" == "qtxgen: keep.QTD: the file exists (--force replaces it)" ] \
    || fail "no --force: exit $status [$err]"
cmp -s keep.QTD keep.before || fail "no --force: keep.QTD changed"
run --frames 20 --comment second --force keep.QTD
[ "$status" -eq 0 ] && [ "$(header_line keep.QTD comment)" == "second" ] && [ "$(header_line keep.QTD frames)" == 20 ] \
    || fail "--force: exit $status [$err]"

# A comment longer than the format holds: cut, with a warning; the warning
# shows what was kept.
long=0123456789abcdefghijklmnopqrstuvwxyzABCD
run --frames 5 --comment "$long" long.QTX
[ "$status" -eq 0 ] && [ "$err" == "qtxgen: warning: the comment was cut to 30 characters: \"${long:0:30}\"" ] \
    || fail "long comment: exit $status [$err]"
[ "$(header_line long.QTX comment)" == "${long:0:30}" ] || fail "long comment: stored [$(header_line long.QTX comment)]"
run --frames 5 --comment "${long:0:30}" exact.QTX
[ -z "$err" ] || fail "comment of 30 characters: [$err]"
# UTF-8 on the command line, Windows-1252 in the file.
run --frames 5 --comment "Grüße 5 €" accents.QTD
[ -z "$err" ] && [ "$(header_line accents.QTD comment)" == "Grüße 5 €" ] || fail "accents: [$err]"

# Failures leave the folder as it was.  The temporary a killed run left goes
# with the next write into its folder.
mkdir fail && cd fail || exit 1
touch .~qtx0123456789abcdef.tmp
"$PROGRAM" --frames 10 held.QTD || fail "held.QTD"
cp held.QTD ../held.before
if command -v flock >/dev/null 2>&1; then
    flock held.QTD sleep 30 &
    holder=$!
    for _ in $(seq 50); do  # until the holder has the lock (a busy machine is slow)
        flock -n held.QTD true || break
        sleep 0.1
    done
    run --force --frames 100 held.QTD
    kill "$holder" 2>/dev/null
    wait "$holder" 2>/dev/null
    [ "$status" -eq 1 ] && [[ "$err" == "qtxgen: held.QTD: "* ]] || fail "held: exit $status [$err]"
    cmp -s held.QTD ../held.before || fail "held: the held recording changed"
else
    echo "flock(1) is missing: a recording held by another program not checked"
fi
run --frames 10 nodir/x.QTD
[ "$status" -eq 1 ] && [ "$err" == "qtxgen: nodir/x.QTD: No such file or directory" ] || fail "no folder: [$err]"
expect_files . held.QTD
cd "$work" || exit 1

if [ "$(id -u)" -ne 0 ]; then
    mkdir readonly && "$PROGRAM" --frames 10 readonly/old.QTD && chmod a-w readonly
    run --force --frames 10 readonly/old.QTD
    [ "$status" -eq 1 ] && [ "$err" == "qtxgen: readonly/old.QTD: Permission denied" ] || fail "read-only folder: [$err]"
    expect_files readonly old.QTD
fi

# A full file system in the middle of writing (a small tmpfs, root only).
mkdir small
if [ "$(id -u)" -eq 0 ] && mount -t tmpfs -o size=256k tmpfs small 2>/dev/null; then
    mounted="$work/small"
    "$PROGRAM" --frames 100 small/old.QTX || fail "small/old.QTX"
    cp small/old.QTX old.before
    run --force --frames 1000000 small/old.QTX
    [ "$status" -eq 1 ] || fail "full file system: exit $status"
    cmp -s small/old.QTX old.before || fail "full file system: the old recording changed"
    run --frames 1000000 small/new.QTX
    [ "$status" -eq 1 ] || fail "full file system, new file: exit $status"
    expect_files small old.QTX
else
    echo "full file system not checked (needs root and tmpfs)"
fi

finish "all qtxgen checks passed"
