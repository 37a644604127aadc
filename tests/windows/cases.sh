#!/bin/bash
# The Windows programs under wine64, on what only Windows has: a recording that
# another process holds without sharing, names in any script and beyond 260
# characters, reserved device names, a read-only MAT-file, drive letters and
# '\' separators.
#
# Usage: cases.sh WINDOWS_BIN_DIR TESTDATA_DIR   (WINE: the wine64 to use;
# WINEPREFIX and WINEDEBUG as the caller set them)
set -u

BIN=$(cd "${1:?WINDOWS_BIN_DIR}" && pwd)
TESTDATA=$(cd "${2:?TESTDATA_DIR}" && pwd)
WINE=${WINE:-wine64}
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
expect_eq() { [ "$1" == "$2" ] || fail "$3: got [$1], expected [$2]"; }

work=$(mktemp -d)
holder_pid=
cleanup() {
    [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null
    chmod -R u+w "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# Runs qtx2mat.exe with the arguments; out, err and status receive its result.
run() {
    "$WINE" "$BIN/qtx2mat.exe" "$@" </dev/null >"$work/out" 2>"$work/err"
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

cd "$work" || exit 1
cp "$TESTDATA/inputs/plain.QTD" plain.QTD
chmod u+w plain.QTD
expected="$TESTDATA/expected/plain_qtd.MAT"

# 1. Held by another process without sharing: refused, no MAT-file touched.
cp plain.QTD held.QTD
printf 'old' >held.MAT
mkfifo hold.in
"$WINE" "$BIN/hold_file.exe" held.QTD <hold.in >hold.out 2>&1 &
holder_pid=$!
exec 3>hold.in
for _ in $(seq 1 300); do
    grep -q held hold.out 2>/dev/null && break
    sleep 0.1
done
expect_eq "$(cat hold.out)" "held" "held: the other process holds the recording"
run held.QTD
expect_eq "$status" 1 "held: exit status"
expect_eq "$out" "held.QTD: Processing error" "held: stdout"
case "$err" in *"held by another process"*) ;; *) fail "held: stderr names no holder: $err" ;; esac
expect_eq "$(cat held.MAT)" "old" "held: the MAT-file"
exec 3>&-
wait "$holder_pid"
holder_pid=
run held.QTD
expect_eq "$status" 0 "released: exit status ($err)"
cmp -s held.MAT "$expected" || fail "released: MAT-file"

# 2. Names in several scripts and a path beyond 260 characters.
long="$work/$(printf 'f%.0s' $(seq 1 120))/$(printf 'g%.0s' $(seq 1 120))"
mkdir -p "$long" "Messung Δοκιμή 測試"
cp plain.QTD "Messung Δοκιμή 測試/Lauf ü 📈.QTD"
cp plain.QTD "$long/long.QTD"
run "Messung Δοκιμή 測試/Lauf ü 📈.QTD" "Z:${long//\//\\}\\long.QTD"
expect_eq "$status" 0 "names: exit status ($err)"
expect_eq "$out" "Messung Δοκιμή 測試/Lauf ü 📈.QTD: exported
Z:${long//\//\\}\\long.QTD: exported" "names: stdout in UTF-8"
cmp -s "Messung Δοκιμή 測試/Lauf ü 📈.MAT" "$expected" || fail "names: MAT-file of the non-ASCII name"
cmp -s "$long/long.MAT" "$expected" || fail "names: MAT-file of the long path"
# The other programs take such names as well, through the library's API.
"$WINE" "$BIN/qtxgen.exe" "Messung Δοκιμή 測試/Gen ü.QTX" >/dev/null 2>"$work/err" || fail "qtxgen: $(cat "$work/err")"
[ -f "Messung Δοκιμή 測試/Gen ü.QTX" ] || fail "qtxgen: no file of the non-ASCII name: $(ls "Messung Δοκιμή 測試")"
dumped=$("$WINE" "$BIN/qtxdump.exe" "Messung Δοκιμή 測試/Gen ü.QTX" 2>&1 | head -n 1)
expect_eq "$dumped" "file:          Messung Δοκιμή 測試/Gen ü.QTX" "qtxdump: non-ASCII name"
dumped=$("$WINE" "$BIN/qtxdump.exe" "absent ü.QTD" 2>&1)
case "$dumped" in "qtxdump: absent ü.QTD: "?*) ;; *) fail "qtxdump: missing file: $dumped" ;; esac

# 3. Reserved names: refused with a cause, nothing written.
for name in NUL.QTD con.qtd COM1.QTD; do
    run "$name"
    expect_eq "$status" 1 "reserved $name: exit status"
    expect_eq "$out" "$name: Processing error" "reserved $name: stdout"
    [ -n "$err" ] || fail "reserved $name: no cause"
done
mkdir dev
cp plain.QTD dev/nul.x.QTD 2>/dev/null
cp plain.QTD dev/aux.QTD
run dev/aux.QTD
expect_eq "$status" 1 "reserved MAT-file name: exit status"
[ ! -e dev/aux.MAT ] || fail "reserved MAT-file name: a file was made"

# 4. A read-only MAT-file keeps its content.
cp plain.QTD ro.QTD
printf 'old' >ro.MAT
chmod 444 ro.MAT
run ro.QTD
expect_eq "$status" 1 "read-only: exit status"
expect_eq "$err" "qtx2mat: ro.QTD: MAT-file is read-only" "read-only: stderr"
expect_eq "$(cat ro.MAT)" "old" "read-only: MAT-file"

# 5. Drive letters and '\' separators: the MAT-file lands beside its recording.
mkdir -p "with.dot/sub"
cp plain.QTD "with.dot/sub/drive.QTD"
cp plain.QTD "with.dot/sub/mixed.QTD"
winpath="Z:${work//\//\\}\\with.dot\\sub\\drive.QTD"
run "$winpath" 'with.dot\sub/mixed.QTD'
expect_eq "$status" 0 "drive letter: exit status ($err)"
expect_eq "$out" "$winpath: exported
with.dot\\sub/mixed.QTD: exported" "drive letter: stdout"
cmp -s with.dot/sub/drive.MAT "$expected" || fail "drive letter: MAT-file"
cmp -s with.dot/sub/mixed.MAT "$expected" || fail "mixed separators: MAT-file"

[ -z "$(find . -name '.~qtx*')" ] || fail "temporary files left"
if [ "$failures" -ne 0 ]; then
    echo "$failures Windows case(s) failed"
    exit 1
fi
echo "Windows cases passed: held recording, names, long path, reserved names, read-only MAT-file, drive letters"
