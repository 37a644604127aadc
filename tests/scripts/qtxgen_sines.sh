#!/bin/bash
# Recordings written by qtxgen read back through qtxdump as the sines they were
# made of, within one quantisation step, in every file type and sample format.
#
# Usage: qtxgen_sines.sh BIN_DIR TESTDATA_DIR
set -u

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
for p in qtxgen qtxdump; do
    [ -x "$BIN_DIR/$p" ] || { echo "FAIL: $BIN_DIR/$p has not been built"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
# name  quantisation step of a +-10 V channel  qtxgen options
while read -r name step opts; do
    out="$work/$name"
    if ! "$BIN_DIR/qtxgen" $opts --channels 3 --frames 1200 --rate 400 "$out"; then
        echo "FAIL: qtxgen $opts"; failures=$((failures + 1)); continue
    fi
    "$BIN_DIR/qtxdump" --samples "$out" >"$work/$name.csv" || { echo "FAIL: qtxdump $name"; failures=$((failures + 1)); continue; }
    if ! /usr/bin/python3 - "$work/$name.csv" "$step" <<'PY'
import csv, math, sys
rows = list(csv.reader(open(sys.argv[1])))
step = float(sys.argv[2])
assert rows[0] == ["frame", "sine 1 Hz", "sine 2 Hz", "sine 3 Hz"], rows[0]
assert len(rows) == 1201, len(rows)
worst = 0.0
for row in rows[1:]:
    f = int(row[0])
    for c, v in enumerate(row[1:]):
        want = 5 * math.sin(2 * math.pi * (c + 1) * f / 400)
        worst = max(worst, abs(float(v) - want))
if worst > step:
    sys.exit(f"largest error {worst} above one step {step}")
PY
    then
        echo "FAIL: $name does not read back as its sines"; failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
done <<'CASES'
sines.QTD   0.00030517578125  --format qtd
sines0.QTX  0.00030517578125  --format qtx --sample-format 0
sines1.QTX  0.000001          --format qtx --sample-format 1
sines2.QTX  0.000001          --format qtx --sample-format 2
sines3.QTX  0.000002          --format qtx --sample-format 3
CASES

echo "$((5 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]
