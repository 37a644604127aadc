function r = qtxread(recording, varargin)
%QTXREAD  Physical samples of a QTD/QTX recording, using its exported MAT-file.
%
%   r = qtxread(recording)
%   r = qtxread(recording, 'frames', [first count], 'channels', sel, 'class', cls)
%   r = qtxread(recording, 'assume', 'linear')
%
%   recording  path of the .QTD or .QTX file.  Its MAT-file, written by
%              qtx2mat --full, must lie beside it under the same name with
%              the extension .MAT (upper case).
%   'frames'   [first count]: count frames from frame first; first counts
%              from 0, as the event positions do.  Default: every frame.
%   'channels' logical channel numbers (0 to 255, as r.channel shows them)
%              or channel names (a text or a cell array of texts), in the
%              order wanted.  Default: every exported channel.
%   'class'    'double' (default) or 'single': the class of r.data.
%   'assume'   'linear': read a MAT-file written without --full (see below).
%
%   r.data     physical values, one row per frame, one column per channel
%   r.names, r.units   cell arrays (column) of the channel names and units
%   r.channel  logical channel numbers of the columns ([] without --full)
%   r.kind     channel kinds of the columns ([] without --full)
%   r.fs       sampling rate in Hz;  r.t  time of each row in seconds from
%              the start of the recording;  r.first  the first frame read
%   r.start    start of the recording as a 1x6 date vector
%   r.events   struct array with fields frame (0-based) and text
%   r.comment  the recording's comment
%   r.format   sample format code (0 int16, 1 int32, 2 single linear value,
%              3 single normalised value)
%
%   The MAT-file of qtx2mat --full holds a fingerprint of its recording
%   (qtx_source); a recording that is not the one exported is refused.
%   A MAT-file written without --full holds no channel kinds, no frame
%   positions and no fingerprint, and is refused.  With 'assume', 'linear'
%   it is read (int16/int32 recordings whose every recorded channel is
%   exported only) on the assumption that every channel is linear and that
%   the frame holds the channels in the order of their numbers, with a
%   warning: a reciprocal or reordered channel then comes out wrong.
%
%   Texts (names, units, comment, event texts) are Windows-1252 in the
%   files and come out as characters.  Every error has an identifier:
%   qtxread:args, :missing, :nomat, :badmat, :needfull, :mismatch, :range,
%   :channel, :format, :layout, :open, :short.
%
%   Runs unchanged in MATLAB and GNU Octave.

  % MATLAB's string scalars ("plain.QTD") are taken as texts.
  if nargin >= 1 && isa(recording, 'string') && numel(recording) == 1
    recording = char(recording);
  end
  if nargin < 1 || ~ischar(recording) || isempty(recording) || size(recording, 1) ~= 1
    error('qtxread:args', 'qtxread: give the path of a .QTD or .QTX recording as a text');
  end
  [frames, sel, cls, assume] = parse_options(varargin);

  [unused, unused2, ext] = fileparts(recording);
  if strcmpi(ext, '.MAT')
    error('qtxread:args', 'qtxread: "%s" is a MAT-file; give the recording (.QTD or .QTX) beside it', recording);
  end
  switch exist(recording, 'file')
    case 2
    case 7
      error('qtxread:missing', 'qtxread: "%s" is a folder, not a recording', recording);
    otherwise
      error('qtxread:missing', 'qtxread: recording "%s" not found', recording);
  end
  matpath = mat_name(recording);
  if exist(matpath, 'file') ~= 2
    error('qtxread:nomat', 'qtxread: no MAT-file "%s" beside "%s"; export the recording with qtx2mat --full', ...
          matpath, recording);
  end
  % The extension is not .mat, so load must be told the file's format:
  % MATLAB reads Level 4 under '-mat', Octave wants '-v4'.
  if exist('OCTAVE_VERSION', 'builtin') ~= 0
    matopt = '-v4';
  else
    matopt = '-mat';
  end
  try
    m = load(matpath, matopt);
  catch err
    error('qtxread:badmat', 'qtxread: cannot read "%s" as a MAT-file: %s', matpath, err.message);
  end

  % Every value is checked before it is used to size anything: a damaged or
  % hand-made MAT-file must end in an error that names the variable, never in
  % an allocation of gigabytes or in header bytes read as samples.
  big = 2^31 - 1;
  ns = whole(m, 'l_ns', 0, big, matpath);
  offset0 = whole(m, 'l_FileOfs', 0, big, matpath);
  names = texts(m, 'l_name', matpath);
  units = texts(m, 'l_unit', matpath);
  nch = numel(names);
  if numel(units) ~= nch
    error('qtxread:badmat', 'qtxread: l_unit in "%s" lists %d channels, l_name %d', matpath, numel(units), nch);
  end
  fs = real_scalar(m, 'l_fs', matpath);
  start = zeros(1, 7);
  parts = {'l_year', 'l_month', 'l_day', 'l_hour', 'l_min', 'l_sec', 'l_msec'};
  for k = 1:numel(parts)
    start(k) = real_scalar(m, parts{k}, matpath);
  end
  comment = texts(m, 'l_comment', matpath);
  comment = [comment{:}, ''];
  info = dir(recording);

  if isfield(m, 'qtx_layout')
    layout = whole(m, 'qtx_layout', 0, big, matpath);
    if layout ~= 1
      error('qtxread:layout', 'qtxread: "%s" has qtx_ variables of layout %d; this reader knows layout 1', ...
            matpath, layout);
    end
    check_source(m, recording, matpath, info.bytes, offset0);
    format = whole(m, 'qtx_format', 0, 65535, matpath);
    nv = whole(m, 'qtx_frame_values', 0, 32767, matpath);
    channel = wholes(m, 'qtx_channel', nch, 0, 255, matpath);
    position = wholes(m, 'qtx_position', nch, 0, max(nv - 1, 0), matpath);
    if nch > 0 && nv == 0
      error('qtxread:badmat', 'qtxread: qtx_frame_values = 0 in "%s", but it lists %d channels', matpath, nch);
    end
    kind = wholes(m, 'qtx_kind', nch, 0, 255, matpath);
    gain = reals(m, 'qtx_gain', nch, matpath);
    offset = reals(m, 'qtx_offset', nch, matpath);
  else
    if ~strcmp(assume, 'linear')
      error('qtxread:needfull', ['qtxread: "%s" is a standard export: it does not say which channels are ' ...
            'linear, where each stands in the frame or which recording it was made from, so values could ' ...
            'come out wrong without a sign; export the recording with qtx2mat --full (or pass ''assume'', ' ...
            '''linear'' to read it as linear channels in channel-number order)'], matpath);
    end
    [format, nv, gain, offset] = standard_layout(m, recording, matpath, nch);
    channel = [];
    kind = [];
    position = 0:nch - 1;
  end
  switch format
    case 0
      precision = 'int16=>double';
      bytes = 2;
    case 1
      precision = 'int32=>double';
      bytes = 4;
    case {2, 3}
      precision = 'single=>double';
      bytes = 4;
    otherwise
      error('qtxread:format', 'qtxread: sample format %d (qtx_format in "%s") is not known', format, matpath);
  end
  framebytes = nv * bytes;
  events = events_of(m, matpath);

  if isempty(frames)
    first = 0;
    count = ns;
  else
    first = frames(1);
    count = frames(2);
  end
  if first + count > ns
    if count == 0
      asked = sprintf('frame %d (no frames from there) asked', first);
    else
      asked = sprintf('frames %d to %d asked', first, first + count - 1);
    end
    if ns == 0
      error('qtxread:range', 'qtxread: %s; "%s" has no frames', asked, recording);
    end
    error('qtxread:range', 'qtxread: %s; "%s" has %d frames (0 to %d)', asked, recording, ns, ns - 1);
  end
  % The frames asked for must be in the file before anything is made for them.
  if count > 0
    if framebytes == 0
      error('qtxread:range', ['qtxread: "%s" claims %d frames but records no channel (frames of 0 values): ' ...
            'there are no samples to read'], recording, ns);
    end
    if offset0 < 136
      error('qtxread:badmat', ['qtxread: l_FileOfs = %d in "%s" puts the samples inside the 136-byte header ' ...
            'preamble of "%s"'], offset0, matpath, recording);
    end
    if info.bytes < offset0 + ns * framebytes
      error('qtxread:short', ['qtxread: "%s" has %d bytes, too few for the %d frames of %d bytes from byte %d ' ...
            'that "%s" describes'], recording, info.bytes, ns, framebytes, offset0, matpath);
    end
  end
  if framebytes > 0 && info.bytes - (offset0 + ns * framebytes) >= framebytes
    warning('qtxread:extra', 'qtxread: "%s" holds more frames than its MAT-file "%s" says (%d)', ...
            recording, matpath, ns);
  end

  cols = select_columns(sel, names, channel, recording);

  [fid, why] = fopen(recording, 'r', 'l');
  if fid < 0
    error('qtxread:open', 'qtxread: cannot open "%s": %s', recording, why);
  end
  stored = [];
  ok = true;
  if count > 0 && ~isempty(cols)
    ok = fseek(fid, offset0 + first * framebytes, 'bof') == 0;
    if ok
      [stored, got] = fread(fid, [nv, count], precision, 0, 'l');
      ok = got == nv * count;
    end
  end
  fclose(fid);
  if ~ok
    error('qtxread:short', 'qtxread: "%s" ends before frame %d', recording, first + count - 1);
  end

  data = zeros(count, numel(cols));
  for j = 1:numel(cols)
    if count == 0
      break;
    end
    c = cols(j);
    v = stored(position(c) + 1, :)';
    if format == 2
      linear = v;
    else
      linear = v * gain(c) + offset(c);
    end
    k = 1;
    if ~isempty(kind)
      k = kind(c);
    end
    data(:, j) = physical(linear, k);
  end
  if strcmp(cls, 'single')
    data = single(data);
  end

  r.data = data;
  r.names = names(cols);
  r.units = units(cols);
  if isempty(channel)
    r.channel = [];
    r.kind = [];
  else
    r.channel = channel(cols);
    r.kind = kind(cols);
  end
  r.fs = fs;
  r.first = first;
  r.t = (first + (0:count - 1)') / r.fs;
  r.start = [start(1:5), start(6) + start(7) / 1000];
  r.events = events;
  r.comment = comment;
  r.format = format;
end

function [frames, sel, cls, assume] = parse_options(args)
  frames = [];
  sel = ':';
  cls = 'double';
  assume = '';
  if mod(numel(args), 2) ~= 0
    error('qtxread:args', 'qtxread: options come as name, value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if isa(name, 'string') && numel(name) == 1
      name = char(name);
    end
    if isa(value, 'string')
      if numel(value) == 1 && ~strcmpi(name, 'channels')
        value = char(value);
      else
        value = cellstr(value);
      end
    end
    if ~ischar(name) || size(name, 1) ~= 1
      error('qtxread:args', 'qtxread: option %d: option names are texts', (k + 1) / 2);
    end
    switch lower(name)
      case 'frames'
        if ~isnumeric(value) || ~isreal(value) || numel(value) ~= 2 || any(~isfinite(value)) ...
            || any(value < 0) || any(value ~= fix(value))
          error('qtxread:args', 'qtxread: ''frames'' takes [first count], whole numbers from 0');
        end
        frames = double(value(:))';
      case 'channels'
        if ischar(value) && size(value, 1) == 1
          value = {value};
        end
        if iscell(value)
          if ~all(cellfun(@(x) ischar(x) && size(x, 1) <= 1, value(:)))
            error('qtxread:args', 'qtxread: ''channels'' takes channel numbers or names (texts)');
          end
        elseif isnumeric(value) && isreal(value)
          v = double(value(:))';
          if any(~isfinite(v)) || any(v ~= fix(v)) || any(v < 0) || any(v > 255)
            error('qtxread:args', ['qtxread: ''channels'' takes logical channel numbers, whole numbers from 0 ' ...
                  'to 255 (as r.channel shows them), or names']);
          end
          value = v;
        else
          error('qtxread:args', 'qtxread: ''channels'' takes channel numbers or names (texts)');
        end
        sel = value;
      case 'class'
        if ~ischar(value) || ~any(strcmp(value, {'single', 'double'}))
          error('qtxread:args', 'qtxread: ''class'' takes ''single'' or ''double''');
        end
        cls = value;
      case 'assume'
        if ~ischar(value) || ~strcmp(value, 'linear')
          error('qtxread:args', 'qtxread: ''assume'' takes ''linear''');
        end
        assume = value;
      otherwise
        error('qtxread:args', 'qtxread: unknown option "%s"', name);
    end
  end
end

function p = mat_name(recording)
  % The extension (after the last dot of the file name) becomes .MAT; a name
  % without one gets .MAT appended.
  [folder, base] = fileparts(recording);
  p = fullfile(folder, [base, '.MAT']);
end

function x = value_of(m, name, matpath)
  if ~isfield(m, name)
    error('qtxread:badmat', 'qtxread: "%s" lacks the variable %s; export the recording with qtx2mat --full', ...
          matpath, name);
  end
  x = m.(name);
end

function x = real_scalar(m, name, matpath)
  x = value_of(m, name, matpath);
  if ~isnumeric(x) || ~isreal(x) || numel(x) ~= 1 || ~isfinite(double(x))
    error('qtxread:badmat', 'qtxread: %s in "%s" must be one finite number; it is %s', name, matpath, shown(x));
  end
  x = double(x);
end

function x = whole(m, name, lo, hi, matpath)
  x = value_of(m, name, matpath);
  if ~isnumeric(x) || ~isreal(x) || numel(x) ~= 1 || ~isfinite(double(x)) || double(x) ~= fix(double(x))
    error('qtxread:badmat', 'qtxread: %s in "%s" must be one whole number; it is %s', name, matpath, shown(x));
  end
  x = double(x);
  if x < lo || x > hi
    error('qtxread:badmat', 'qtxread: %s = %d in "%s" is outside %d to %d', name, x, matpath, lo, hi);
  end
end

function x = reals(m, name, n, matpath)
  x = value_of(m, name, matpath);
  if ~isnumeric(x) || ~isreal(x) || numel(x) ~= n || any(~isfinite(double(x(:))))
    error('qtxread:badmat', 'qtxread: %s in "%s" must hold %d finite numbers, one per channel; it is %s', ...
          name, matpath, n, shown(x));
  end
  x = double(x(:))';
end

function x = wholes(m, name, n, lo, hi, matpath)
  x = reals(m, name, n, matpath);
  bad = find(x ~= fix(x) | x < lo | x > hi, 1);
  if ~isempty(bad)
    error('qtxread:badmat', 'qtxread: %s in "%s" holds %s (element %d); it takes whole numbers from %d to %d', ...
          name, matpath, num2str(x(bad)), bad, lo, hi);
  end
end

function s = shown(x)
  % A value as a short phrase for a message, whatever it holds.
  if ischar(x)
    s = 'a text';
  elseif ~isnumeric(x)
    s = ['of class ', class(x)];
  elseif numel(x) ~= 1
    s = sprintf('%dx%d values', size(x, 1), size(x, 2));
  elseif ~isreal(x)
    s = 'complex';
  else
    s = num2str(double(x));
  end
end

function c = texts(m, name, matpath)
  % Fixed-width Windows-1252 texts, one per column, zero padded.
  t = value_of(m, name, matpath);
  if ~(ischar(t) || isnumeric(t)) || ndims(t) > 2
    error('qtxread:badmat', 'qtxread: %s in "%s" must be a text; it is %s', name, matpath, shown(t));
  end
  b = double(t);
  if any(b(:) < 0 | b(:) > 255 | b(:) ~= fix(b(:)))
    error('qtxread:badmat', 'qtxread: %s in "%s" must hold character bytes (0 to 255)', name, matpath);
  end
  if isempty(b)
    c = cell(0, 1);
    return;
  end
  c = cell(size(b, 2), 1);
  for k = 1:size(b, 2)
    col = b(:, k)';
    last = find(col ~= 0 & col ~= 32, 1, 'last');
    if isempty(last)
      c{k} = '';
    else
      c{k} = cp1252(col(1:last));
    end
  end
end

function s = cp1252(b)
  % Windows-1252 bytes to characters.  Octave's texts are UTF-8, MATLAB's
  % UTF-16, so each gets the code points in its own form.  The bytes that
  % Windows-1252 leaves unassigned keep their number, as Windows converts them.
  persistent high
  if isempty(high)
    high = [8364 129 8218 402 8222 8230 8224 8225 710 8240 352 8249 338 141 381 143 ...
            144 8216 8217 8220 8221 8226 8211 8212 732 8482 353 8250 339 157 382 376];
  end
  u = b;
  in = b >= 128 & b < 160;
  u(in) = high(b(in) - 127);
  if exist('OCTAVE_VERSION', 'builtin') == 0 || all(u < 128)
    s = char(u);
    return;
  end
  % UTF-8: one byte below 0x80, two below 0x800, else three (all of
  % Windows-1252 lies in the basic plane).
  n = 1 + (u >= 128) + (u >= 2048);
  out = zeros(1, sum(n));
  at = cumsum(n) - n;
  one = n == 1;
  two = n == 2;
  three = n == 3;
  out(at(one) + 1) = u(one);
  out(at(two) + 1) = 192 + floor(u(two) / 64);
  out(at(two) + 2) = 128 + mod(u(two), 64);
  out(at(three) + 1) = 224 + floor(u(three) / 4096);
  out(at(three) + 2) = 128 + mod(floor(u(three) / 64), 64);
  out(at(three) + 3) = 128 + mod(u(three), 64);
  s = char(out);
end

function check_source(m, recording, matpath, size_now, offset0)
  % The fingerprint qtx2mat --full takes of the recording: its size in bytes,
  % the number of leading bytes checked (up to the data offset) and their
  % Adler-32.  A different size or header means another recording, or this one
  % rewritten since: its frames would not be the ones described.
  src = value_of(m, 'qtx_source', matpath);
  if ~isnumeric(src) || ~isreal(src) || numel(src) ~= 3 || any(~isfinite(double(src(:)))) ...
      || any(double(src(:)) ~= fix(double(src(:)))) || any(double(src(:)) < 0) || double(src(3)) >= 2^32
    error('qtxread:badmat', 'qtxread: qtx_source in "%s" must be three whole numbers from 0; it is %s', ...
          matpath, shown(src));
  end
  src = double(src(:))';
  if src(1) ~= size_now
    error('qtxread:mismatch', ['qtxread: "%s" does not describe "%s": it was exported from a file of %d bytes, ' ...
          'and "%s" has %d bytes; export it again with qtx2mat --full'], ...
          matpath, recording, src(1), recording, size_now);
  end
  if src(2) ~= min(offset0, size_now)
    error('qtxread:badmat', 'qtxread: qtx_source in "%s" checks %d bytes, but l_FileOfs is %d', ...
          matpath, src(2), offset0);
  end
  [fid, why] = fopen(recording, 'r');
  if fid < 0
    error('qtxread:open', 'qtxread: cannot open "%s": %s', recording, why);
  end
  a = 1;
  b = 0;
  left = src(2);
  while left > 0
    % Blocks of at most 2^20 bytes keep every sum exact in a double.
    [d, got] = fread(fid, min(left, 2^20), 'uint8=>double');
    if got == 0
      break;
    end
    b = mod(b + got * a + sum((got:-1:1)' .* d), 65521);
    a = mod(a + sum(d), 65521);
    left = left - got;
  end
  fclose(fid);
  if left > 0 || b * 65536 + a ~= src(3)
    error('qtxread:mismatch', ['qtxread: "%s" does not describe "%s": the header of the recording differs ' ...
          'from the one exported; export it again with qtx2mat --full'], matpath, recording);
  end
end

function [format, nv, gain, offset] = standard_layout(m, recording, matpath, nch)
  % Only the integer formats can be scaled from the standard variables: both
  % single formats are "float32" with BinRange 2, one holding the linear and
  % the other the normalised value.
  fmt = texts(m, 'SampleFormat', matpath);
  fmt = [fmt{:}];
  advice = 'export it with qtx2mat --full';
  switch fmt
    case 'int16'
      format = 0;
    case 'int32'
      format = 1;
    otherwise
      error('qtxread:needfull', ['qtxread: "%s" is a standard export of a %s recording, which does not say ' ...
            'whether the values are linear or normalised; %s'], matpath, fmt, advice);
  end
  nv = whole(m, 'l_nc', 0, 32767, matpath);
  if nv ~= nch
    error('qtxread:needfull', ['qtxread: "%s" lists %d channels but the frame holds %d values, so the frame ' ...
          'positions are unknown; %s'], matpath, nch, nv, advice);
  end
  half = real_scalar(m, 'BinRange', matpath) / 2;
  lo = reals(m, 'l_inf', nch, matpath);
  hi = reals(m, 'l_sup', nch, matpath);
  warning('qtxread:assumed', ['qtxread: "%s" is a standard export: assuming linear channels stored in ' ...
          'channel-number order (%s to be sure)'], matpath, advice);
  % The scale pair as the library computes it, in single precision: code
  % -BinRange/2 stands for the lower and +BinRange/2 for the upper limit.
  gain = double(single((hi - lo) / (2 * half)));
  offset = double(single(gain * half + lo));
  [unused, unused2, ext] = fileparts(recording);
  if strcmpi(ext, '.QTX')
    % A flat channel keeps a gain of 1e-30, with the sign of its range.
    tiny = abs(gain) < 1e-30;
    s = ones(size(gain));
    s(gain < 0) = -1;
    gain(tiny) = s(tiny) * double(single(1e-30));
  end
end

function y = physical(linear, kind)
  if kind == 2
    % Reciprocal, in single precision; the library's guard gives +-1e30 for a
    % value of magnitude 1e-30 or less (-1e30 for zero).
    s = single(linear);
    y = double(single(1) ./ s);
    small = abs(double(s)) <= 1e-30;
    big = double(single(1e30));
    y(small & s > 0) = big;
    y(small & ~(s > 0)) = -big;
  elseif kind >= 4 && kind <= 20
    % Linearized sensor: the tables are empty, so the signal passes through
    % rounded to single, and the junction's correction adds nothing.
    y = double(single(linear));
  else
    y = linear;
  end
end

function cols = select_columns(sel, names, channel, recording)
  n = numel(names);
  if isequal(sel, ':')
    cols = 1:n;
    return;
  end
  if iscell(sel)
    cols = zeros(1, numel(sel));
    for k = 1:numel(sel)
      hit = find(strcmp(names, sel{k}));
      if isempty(hit)
        error('qtxread:channel', 'qtxread: "%s" has no channel named "%s"', recording, sel{k});
      end
      if numel(hit) > 1
        error('qtxread:channel', 'qtxread: %d channels of "%s" are named "%s"; choose them by number', ...
              numel(hit), recording, sel{k});
      end
      cols(k) = hit;
    end
    return;
  end
  % Logical channel numbers, which only the full export records.
  if isempty(channel) && ~isempty(sel)
    error('qtxread:channel', ['qtxread: the standard export of "%s" does not record channel numbers; choose ' ...
          'channels by name, or export the recording with qtx2mat --full'], recording);
  end
  cols = zeros(1, numel(sel));
  for k = 1:numel(sel)
    hit = find(channel == sel(k), 1);
    if isempty(hit)
      error('qtxread:channel', 'qtxread: "%s" has no channel %d; its channels are %s', recording, sel(k), ...
            strtrim(sprintf('%d ', channel)));
    end
    cols(k) = hit;
  end
end

function ev = events_of(m, matpath)
  ev = struct('frame', {}, 'text', {});
  n = whole(m, 'l_ne', 0, 32767, matpath);
  if n < 1
    return;
  end
  frames = wholes(m, 'l_ev', n, -2^31, 2^31 - 1, matpath);
  text = repmat({''}, n, 1);
  if isfield(m, 'qtx_layout')
    text = texts(m, 'qtx_ev_text', matpath);
    if numel(text) ~= n
      error('qtxread:badmat', 'qtxread: qtx_ev_text in "%s" holds %d texts for %d events (l_ne)', ...
            matpath, numel(text), n);
    end
  end
  for k = 1:n
    ev(k).frame = frames(k);
    ev(k).text = text{k};
  end
end
