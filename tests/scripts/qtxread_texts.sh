#!/bin/bash
# matlab/qtxread.m under GNU Octave reads recordings whose channel names,
# units, comment and event texts hold Windows-1252 bytes above 0x7F (degree
# sign, micro sign, e acute, euro sign, Y diaeresis, an unassigned byte) and
# gives them as the characters they stand for, the names as qtxdump shows them;
# every byte from 0x80 to 0xFF as Octave's own Windows-1252 conversion has it.
#
# Usage: qtxread_texts.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)
BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }

if ! command -v octave >/dev/null 2>&1; then
    if [ -n "${CI:-}" ]; then echo "FAIL: octave is not installed"; exit 1; fi
    echo "SKIP: octave is not installed"; exit 77
fi
for p in qtx2mat qtxdump qtx_kinds_recording; do
    [ -x "$BIN_DIR/$p" ] || { echo "FAIL: $BIN_DIR/$p has not been built"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cases="texts.QTD texts2.QTX"
"$BIN_DIR/qtx_kinds_recording" "$work/texts.QTD" 0 20 cp1252 || fail "qtx_kinds_recording texts.QTD"
"$BIN_DIR/qtx_kinds_recording" "$work/texts2.QTX" 2 20 cp1252 || fail "qtx_kinds_recording texts2.QTX"
(cd "$work" && "$BIN_DIR/qtx2mat" --quiet --full $cases) || fail "qtx2mat --full"
for f in $cases; do
    "$BIN_DIR/qtxdump" --samples "$work/$f" | head -n 1 >"$work/$f.names" || fail "qtxdump $f"
done

# The file is UTF-8: the expected texts below are the characters themselves.
cat >"$work/check.m" <<'OCTAVE'
function check(work, cases)
  failures = 0;
  c1 = char([194 129]);  % U+0081, the unassigned byte 0x81 kept by its number
  names = strsplit(strtrim(cases), ' ');
  for i = 1:numel(names)
    f = fullfile(work, names{i});
    try
      r = qtxread(f);
    catch err
      printf('FAIL: %s: %s\n', f, err.message);
      failures = failures + 1;
      continue;
    end
    p = qtxread(f, 'channels', {'Temp °C', 'café €'});
    got = {r.names{r.channel == 7}, r.units{r.channel == 7}, r.names{r.channel == 2}, r.units{r.channel == 2}, ...
           r.comment, r.events(1).text, r.events(2).text, p.names{1}, p.names{2}};
    want = {'Temp °C', '°C', 'café €', 'µV', ['°C µV é € Ÿ', c1], 'valve é', '€ µ °', 'Temp °C', 'café €'};
    for k = 1:numel(want)
      if ~strcmp(got{k}, want{k})
        printf('FAIL: %s: text %d is "%s" (bytes %s), expected "%s"\n', f, k, got{k}, num2str(double(got{k})), ...
               want{k});
        failures = failures + 1;
      end
    end
    % The same names as qtxdump prints (it lists the frame's values, in frame
    % order, the channel of kind 0 included).
    fid = fopen([f, '.names'], 'r');
    header = fgetl(fid);
    fclose(fid);
    dumped = strsplit(header, ',');
    if ~all(ismember(r.names, dumped(2:end)))
      printf('FAIL: %s: names differ from qtxdump: %s\n', f, header);
      failures = failures + 1;
    end
  end
  failures = failures + every_byte(work);
  if failures > 0
    printf('%d failures\n', failures);
    exit(1);
  end
  printf('all texts read as characters\n');
  exit(0);
end

% Every byte from 0x80 to 0xFF, as event texts of a MAT-file beside its
% recording, against Octave's own Windows-1252 conversion; the five bytes it
% leaves unassigned keep their number.
function n = every_byte(work)
  n = 0;
  folder = fullfile(work, 'table');
  mkdir(folder);
  copyfile(fullfile(work, 'texts.QTD'), folder);
  m = load(fullfile(work, 'texts.MAT'), '-v4');
  bytes = {128:207, 208:255};
  t = zeros(80, 2);
  t(1:80, 1) = bytes{1};
  t(1:48, 2) = bytes{2};
  m.qtx_ev_text = char(t);
  save('-v4', fullfile(folder, 'texts.MAT'), '-struct', 'm');
  r = qtxread(fullfile(folder, 'texts.QTD'));
  for k = 1:2
    want = '';
    for b = bytes{k}
      if any(b == [129 141 143 144 157])
        want = [want, char([194 b])];
      else
        want = [want, native2unicode(uint8(b), 'windows-1252')];
      end
    end
    if ~strcmp(r.events(k).text, want)
      got = double(r.events(k).text);
      at = find(got(1:min(end, numel(want))) ~= double(want(1:min(end, numel(got)))), 1);
      printf('FAIL: bytes %d to %d: UTF-8 differs from byte %d of the expected text on\n', bytes{k}(1), ...
             bytes{k}(end), at);
      n = n + 1;
    end
  end
end
OCTAVE

(cd "$work" && octave --no-gui --no-window-system --quiet --norc \
    --eval "warning('off', 'all'); addpath('$SRC_DIR/matlab'); addpath('$work'); check('$work', '$cases')") \
    || fail "qtxread text checks"
echo "ok: qtxread gives Windows-1252 texts as characters"
