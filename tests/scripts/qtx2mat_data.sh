#!/bin/bash
# qtx2mat --data / --double: the qtx_data matrix, loaded by scipy and by GNU
# Octave as a user would, equals `qtxdump --samples` (each column being the
# recorded channel at its qtx_position) for recordings of every sample format
# with every channel kind, reordered frame positions and unrecorded channels.
# Without the options the MAT-file stays exactly the standard one.
#
# Usage: qtx2mat_data.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=$(cd "${2:?TESTDATA_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $2"; exit 1; }
PYTHON=/usr/bin/python3

for p in qtx2mat qtxdump qtx_kinds_recording; do
    [ -x "$BIN_DIR/$p" ] || { echo "FAIL: $BIN_DIR/$p has not been built"; exit 1; }
done
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "SKIP: no test recordings in $TESTDATA_DIR"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cases="plain.QTD format0.QTX format1.QTX format2.QTX format3.QTX gaps.QTD kinds.QTD kinds0.QTX kinds1.QTX kinds2.QTX kinds3.QTX"
mkdir "$work/single" "$work/double" "$work/std"
for f in plain.QTD format0.QTX format1.QTX format2.QTX format3.QTX gaps.QTD; do
    cp "$TESTDATA_DIR/inputs/$f" "$work/single/" || fail "copy $f"
done
"$BIN_DIR/qtx_kinds_recording" "$work/single/kinds.QTD" 0 || fail "qtx_kinds_recording kinds.QTD"
for fmt in 0 1 2 3; do
    "$BIN_DIR/qtx_kinds_recording" "$work/single/kinds$fmt.QTX" "$fmt" 300 || fail "qtx_kinds_recording format $fmt"
done
cp "$work"/single/* "$work/double/"
cp "$work"/single/* "$work/std/"

(cd "$work/single" && "$BIN_DIR/qtx2mat" --quiet --full --data $cases) || fail "qtx2mat --full --data"
(cd "$work/double" && "$BIN_DIR/qtx2mat" --quiet --full --double $cases) || fail "qtx2mat --full --double"
(cd "$work/std" && "$BIN_DIR/qtx2mat" --quiet --data $cases) || fail "qtx2mat --data"
for f in $cases; do
    "$BIN_DIR/qtxdump" --samples "$work/single/$f" >"$work/$f.csv" || fail "qtxdump $f"
done

# Without the options the export is the standard one (the shared expected
# files are checked by the other tests); with --data it starts with it.
mkdir "$work/default"
cp "$work"/single/*.Q?? "$work/default/"
(cd "$work/default" && "$BIN_DIR/qtx2mat" --quiet $cases) || fail "qtx2mat"
for f in $cases; do
    base=${f%.*}
    size=$(stat -c %s "$work/default/$base.MAT")
    [ "$(stat -c %s "$work/std/$base.MAT")" -gt "$size" ] || fail "$base.MAT: no samples after the variables"
    cmp -s -n "$size" "$work/default/$base.MAT" "$work/std/$base.MAT" || fail "$base.MAT with --data does not start with the standard export"
done

if "$PYTHON" -c 'import scipy.io, numpy' 2>/dev/null; then
    "$PYTHON" - "$work" $cases <<'PY' || fail "scipy check"
import sys, numpy, scipy.io
work, cases = sys.argv[1], sys.argv[2:]
bad = 0
for f in cases:
    base = f.rsplit('.', 1)[0]
    for kind, dtype, tol in (('single', numpy.float32, 2.0**-23), ('double', numpy.float64, 1e-8)):
        m = scipy.io.loadmat(f"{work}/{kind}/{base}.MAT", chars_as_strings=False)
        data = m['qtx_data']
        pos = m['qtx_position'].ravel().astype(int)
        frames = int(m['l_ns'].ravel()[0])
        want = numpy.zeros((0, len(pos)))
        if frames:
            want = numpy.loadtxt(f"{work}/{f}.csv", delimiter=',', skiprows=1, ndmin=2)[:, pos + 1]
        if data.dtype != dtype or data.shape != (frames, len(pos)) or data.shape[1] != m['l_name'].shape[1]:
            print(f"{kind}/{base}: {data.dtype} {data.shape}, expected {frames} x {len(pos)}")
            bad += 1
            continue
        err = numpy.abs(data - want) > tol * numpy.abs(want) + 1e-30
        if err.any():
            r, c = numpy.argwhere(err)[0]
            print(f"{kind}/{base}: frame {r} column {c}: {data[r, c]!r} vs qtxdump {want[r, c]!r}")
            bad += 1
sys.exit(1 if bad else 0)
PY
else
    [ -n "${CI:-}" ] && fail "$PYTHON cannot import scipy"
    echo "note: scipy missing, its check skipped"
fi

if command -v octave >/dev/null 2>&1; then
    cat >"$work/check_data.m" <<'OCTAVE'
function check_data(work, cases)
  bad = 0;
  names = strsplit(strtrim(cases), ' ');
  for i = 1:numel(names)
    [~, base] = fileparts(names{i});
    csv = fullfile(work, [names{i}, '.csv']);
    for d = {'single', 'double'}
      m = load(fullfile(work, d{1}, [base, '.MAT']), '-v4');
      pos = double(m.qtx_position(:))';
      want = zeros(0, numel(pos));
      if m.l_ns > 0
        want = dlmread(csv, ',', 1, 0)(:, pos + 2);
      end
      if ~isequal(size(m.qtx_data), [double(m.l_ns), size(m.l_name, 2)])
        printf('%s/%s: qtx_data is %dx%d\n', d{1}, base, size(m.qtx_data));
        bad = bad + 1;
        continue;
      end
      tol = 1e-8;
      if strcmp(d{1}, 'single')
        tol = 2^-23;
      end
      err = abs(double(m.qtx_data) - want) > tol * abs(want) + 1e-30;
      if any(err(:))
        [r, c] = find(err, 1);
        printf('%s/%s: frame %d column %d: %.9g vs qtxdump %.9g\n', d{1}, base, r - 1, c, m.qtx_data(r, c), want(r, c));
        bad = bad + 1;
      end
    end
  end
  exit(bad > 0);
end
OCTAVE
    (cd "$work" && octave --no-gui --no-window-system --quiet --norc \
        --eval "check_data('$work', '$cases')") || fail "Octave check"
else
    [ -n "${CI:-}" ] && fail "octave is not installed"
    echo "note: octave missing, its check skipped"
fi
echo "ok: qtx_data equals qtxdump in scipy and Octave, single and double"
