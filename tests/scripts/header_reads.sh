#!/bin/bash
# Opening a recording takes its header region in a few large reads, whatever
# the header holds: the reads and seeks on the recording's descriptor are
# counted with strace while qtxdump shows the header.
#
# Usage: header_reads.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
PROGRAM="$BIN_DIR/qtxdump"
LIMIT=8  # one open: a seek and a read or two, the size of a larger file

if [ ! -f "$TESTDATA_DIR/inputs/plain.QTD" ]; then
    echo "no test recordings in $TESTDATA_DIR: skipped"
    exit 77
fi
if ! command -v strace >/dev/null || ! strace -o /dev/null true 2>/dev/null; then
    echo "strace cannot run here: skipped"
    exit 77
fi
if [ ! -x "$PROGRAM" ]; then
    echo "FAIL: $PROGRAM has not been built"
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# The recordings, and one with 1 MB of samples behind its header.
files="plain.QTD format1.QTX unknown_tags.QTX comment40.QTD"
cp "$TESTDATA_DIR/inputs/format0.QTX" "$work/long.QTX" && chmod u+w "$work/long.QTX"
head -c 1000000 /dev/zero >> "$work/long.QTX"
for f in $files long.QTX; do
    path="$TESTDATA_DIR/inputs/$f"
    [ "$f" = long.QTX ] && path="$work/long.QTX"
    strace -o "$work/log" -e trace=openat,read,pread64,lseek "$PROGRAM" "$path" >/dev/null 2>&1
    # Calls from the open of the recording on.
    calls=$(awk -v name="$(basename "$path")" '
        /^openat\(/ && index($0, name) { on = 1; next }
        on && /^(read|pread64|lseek)\(/ { n++ }
        END { print n + 0 }' "$work/log")
    if [ "$calls" -gt "$LIMIT" ]; then
        echo "FAIL: $f: $calls reads and seeks for one header (at most $LIMIT)"
        failures=$((failures + 1))
    fi
done

[ "$failures" -eq 0 ] || exit 1
echo "header reads: at most $LIMIT calls per recording"
