#!/bin/bash
# qtxdump on what a user meets: files it cannot read (named with their cause),
# frame ranges, a recording cut short, and texts full of terminal controls.
#
# Usage: qtxdump_cli.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
PROGRAM="$BIN_DIR/qtxdump"
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
[ -x "$PROGRAM" ] || { echo "FAIL: $PROGRAM has not been built"; exit 1; }

work=$(mktemp -d)
trap 'chmod -R u+rwx "$work"; rm -rf "$work"' EXIT
cd "$work" || exit 1
cp "$TESTDATA_DIR/inputs/plain.QTD" . && chmod u+w plain.QTD   # 60 frames of 4 channels at 250 Hz

run() { run_program "$PROGRAM" "$@"; }
frame_lines() { grep -c '^[0-9]' "$work/out"; }

# Files that cannot be read: exit 1, one line naming the file and the cause.
mkdir folder.QTD
: >empty.QTD
while IFS='|' read -r name message; do
    run "$name"
    [ "$status" -eq 1 ] && [ -z "$out" ] && [ "$err" == "qtxdump: $message" ] \
        || fail "[$name]: exit $status, stdout [$out], stderr [$err], expected [qtxdump: $message]"
done <<'CASES'
nothere.QTD|nothere.QTD: No such file or directory
folder.QTD|folder.QTD: Is a directory
nodir/x.QTD|nodir/x.QTD: No such file or directory
CASES
run $'a\e[2Jb\n.QTD'
[ "$err" == 'qtxdump: a\e[2Jb\n.QTD: No such file or directory' ] || fail "escaped path: [$err]"
run empty.QTD
[ "$status" -eq 1 ] && [[ "$err" == "qtxdump: empty.QTD: "* ]] || fail "empty file: exit $status, [$err]"
if [ "$(id -u)" -ne 0 ]; then
    cp plain.QTD locked.QTD && chmod 000 locked.QTD
    run locked.QTD
    [ "$status" -eq 1 ] && [ "$err" == "qtxdump: locked.QTD: Permission denied" ] || fail "unreadable: [$err]"
fi

# Frame ranges: the end is clipped; a start past the end is an error that
# names the number of frames.
while IFS='|' read -r args status_wanted frames_wanted first_wanted; do
    # shellcheck disable=SC2086
    run --samples $args plain.QTD
    [ "$status" -eq "$status_wanted" ] || fail "--samples $args: exit $status, expected $status_wanted [$err]"
    [ "$(frame_lines)" -eq "$frames_wanted" ] || fail "--samples $args: $(frame_lines) frames, expected $frames_wanted"
    [ "$frames_wanted" -eq 0 ] || [ "$(sed -n '2s/,.*//p' "$work/out")" == "$first_wanted" ] \
        || fail "--samples $args: first frame not $first_wanted"
done <<'CASES'
--count=0|0|0|-
--from=59|0|1|59
--from=50 --count=5|0|5|50
--from=55 --count=50|0|5|55
--from=59 --count=9223372036854775807|0|1|59
--from=60|1|0|-
--from=2000|1|0|-
CASES
run --samples --from 2000 plain.QTD
[ -z "$out" ] && [ "$err" == "qtxdump: plain.QTD: --from 2000 is past the end: the recording has 60 frames" ] \
    || fail "past the end: stdout [$out] stderr [$err]"

# --time and --units: seconds from the start, units in the column titles.
run --samples --time --units --from 50 --count 1 plain.QTD
[ "$(head -n1 "$work/out")" == "frame,time [s],Pressure [bar],Flow [l/min],RefJ [V],Period [s]" ] \
    || fail "--units: titles [$(head -n1 "$work/out")]"
[[ "$(sed -n 2p "$work/out")" == "50,0.2,"* ]] || fail "--time: [$(sed -n 2p "$work/out")]"

# A recording cut inside its last frame: the frames it could read, their
# number on standard error, exit 1.
cp plain.QTD cut.QTD
truncate -s $(($(stat -c %s plain.QTD) - 3)) cut.QTD
run --samples cut.QTD
read_frames=$(sed -n 's/^qtxdump: cut.QTD: the recording is cut short: read \([0-9]*\) of 60 frames$/\1/p' "$work/err")
[ "$status" -eq 1 ] || fail "cut recording: exit $status"
[ -n "$read_frames" ] && [ "$read_frames" -lt 60 ] && [ "$read_frames" -eq "$(frame_lines)" ] \
    || fail "cut recording: stderr [$err] with $(frame_lines) frames printed"

# Cut far behind the first block of frames read: every complete frame is
# printed, and nothing of the cut one.
if [ -x "$BIN_DIR/qtxgen" ]; then
    "$BIN_DIR/qtxgen" --format qtx --sample-format 1 --channels 3 --frames 10000 long.QTX || fail "qtxgen long.QTX"
    offset=$("$PROGRAM" long.QTX | sed -n 's/^data offset: *//p')
    truncate -s $((offset + 5000 * 12 + 7)) long.QTX
    run --samples --raw long.QTX
    [ "$status" -eq 1 ] && [ "$(frame_lines)" -eq 5000 ] && [ "$(tail -n1 "$work/out" | cut -d, -f1)" == 4999 ] \
        && [[ "$err" == *"qtxdump: long.QTX: the recording is cut short: read 5000 of 10000 frames" ]] \
        || fail "long cut recording: exit $status, $(frame_lines) frames, stderr [$err]"
else
    echo "qtxgen has not been built: a long cut recording not checked"
fi

# Texts with terminal controls: comment, a channel name and unit, an event
# text, patched in place (same lengths) into a copy of plain.QTD.
/usr/bin/python3 - plain.QTD controls.QTD <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
for old, new in [(b"Bench test run 7", b"\x1b]0;pwn\x07\x1b[2J\r\n\\7"),
                 (b"Pressure", b"Pr\x1bssure"), (b"l/min", b"l\x9dmin"), (b"valve open", b"valve\topen")]:
    assert data.count(old) == 1, old
    data = data.replace(old, new)
open(sys.argv[2], "wb").write(data)
PY
run controls.QTD
[ "$status" -eq 0 ] || fail "controls: exit $status [$err]"
LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$work/out" && fail "controls: a control byte reached the terminal"
grep -qF 'comment:       \e]0;pwn\007\e[2J\r\n\\7' "$work/out" || fail "controls: comment not escaped"
grep -qF 'Pr\essure' "$work/out" || fail "controls: name not escaped"
grep -qF 'l\302\235min' "$work/out" || fail "controls: C1 control in a unit not escaped"
grep -qF 'valve\topen' "$work/out" || fail "controls: event text not escaped"
run --samples --count 1 controls.QTD
[ "$(head -n1 "$work/out")" == 'frame,Pr\essure,Flow,RefJ,Period' ] || fail "controls: CSV titles [$(head -n1 "$work/out")]"

finish "all qtxdump checks passed"
