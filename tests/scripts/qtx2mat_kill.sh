#!/bin/bash
# qtx2mat killed with SIGKILL at random moments of a batch of 2000 recordings,
# many times over (about a minute in all), every other time with --data (the
# samples matrix is streamed into its MAT-file): after every kill each MAT-file
# is absent (where none stood before), the old one or a complete new one, and
# no temporary of another form than the common one is left.  One complete run
# afterwards exports everything and leaves no temporary file, also none of
# those the killed runs left.
#
# Usage: qtx2mat_kill.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
source "$(dirname "${BASH_SOURCE[0]}")/../support/qtx2mat_checks.bash"
COUNT=2000
SECONDS_BUDGET=${QTX_KILL_SECONDS:-30}
MAX_KILLS=60

pid=
trap '[ -n "$pid" ] && kill -9 "$pid" 2>/dev/null; rm -rf "$work"' EXIT

# The recordings whose MAT-file does not depend on the time of the run.
sources=(plain.QTD format0.QTX format1.QTX format2.QTX format3.QTX comment40.QTD unknown_tags.QTX
    no_terminator.QTD gaps.QTD)

# The complete new MAT-files of each source, made by one plain run
# ($work/refsums) and one with --data ($work/datasums; a source whose samples
# cannot be exported has none).
mkdir "$work/ref" "$work/refdata" "$work/run"
for s in "${sources[@]}"; do cp "$TESTDATA_DIR/inputs/$s" "$work/ref/$s" && cp "$work/ref/$s" "$work/refdata/$s"; done
(cd "$work/ref" && "$PROGRAM" "${sources[@]}" >/dev/null 2>&1) || { echo "FAIL: reference run"; exit 1; }
(cd "$work/refdata" && "$PROGRAM" --data "${sources[@]}" >/dev/null 2>&1)
: >"$work/refsums"
: >"$work/datasums"
for s in "${sources[@]}"; do
    echo "${s%.*} $(md5sum <"$work/ref/${s%.*}.MAT" | cut -d' ' -f1)" >>"$work/refsums"
    [ ! -f "$work/refdata/${s%.*}.MAT" ] ||
        echo "${s%.*} $(md5sum <"$work/refdata/${s%.*}.MAT" | cut -d' ' -f1)" >>"$work/datasums"
done
cmp -s "$work/refsums" "$work/datasums" && { echo "FAIL: --data made no difference"; exit 1; }
cat "$work/refsums" "$work/datasums" >"$work/allsums"

# File i is a copy of source i mod 9; every even one has an old MAT-file.
cd "$work/run" || exit 1
files=() even=() odd=()
for ((i = 0; i < COUNT; i++)); do
    s=${sources[$((i % ${#sources[@]}))]}
    cp "$TESTDATA_DIR/inputs/$s" "r${i}_$s"
    files+=("r${i}_$s")
    if ((i % 2 == 0)); then even+=("r${i}_${s%.*}.MAT"); else odd+=("r${i}_${s%.*}.MAT"); fi
done
chmod u+w ./*
old_sum=$(printf 'old MAT-file\n' | md5sum | cut -d' ' -f1)
put_old() {
    for f in "${even[@]}"; do printf 'old MAT-file\n' >"$f"; done
    rm -f "${odd[@]}"
}

# check WHEN: every MAT-file is old, new (of either run) or (odd files only)
# absent; nothing but recordings, MAT-files and temporaries of the exact form
# is there.
check() {
    local bad
    bad=$(ls -A | grep -Ev '^(r[0-9]+_[a-z0-9_]+\.(QTD|QTX|MAT)|\.~qtx[0-9a-f]{16}\.tmp)$' | head -3)
    [ -z "$bad" ] || { echo "FAIL: $1: unexpected files: $bad"; failures=$((failures + 1)); }
    md5sum r*.MAT 2>/dev/null | awk -v old="$old_sum" -v count="$COUNT" -v when="$1" '
        FNR == NR { ref[$1 " " $2] = 1; next }
        {
            name = $2; sub(/\.MAT$/, "", name)
            i = name; sub(/^r/, "", i); sub(/_.*/, "", i)
            src = name; sub(/^r[0-9]+_/, "", src)
            seen[i] = 1
            if ((src " " $1) in ref) next
            if ($1 == old && i % 2 == 0) next
            print "FAIL: " when ": " $2 " is neither old nor the complete new file"; bad++
        }
        END {
            for (j = 0; j < count; j += 2) if (!(j in seen)) { print "FAIL: " when ": old MAT-file of r" j " lost"; bad++; break }
            exit bad > 0
        }' "$work/allsums" - || failures=$((failures + 1))
}

start=$(date +%s)
kills=0
with_temporaries=0
while [ $(($(date +%s) - start)) -lt "$SECONDS_BUDGET" ] && [ "$kills" -lt "$MAX_KILLS" ]; do
    # Old MAT-files back in place now and then, so that late kills meet them too.
    [ $((kills % 4)) -eq 0 ] && put_old
    data=()
    [ $((kills % 2)) -eq 1 ] && data=(--data)
    "$PROGRAM" -q "${data[@]}" "${files[@]}" </dev/null >/dev/null 2>&1 &
    pid=$!
    sleep "$((RANDOM % 3)).$(printf '%03d' $((RANDOM % 1000)))"
    kill -9 "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
    kills=$((kills + 1))
    ls -A | grep -q '^\.~qtx' && with_temporaries=$((with_temporaries + 1))
    check "kill $kills"
    [ "$failures" -eq 0 ] || break
done
echo "$kills kills, $with_temporaries left temporary files"

# A leftover of the exact form goes, a look-alike stays.
touch .~qtx0123456789abcdef.tmp .~qtx0123456789abcdef.tmp.keep
"$PROGRAM" -q "${files[@]}" </dev/null >/dev/null 2>"$work/err"
status=$?
[ "$status" -eq 0 ] || { echo "FAIL: complete run: exit status $status"; head -3 "$work/err"; failures=$((failures + 1)); }
[ -e .~qtx0123456789abcdef.tmp.keep ] || { echo "FAIL: the look-alike was removed"; failures=$((failures + 1)); }
rm -f .~qtx0123456789abcdef.tmp.keep
leftover=$(ls -A | grep -F '.~' | head -3)
[ -z "$leftover" ] || { echo "FAIL: temporaries after a complete run: $leftover"; failures=$((failures + 1)); }
mats=$(ls r*.MAT | wc -l)
[ "$mats" -eq "$COUNT" ] || { echo "FAIL: $mats MAT-files after a complete run, expected $COUNT"; failures=$((failures + 1)); }
md5sum r*.MAT | awk 'FNR == NR { ref[$1] = $2; next }
    { src = $2; sub(/^r[0-9]+_/, "", src); sub(/\.MAT$/, "", src); if ($1 != ref[src]) { print "FAIL: " $2 " not new"; exit 1 } }' \
    "$work/refsums" - || failures=$((failures + 1))

finish "every MAT-file was old, absent or complete after each kill"
