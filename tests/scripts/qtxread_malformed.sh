#!/bin/bash
# matlab/qtxread.m under GNU Octave, given MAT-files it must not trust: a
# MAT-file of another recording (also of the same size), a recording changed
# since its export, header values that would read header bytes as samples or
# size gigabytes of memory (frames of 0 values included), and variables of
# the wrong kind, shape or range.  Each is refused before anything is read or
# allocated, with an identifier and one message naming the variable or file.
#
# Usage: qtxread_malformed.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

SRC_DIR=$(cd "$(dirname "$0")/../.." && pwd)
BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=$(cd "${2:?TESTDATA_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $2"; exit 1; }

if ! command -v octave >/dev/null 2>&1; then
    if [ -n "${CI:-}" ]; then echo "FAIL: octave is not installed"; exit 1; fi
    echo "SKIP: octave is not installed"; exit 77
fi
[ -x "$BIN_DIR/qtx2mat" ] || { echo "FAIL: $BIN_DIR/qtx2mat has not been built"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

for f in plain.QTD format2.QTX format3.QTX; do cp "$TESTDATA_DIR/inputs/$f" "$work/" || fail "copy $f"; done
(cd "$work" && "$BIN_DIR/qtx2mat" --quiet --full plain.QTD format2.QTX format3.QTX) || fail "qtx2mat --full"
mkdir "$work/std"
cp "$TESTDATA_DIR/inputs/plain.QTD" "$work/std/"
(cd "$work/std" && "$BIN_DIR/qtx2mat" --quiet plain.QTD) || fail "qtx2mat"

cat >"$work/check.m" <<'OCTAVE'
function check(work)
  % Each case: a recording made from plain.QTD (its bytes changed by an
  % action), its MAT-file made from a good one (variables set or removed),
  % the identifier expected and words the message must hold.  Cases named
  % "assumed" read a standard export under 'assume', 'linear'.
  full = load(fullfile(work, 'plain.MAT'), '-v4');
  std = load(fullfile(work, 'std', 'plain.MAT'), '-v4');
  f2 = load(fullfile(work, 'format2.MAT'), '-v4');
  big = 2^31 - 1;
  cases = {
    % MAT-files of other recordings.  format2 and format3 have the same size.
    'same size', 'format3.QTX', f2, {}, 'qtxread:mismatch', {'case.MAT', 'case.QTX', 'header'}
    'other size', 'format2.QTX', full, {}, 'qtxread:mismatch', {'case.MAT', 'case.QTX', 'bytes'}
    'grown', 'append', full, {}, 'qtxread:mismatch', {'26721 bytes'}
    'header changed', 'flip', full, {}, 'qtxread:mismatch', {'header'}
    'standard beside another', 'format2.QTX', std, {}, 'qtxread:needfull', {'--full'}
    % Values that would read header bytes as samples or size the memory.
    'offset 0', '', full, {'l_FileOfs', 0}, 'qtxread:badmat', {'qtx_source', 'l_FileOfs'}
    'offset 0, assumed', '', std, {'l_FileOfs', 0}, 'qtxread:badmat', {'l_FileOfs = 0', 'preamble'}
    'offset NaN', '', full, {'l_FileOfs', NaN}, 'qtxread:badmat', {'l_FileOfs', 'NaN'}
    'offset negative, assumed', '', std, {'l_FileOfs', -4}, 'qtxread:badmat', {'l_FileOfs = -4'}
    'hostile frame count', '', full, {'l_ns', 3e8}, 'qtxread:short', {'300000000 frames', '26720 bytes'}
    'hostile frame count, assumed', '', std, {'l_ns', 3e8}, 'qtxread:short', {'300000000 frames'}
    'frames past 2^31', '', full, {'l_ns', 2^31}, 'qtxread:badmat', {'l_ns'}
    'frames of 0 values', '', full, {'l_ns', big; 'qtx_frame_values', 0; 'l_name', char(zeros(15, 0)); ...
        'l_unit', char(zeros(7, 0)); 'qtx_channel', []; 'qtx_position', []; 'qtx_kind', []; ...
        'qtx_gain', []; 'qtx_offset', []}, 'qtxread:range', {'2147483647 frames', 'no channel'}
    % Values of the wrong kind or shape.
    'l_ns NaN', '', full, {'l_ns', NaN}, 'qtxread:badmat', {'l_ns', 'whole number'}
    'l_ns two values', '', full, {'l_ns', [10 20]}, 'qtxread:badmat', {'l_ns', '1x2'}
    'l_ns a fraction', '', full, {'l_ns', 59.5}, 'qtxread:badmat', {'l_ns', '59.5'}
    'l_fs infinite', '', full, {'l_fs', Inf}, 'qtxread:badmat', {'l_fs'}
    'l_ne a fraction', '', full, {'l_ne', 1.5}, 'qtxread:badmat', {'l_ne'}
    'l_ev too short', '', full, {'l_ev', [1 2]}, 'qtxread:badmat', {'l_ev', '3'}
    'position a fraction', '', full, {'qtx_position', [0 1.5 2 3]}, 'qtxread:badmat', {'qtx_position', '1.5'}
    'position past the frame', '', full, {'qtx_position', [0 1 2 4]}, 'qtxread:badmat', {'qtx_position', '4'}
    'position missing', '', full, {'qtx_position', [0 1 2]}, 'qtxread:badmat', {'qtx_position', '4 finite'}
    'channel number 256', '', full, {'qtx_channel', [0 1 2 256]}, 'qtxread:badmat', {'qtx_channel', '256'}
    'gain NaN', '', full, {'qtx_gain', [1 NaN 1 1]}, 'qtxread:badmat', {'qtx_gain'}
    'format two values', '', full, {'qtx_format', [0 1]}, 'qtxread:badmat', {'qtx_format', '1x2'}
    'format unknown', '', full, {'qtx_format', 7}, 'qtxread:format', {'sample format 7'}
    'layout 2', '', full, {'qtx_layout', 2}, 'qtxread:layout', {'layout 2'}
    'event texts too few', '', full, {'qtx_ev_text', char(zeros(80, 1))}, 'qtxread:badmat', ...
        {'qtx_ev_text', '1 texts for 3 events'}
    'names and units disagree', '', full, {'l_unit', char(zeros(7, 3))}, 'qtxread:badmat', {'l_unit', 'l_name'}
    'name bytes out of range', '', full, {'l_name', 300 * ones(15, 4)}, 'qtxread:badmat', {'l_name'}
    'fingerprint missing', '', full, {'qtx_source', '-'}, 'qtxread:badmat', {'qtx_source', '--full'}
    'fingerprint shape', '', full, {'qtx_source', [26720 26240]}, 'qtxread:badmat', {'qtx_source'}
    'fingerprint wrong sum', '', full, {'qtx_source', full.qtx_source + [0 0 1]}, 'qtxread:mismatch', {'header'}
    'standard without l_nc, assumed', '', std, {'l_nc', '-'}, 'qtxread:badmat', {'l_nc'}
  };
  failures = 0;
  for k = 1:size(cases, 1)
    [name, source, m, changes, id, words] = cases{k, :};
    folder = fullfile(work, sprintf('case%d', k));
    mkdir(folder);
    if isempty(strfind(source, '.QTX'))
      rec = fullfile(folder, 'case.QTD');
    else
      rec = fullfile(folder, 'case.QTX');
    end
    make_recording(work, source, rec);
    for c = 1:size(changes, 1)
      if ischar(changes{c, 2}) && strcmp(changes{c, 2}, '-')
        m = rmfield(m, changes{c, 1});
      else
        m.(changes{c, 1}) = changes{c, 2};
      end
    end
    save('-v4', fullfile(folder, 'case.MAT'), '-struct', 'm');
    assumed = {};
    if ~isempty(strfind(name, 'assumed'))
      assumed = {'assume', 'linear'};
    end
    lastwarn('');
    try
      r = qtxread(rec, assumed{:});
      printf('FAIL: %s: read %dx%d values (expected %s)\n', name, size(r.data, 1), size(r.data, 2), id);
      failures = failures + 1;
      continue;
    catch err
    end
    missing = words(cellfun(@(w) isempty(strfind(err.message, w)), words));
    % One message: it starts with the reader's name once and holds no line
    % break, so that two messages never run together.
    single = numel(strfind(err.message, 'qtxread: ')) == 1 && isempty(strfind(err.message, sprintf('\n')));
    if ~strcmp(err.identifier, id) || ~isempty(missing) || ~single
      printf('FAIL: %s: [%s] %s (expected %s with "%s")\n', name, err.identifier, err.message, id, ...
             strjoin(words, '", "'));
      failures = failures + 1;
    end
  end
  if failures > 0
    printf('%d failures\n', failures);
    exit(1);
  end
  printf('all %d malformed cases refused\n', size(cases, 1));
  exit(0);
end

function make_recording(work, source, rec)
  % plain.QTD unless another recording is named; 'append' adds a byte,
  % 'flip' changes a byte of the header (the comment) in place.
  switch source
    case {'', 'append', 'flip'}
      copyfile(fullfile(work, 'plain.QTD'), rec);
    otherwise
      copyfile(fullfile(work, source), rec);
  end
  if strcmp(source, 'append')
    fid = fopen(rec, 'a');
    fwrite(fid, 0, 'uint8');
    fclose(fid);
  elseif strcmp(source, 'flip')
    fid = fopen(rec, 'r+');
    fseek(fid, 200, 'bof');
    b = fread(fid, 1, 'uint8');
    fseek(fid, 200, 'bof');
    fwrite(fid, 255 - b, 'uint8');
    fclose(fid);
  end
end
OCTAVE

(cd "$work" && octave --no-gui --no-window-system --quiet --norc \
    --eval "warning('off', 'all'); addpath('$SRC_DIR/matlab'); addpath('$work'); check('$work')") \
    || fail "qtxread malformed checks"
echo "ok: qtxread refuses MAT-files it cannot trust"
