#!/bin/bash
# matlab/qtxread.m under GNU Octave: the physical values it reads equal those of
# `qtxdump --samples` for recordings of every sample format with every channel
# kind, reordered frame positions and unrecorded channels; partial reads are
# slices of the full read; what a standard export cannot describe is refused,
# as are a missing file, a MAT-file of another recording and frames past the
# end.  The README's example runs as written.
#
# Usage: qtxread_octave.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)
BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=$(cd "${2:?TESTDATA_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $2"; exit 1; }

if ! command -v octave >/dev/null 2>&1; then
    if [ -n "${CI:-}" ]; then echo "FAIL: octave is not installed"; exit 1; fi
    echo "SKIP: octave is not installed"; exit 77
fi
for p in qtx2mat qtxdump qtx_kinds_recording; do
    [ -x "$BIN_DIR/$p" ] || { echo "FAIL: $BIN_DIR/$p has not been built"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/full" "$work/std"

fail() { echo "FAIL: $*"; exit 1; }

# Recordings: the shared ones with samples, and generated ones with every kind.
full_cases="plain.QTD format0.QTX format1.QTX format2.QTX format3.QTX gaps.QTD"
for f in $full_cases; do cp "$TESTDATA_DIR/inputs/$f" "$work/full/" || fail "copy $f"; done
"$BIN_DIR/qtx_kinds_recording" "$work/full/kinds.QTD" 0 || fail "qtx_kinds_recording kinds.QTD"
for fmt in 0 1 2 3; do
    "$BIN_DIR/qtx_kinds_recording" "$work/full/kinds$fmt.QTX" "$fmt" 300 || fail "qtx_kinds_recording format $fmt"
done
full_cases="$full_cases kinds.QTD kinds0.QTX kinds1.QTX kinds2.QTX kinds3.QTX"
cp "$work"/full/* "$work/std/"

(cd "$work/full" && "$BIN_DIR/qtx2mat" --quiet --full $full_cases) || fail "qtx2mat --full"
(cd "$work/std" && "$BIN_DIR/qtx2mat" --quiet $full_cases) || fail "qtx2mat"
for f in $full_cases; do
    for d in full std; do
        "$BIN_DIR/qtxdump" --samples "$work/$d/$f" >"$work/$d/$f.csv" || fail "qtxdump $d/$f"
    done
done

# A MAT-file beside a recording it does not belong to (kinds1 has more and
# wider frames than format1).
cp "$work/full/format1.QTX" "$work/full/other.QTX"
cp "$work/full/kinds1.MAT" "$work/full/other.MAT"

cat >"$work/check.m" <<'OCTAVE'
function check(work, cases)
  failures = 0;
  names = strsplit(strtrim(cases), ' ');
  for i = 1:numel(names)
    for d = {'full', 'std'}
      f = fullfile(work, d{1}, names{i});
      try
        failures = failures + compare_case(f, strcmp(d{1}, 'full'));
      catch err
        if strcmp(d{1}, 'std')
          % Refused: it must be one the standard variables cannot describe.
          failures = failures + expect_refusal(f, err);
        else
          printf('FAIL: %s: %s\n', f, err.message);
          failures = failures + 1;
        end
      end
    end
  end
  failures = failures + refusals(work);
  if failures > 0
    printf('%d failures\n', failures);
    exit(1);
  end
  printf('all qtxread checks passed\n');
  exit(0);
end

function n = compare_case(f, full)
  n = 0;
  lastwarn('');
  r = qtxread(f);
  dump = read_dump([f, '.csv']);
  m = load(mat_of(f), '-v4');
  cols = 1:numel(r.names);
  if full
    pos = double(m.qtx_position(:))';
  else
    % A standard export cannot say which channels are linear and where they
    % stand in the frame; qtxread assumes linear channels in number order.
    % Only the columns for which that holds can be right (the full export of
    % the same recording tells which).
    x = load(mat_of(strrep(f, [filesep, 'std', filesep], [filesep, 'full', filesep])), '-v4');
    pos = double(x.qtx_position(:))';
    kind = double(x.qtx_kind(:))';
    cols = find(pos == 0:numel(pos) - 1 & (kind == 1 | kind == 3 | kind > 20));
    pos = pos(cols);
    [msg, id] = lastwarn();
    if ~strcmp(id, 'qtxread:assumed')
      printf('FAIL: %s: a standard export is read without saying what it assumes\n', f);
      n = n + 1;
    end
  end
  if size(r.data, 1) ~= size(dump, 1) || size(r.data, 2) < numel(pos)
    printf('FAIL: %s: %dx%d values, qtxdump has %d frames\n', f, size(r.data, 1), size(r.data, 2), size(dump, 1));
    n = n + 1;
    return;
  end
  want = dump(:, pos + 2);
  got = r.data(:, cols);
  % The library computes in extended precision, qtxread in double, and
  % qtxdump prints 9 digits: that leaves far less than a single-precision
  % step, so a value that misses a rounding to single shows.  Scale pairs
  % derived from the single limits of a standard export are good to single
  % precision only.
  if full
    tol = 2e-8;
  else
    tol = 2^-22;
  end
  bad = abs(got - want) > tol * abs(want) + 1e-12;
  if any(bad(:))
    [row, col] = find(bad, 1);
    printf('FAIL: %s: frame %d column %d: qtxread %.9g, qtxdump %.9g\n', f, row - 1, cols(col), got(row, col), ...
           want(row, col));
    n = n + 1;
  end
  if ~isequal(r.t, (0:size(dump, 1) - 1)' / r.fs) || ~isequal(size(r.start), [1 6])
    printf('FAIL: %s: times\n', f);
    n = n + 1;
  end
  if ~iscellstr(r.names) || ~iscellstr(r.units) || numel(r.units) ~= numel(r.names)
    printf('FAIL: %s: names and units\n', f);
    n = n + 1;
  end
  % Partial reads are slices of the full read: a frame range, columns by
  % number and by name, single precision.
  ns = size(r.data, 1);
  nc = size(r.data, 2);
  if ns >= 3 && nc >= 2
    first = floor(ns / 3);
    count = ns - first - 1;
    cols = [nc, 1];
    p = qtxread(f, 'frames', [first count], 'channels', cols);
    q = qtxread(f, 'channels', r.names(cols), 'frames', [first count], 'class', 'single');
    if ~isequal(p.data, r.data(first + 1:first + count, cols)) || ~isequal(p.names, r.names(cols)) ...
        || ~isequal(p.t, r.t(first + 1:first + count)) || p.first ~= first
      printf('FAIL: %s: frames [%d %d] of columns [%d %d] differ from the full read\n', f, first, count, cols);
      n = n + 1;
    end
    if ~isa(q.data, 'single') || ~isequal(q.data, single(p.data))
      printf('FAIL: %s: the same slice by name in single precision differs\n', f);
      n = n + 1;
    end
    e = qtxread(f, 'frames', [ns 0]);
    if ~isequal(size(e.data), [0 nc])
      printf('FAIL: %s: an empty frame range\n', f);
      n = n + 1;
    end
  end
  n = n + check_events(f, r, m, full);
end

function n = check_events(f, r, m, full)
  n = 0;
  ne = double(m.l_ne);
  if numel(r.events) ~= ne
    printf('FAIL: %s: %d events, the MAT-file has %d\n', f, numel(r.events), ne);
    n = 1;
    return;
  end
  for k = 1:ne
    if r.events(k).frame ~= double(m.l_ev(k))
      printf('FAIL: %s: event %d at %d\n', f, k, r.events(k).frame);
      n = n + 1;
    end
  end
  if full && ~isempty(strfind(f, 'kinds'))
    if ~strcmp(r.events(1).text, 'valve open') || ~strcmp(r.events(2).text, 'last frame') ...
        || r.events(1).frame ~= 3
      printf('FAIL: %s: event texts\n', f);
      n = n + 1;
    end
    if ~isequal(r.names{1}, 'period') || ~isequal(r.channel, [2 3 5 7 12 30 200]) ...
        || ~isequal(r.kind, [2 21 20 1 4 3 1]) || ~isequal(r.units{2}, '')
      printf('FAIL: %s: channel order, numbers or kinds\n', f);
      n = n + 1;
    end
  end
end

function n = expect_refusal(f, err)
  n = 0;
  % int16/int32 recordings whose every recorded channel is exported can be
  % read from a standard export; the others must be refused.
  refusable = ~isempty(regexp(f, '(format2|format3|kinds2|kinds3|kinds0|kinds1|kinds)\.Q', 'once'));
  if ~strcmp(err.identifier, 'qtxread:needfull') || isempty(strfind(err.message, '--full')) || ~refusable
    printf('FAIL: %s (standard export): %s\n', f, err.message);
    n = 1;
  end
end

function n = refusals(work)
  n = 0;
  full = fullfile(work, 'full');
  std = fullfile(work, 'std');
  cases = {
    {fullfile(full, 'absent.QTX')}, 'qtxread:missing'
    {fullfile(full, 'other.QTX')}, 'qtxread:mismatch'
    {fullfile(full, 'kinds0.QTX'), 'frames', [299 2]}, 'qtxread:range'
    {fullfile(full, 'kinds0.QTX'), 'frames', [300 1]}, 'qtxread:range'
    {fullfile(full, 'kinds0.QTX'), 'frames', [-1 2]}, 'qtxread:usage'
    {fullfile(full, 'kinds0.QTX'), 'channels', {'no such'}}, 'qtxread:channel'
    {fullfile(full, 'kinds0.QTX'), 'channels', 8}, 'qtxread:channel'
    {fullfile(full, 'kinds0.QTX'), 'class', 'int8'}, 'qtxread:usage'
    {fullfile(std, 'format2.QTX')}, 'qtxread:needfull'
    {fullfile(std, 'format3.QTX')}, 'qtxread:needfull'
    {fullfile(std, 'kinds.QTD')}, 'qtxread:needfull'
  };
  % No MAT-file beside the recording.
  copyfile(fullfile(full, 'format0.QTX'), fullfile(work, 'alone.QTX'));
  cases(end + 1, :) = {{fullfile(work, 'alone.QTX')}, 'qtxread:nomat'};
  for k = 1:size(cases, 1)
    args = cases{k, 1};
    try
      qtxread(args{:});
      printf('FAIL: %s: no error (expected %s)\n', args{1}, cases{k, 2});
      n = n + 1;
    catch err
      if ~strcmp(err.identifier, cases{k, 2})
        printf('FAIL: %s: %s (expected %s)\n', args{1}, err.message, cases{k, 2});
        n = n + 1;
      end
    end
  end
end

function p = mat_of(f)
  [folder, base] = fileparts(f);
  p = fullfile(folder, [base, '.MAT']);
end

function d = read_dump(csv)
  % The header row names the channels; a recording without frames has no rows.
  fid = fopen(csv, 'r');
  header = fgetl(fid);
  fclose(fid);
  nc = numel(strfind(header, ',')) + 1;
  info = dir(csv);
  if info.bytes <= numel(header) + 1
    d = zeros(0, nc);
  else
    d = dlmread(csv, ',', 1, 0);
  end
end
OCTAVE

(cd "$work" && octave --no-gui --no-window-system --quiet --norc \
    --eval "warning('off', 'backtrace'); addpath('$SRC_DIR/matlab'); addpath('$work'); check('$work', '$full_cases')") \
    || fail "qtxread checks"

# The README example, as written there, in a folder holding its recording.
example=$(awk '/^<!-- qtxread example -->$/ {on = 1; next} on && /^```matlab$/ {grab = 1; next} grab && /^```$/ {exit} grab {print}' "$SRC_DIR/README.md")
[ -n "$example" ] || fail "README: no example after the qtxread example marker"
mkdir "$work/example"
cp "$TESTDATA_DIR/inputs/plain.QTD" "$work/example/"
(cd "$work/example" && "$BIN_DIR/qtx2mat" --quiet --full plain.QTD) || fail "qtx2mat --full plain.QTD"
out=$(cd "$work/example" && octave --no-gui --no-window-system --quiet --norc \
    --eval "addpath('$SRC_DIR/matlab'); $example" 2>&1) || fail "README example: $out"
echo "$out" | grep -q "Pressure" || fail "README example printed no channel: $out"
echo "ok: qtxread equals qtxdump; slices, refusals and the README example"
