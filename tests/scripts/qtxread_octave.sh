#!/bin/bash
# matlab/qtxread.m under GNU Octave: the physical values it reads equal those of
# `qtxdump --samples` for recordings of every sample format with every channel
# kind, reordered frame positions and unrecorded channels; partial reads are
# slices of the full read, channels chosen by logical number or by name; a
# standard export is refused unless the caller assumes linear channels, and
# what it cannot describe is refused even then, as are a missing file, a
# MAT-file of another recording and frames past the end.  The examples of the
# README and of docs/matlab.md run as written.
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
  if full
    r = qtxread(f);
  else
    r = qtxread(f, 'assume', 'linear');
  end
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
  % logical channel number and by name, single precision.
  ns = size(r.data, 1);
  nc = size(r.data, 2);
  if ns >= 3 && nc >= 2
    first = floor(ns / 3);
    count = ns - first - 1;
    cols = [nc, 1];
    if full
      p = qtxread(f, 'frames', [first count], 'channels', r.channel(cols));
      q = qtxread(f, 'channels', r.names(cols), 'frames', [first count], 'class', 'single');
    else
      p = qtxread(f, 'frames', [first count], 'channels', r.names(cols), 'assume', 'linear');
      q = qtxread(f, 'channels', r.names(cols), 'frames', [first count], 'class', 'single', 'assume', 'linear');
    end
    if ~isequal(p.data, r.data(first + 1:first + count, cols)) || ~isequal(p.names, r.names(cols)) ...
        || ~isequal(p.t, r.t(first + 1:first + count)) || p.first ~= first
      printf('FAIL: %s: frames [%d %d] of columns [%d %d] differ from the full read\n', f, first, count, cols);
      n = n + 1;
    end
    if ~isa(q.data, 'single') || ~isequal(q.data, single(p.data))
      printf('FAIL: %s: the same slice by name in single precision differs\n', f);
      n = n + 1;
    end
    if full
      e = qtxread(f, 'frames', [ns 0]);
    else
      e = qtxread(f, 'frames', [ns 0], 'assume', 'linear');
    end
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
  % Each refusal: its identifier, and words the message must hold (the file,
  % the numbers as the caller gave them, the remedy).
  n = 0;
  full = fullfile(work, 'full');
  std = fullfile(work, 'std');
  k0 = fullfile(full, 'kinds0.QTX');
  cases = {
    {fullfile(full, 'absent.QTX')}, 'qtxread:missing', {'absent.QTX'}
    {full}, 'qtxread:missing', {'folder'}
    {fullfile(full, 'other.QTX')}, 'qtxread:mismatch', {'other.MAT', 'other.QTX'}
    {fullfile(full, 'plain.MAT')}, 'qtxread:args', {'plain.MAT', 'recording'}
    {k0, 'frames', [299 2]}, 'qtxread:range', {'frames 299 to 300 asked', 'has 300 frames'}
    {k0, 'frames', [300 1]}, 'qtxread:range', {'frames 300 to 300 asked'}
    {k0, 'frames', [301 0]}, 'qtxread:range', {'frame 301'}
    {k0, 'frames', [-1 2]}, 'qtxread:args', {'frames'}
    {k0, 'frames', [0.5 2]}, 'qtxread:args', {'frames'}
    {k0, 'channels', {'no such'}}, 'qtxread:channel', {'no such', 'kinds0.QTX'}
    % Logical numbers, spoken of as r.channel shows them.
    {k0, 'channels', 8}, 'qtxread:channel', {'no channel 8', '2 3 5 7 12 30 200'}
    {k0, 'channels', 256}, 'qtxread:args', {'0 to 255'}
    {k0, 'channels', -1}, 'qtxread:args', {'0 to 255'}
    {k0, 'channels', 1.5}, 'qtxread:args', {'0 to 255'}
    {k0, 'channels', {2}}, 'qtxread:args', {'names'}
    {k0, 'class', 'int8'}, 'qtxread:args', {'class'}
    {k0, 'assume', 'log'}, 'qtxread:args', {'linear'}
    {k0, 'frames'}, 'qtxread:args', {'pairs'}
    {k0, 'colour', 1}, 'qtxread:args', {'colour'}
    {fullfile(full, 'plain.QTD'), 'channels', [2 4]}, 'qtxread:channel', {'no channel 4', '0 1 2 3'}
    % A standard export is refused with the reason and the remedy ...
    {fullfile(std, 'plain.QTD')}, 'qtxread:needfull', {'plain.MAT', 'qtx2mat --full', 'assume'}
    {fullfile(std, 'format1.QTX')}, 'qtxread:needfull', {'qtx2mat --full'}
    % ... and what it cannot describe even when linear channels are assumed.
    {fullfile(std, 'format2.QTX'), 'assume', 'linear'}, 'qtxread:needfull', {'--full'}
    {fullfile(std, 'format3.QTX'), 'assume', 'linear'}, 'qtxread:needfull', {'--full'}
    {fullfile(std, 'kinds.QTD'), 'assume', 'linear'}, 'qtxread:needfull', {'--full'}
    {fullfile(std, 'plain.QTD'), 'channels', 1, 'assume', 'linear'}, 'qtxread:channel', {'by name'}
  };
  % No MAT-file beside the recording.
  copyfile(fullfile(full, 'format0.QTX'), fullfile(work, 'alone.QTX'));
  cases(end + 1, :) = {{fullfile(work, 'alone.QTX')}, 'qtxread:nomat', {'alone.MAT', '--full'}};
  for k = 1:size(cases, 1)
    args = cases{k, 1};
    try
      qtxread(args{:});
      printf('FAIL: %s: no error (expected %s)\n', args{1}, cases{k, 2});
      n = n + 1;
    catch err
      words = cases{k, 3};
      missing = words(cellfun(@(w) isempty(strfind(err.message, w)), words));
      if ~strcmp(err.identifier, cases{k, 2}) || ~isempty(missing)
        printf('FAIL: %s (case %d): [%s] %s (expected %s with "%s")\n', args{1}, k, err.identifier, ...
               err.message, cases{k, 2}, strjoin(words, '", "'));
        n = n + 1;
      end
    end
  end
  n = n + channel_choice(full, std);
end

% The same channels by logical number, by name and, for a standard export,
% by name under the assumption: the numbers are those of r.channel.
function n = channel_choice(full, std)
  n = 0;
  r = qtxread(fullfile(full, 'plain.QTD'));
  p = qtxread(fullfile(full, 'plain.QTD'), 'channels', [2 0]);
  q = qtxread(fullfile(full, 'plain.QTD'), 'channels', r.names([3 1]));
  s = qtxread(fullfile(std, 'plain.QTD'), 'channels', r.names([3 1]), 'assume', 'linear');
  if ~isequal(r.channel, [0 1 2 3]) || ~isequal(p.channel, [2 0]) || ~isequal(p.data, r.data(:, [3 1])) ...
      || ~isequal(q.data, p.data) || ~isequal(s.names, p.names) || max(abs(s.data(:) - p.data(:))) > 1e-5
    printf('FAIL: plain.QTD: channels [2 0] are not columns 3 and 1 of the full read\n');
    n = 1;
  end
  % The reciprocal channel: a standard export cannot know it, the full one
  % gives the library's value.
  if abs(r.data(11, 4) - 1.2605) > 1e-4
    printf('FAIL: plain.QTD: Period %.4f in frame 10, the library has 1.2605\n', r.data(11, 4));
    n = n + 1;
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
# The example of docs/matlab.md, likewise.
example=$(awk '/^<!-- qtxread docs example -->$/ {on = 1; next} on && /^```matlab$/ {grab = 1; next} grab && /^```$/ {exit} grab {print}' "$SRC_DIR/docs/matlab.md")
[ -n "$example" ] || fail "docs/matlab.md: no example after the qtxread docs example marker"
out=$(cd "$work/example" && octave --no-gui --no-window-system --quiet --norc \
    --eval "addpath('$SRC_DIR/matlab'); $example" 2>&1) || fail "docs/matlab.md example: $out"
echo "$out" | grep -q "Period" || fail "docs/matlab.md example printed no channel: $out"
echo "$out" | grep -q "^ *2 *0 *$" || fail "docs/matlab.md example: channels 2 0 not read as asked: $out"
echo "ok: qtxread equals qtxdump; slices, refusals and the examples of the README and docs/matlab.md"
