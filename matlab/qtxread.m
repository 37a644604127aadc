function r = qtxread(recording, varargin)
%QTXREAD  Physical samples of a QTD/QTX recording, using its exported MAT-file.
%
%   r = qtxread(recording)
%   r = qtxread(recording, 'frames', [first count], 'channels', sel, 'class', cls)
%
%   recording  path of the .QTD or .QTX file.  Its MAT-file, written by
%              qtx2mat (best with --full), must lie beside it under the same
%              name with the extension .MAT (upper case).
%   'frames'   [first count]: count frames from frame first; first counts
%              from 0, as the event positions do.  Default: every frame.
%   'channels' column numbers (1-based, in the order of r.names) or channel
%              names (a text or a cell array of texts).  Default: all.
%   'class'    'double' (default) or 'single': the class of r.data.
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
%   A MAT-file written without --full holds no channel kinds and no frame
%   positions: it is read only for int16/int32 recordings whose every recorded
%   channel is exported, on the assumption that every channel is linear and
%   that the frame holds the channels in the order of their numbers.  Anything
%   else is refused; export with qtx2mat --full.
%
%   Runs unchanged in MATLAB and GNU Octave.

  if nargin < 1 || ~ischar(recording) || isempty(recording)
    error('qtxread:usage', 'qtxread: give the path of a .QTD or .QTX recording');
  end
  [frames, sel, cls] = parse_options(varargin);

  if exist(recording, 'file') ~= 2
    error('qtxread:missing', 'qtxread: recording "%s" not found', recording);
  end
  matpath = mat_name(recording);
  if exist(matpath, 'file') ~= 2
    error('qtxread:nomat', 'qtxread: no MAT-file "%s" (export the recording with qtx2mat --full)', matpath);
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
  need = {'l_FileOfs', 'l_fs', 'l_ns', 'l_nc', 'SampleFormat', 'SampleSize', 'BinRange', 'l_year', ...
          'l_month', 'l_day', 'l_hour', 'l_min', 'l_sec', 'l_msec', 'l_comment', 'l_name', 'l_unit', ...
          'l_inf', 'l_sup', 'l_ne'};
  for k = 1:numel(need)
    if ~isfield(m, need{k})
      error('qtxread:badmat', 'qtxread: "%s" is not a header export: variable %s is missing', matpath, need{k});
    end
  end

  names = text_columns(m.l_name);
  units = text_columns(m.l_unit);
  nch = numel(names);
  ns = double(m.l_ns);
  offset0 = double(m.l_FileOfs);

  if isfield(m, 'qtx_layout')
    if double(m.qtx_layout) ~= 1
      error('qtxread:layout', 'qtxread: "%s" has extended variables of layout %d; this reader knows layout 1', ...
            matpath, double(m.qtx_layout));
    end
    format = double(m.qtx_format);
    nv = double(m.qtx_frame_values);
    channel = double(m.qtx_channel(:))';
    position = double(m.qtx_position(:))';
    kind = double(m.qtx_kind(:))';
    gain = double(m.qtx_gain(:))';
    offset = double(m.qtx_offset(:))';
    if numel(channel) ~= nch || numel(position) ~= nch || numel(kind) ~= nch || numel(gain) ~= nch ...
        || numel(offset) ~= nch || any(position < 0) || any(position >= nv)
      error('qtxread:badmat', 'qtxread: the channel variables of "%s" do not agree', matpath);
    end
  else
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
      error('qtxread:format', 'qtxread: sample format %d of "%s" is not known', format, recording);
  end
  framebytes = nv * bytes;

  % A MAT-file of another recording would read the wrong bytes: its frames
  % must fit in this file.  (A recording without frames may end before its
  % data offset.)
  info = dir(recording);
  needbytes = offset0 + ns * framebytes;
  if offset0 < 0 || ns < 0 || (ns > 0 && info.bytes < needbytes)
    error('qtxread:mismatch', ['qtxread: "%s" does not belong to "%s": it describes %d frames of %d bytes ' ...
          'from byte %d, but the recording has %d bytes'], matpath, recording, ns, framebytes, offset0, info.bytes);
  end
  if framebytes > 0 && info.bytes - needbytes >= framebytes
    warning('qtxread:extra', 'qtxread: "%s" holds more frames than its MAT-file "%s" says (%d)', ...
            recording, matpath, ns);
  end

  if isempty(frames)
    first = 0;
    count = ns;
  else
    first = frames(1);
    count = frames(2);
  end
  if first + count > ns
    error('qtxread:range', 'qtxread: frames %d to %d asked for, but "%s" has %d frames (0 to %d)', ...
          first, first + count - 1, recording, ns, ns - 1);
  end

  cols = select_columns(sel, names);

  fid = fopen(recording, 'r', 'l');
  if fid < 0
    error('qtxread:open', 'qtxread: cannot open "%s"', recording);
  end
  stored = [];
  ok = true;
  if count > 0 && nv > 0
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
    c = cols(j);
    if count == 0
      break;
    end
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
  r.fs = double(m.l_fs);
  r.first = first;
  r.t = (first + (0:count - 1)') / r.fs;
  r.start = [double(m.l_year), double(m.l_month), double(m.l_day), double(m.l_hour), double(m.l_min), ...
             double(m.l_sec) + double(m.l_msec) / 1000];
  r.events = events_of(m);
  r.comment = deblank(char(m.l_comment(:)'));
  r.format = format;
end

function [frames, sel, cls] = parse_options(args)
  frames = [];
  sel = ':';
  cls = 'double';
  if mod(numel(args), 2) ~= 0
    error('qtxread:usage', 'qtxread: options come as name, value pairs');
  end
  for k = 1:2:numel(args)
    name = args{k};
    value = args{k + 1};
    if ~ischar(name)
      error('qtxread:usage', 'qtxread: option names are texts');
    end
    switch lower(name)
      case 'frames'
        if ~isnumeric(value) || numel(value) ~= 2 || any(value < 0) || any(value ~= fix(value)) ...
            || any(~isfinite(value))
          error('qtxread:usage', 'qtxread: ''frames'' takes [first count], whole numbers from 0');
        end
        frames = double(value(:))';
      case 'channels'
        if ~(isnumeric(value) || ischar(value) || iscell(value)) || isequal(value, ':')
          error('qtxread:usage', 'qtxread: ''channels'' takes column numbers or names');
        end
        sel = value;
      case 'class'
        if ~ischar(value) || ~any(strcmp(value, {'single', 'double'}))
          error('qtxread:usage', 'qtxread: ''class'' takes ''single'' or ''double''');
        end
        cls = value;
      otherwise
        error('qtxread:usage', 'qtxread: unknown option "%s"', name);
    end
  end
end

function p = mat_name(recording)
  % The extension (after the last dot of the file name) becomes .MAT; a name
  % without one gets .MAT appended.
  [folder, base, ext] = fileparts(recording);
  if isempty(ext)
    base = [base, ext];
  end
  p = fullfile(folder, [base, '.MAT']);
end

function c = text_columns(t)
  % Fixed-width texts, one per column, zero padded.
  if isempty(t)
    c = cell(0, 1);
    return;
  end
  c = deblank(cellstr(char(t')));
  c = c(:);
end

function [format, nv, gain, offset] = standard_layout(m, recording, matpath, nch)
  % Only the integer formats can be scaled from the standard variables: both
  % single formats are "float32" with BinRange 2, one holding the linear and
  % the other the normalised value.
  fmt = deblank(char(m.SampleFormat(:)'));
  advice = sprintf('export it with qtx2mat --full');
  switch fmt
    case 'int16'
      format = 0;
    case 'int32'
      format = 1;
    otherwise
      error('qtxread:needfull', ['qtxread: "%s" is a standard export of a %s recording, which does not say ' ...
            'whether the values are linear or normalised; %s'], matpath, fmt, advice);
  end
  nv = double(m.l_nc);
  if nv ~= nch
    error('qtxread:needfull', ['qtxread: "%s" lists %d channels but the frame holds %d values, so the frame ' ...
          'positions are unknown; %s'], matpath, nch, nv, advice);
  end
  warning('qtxread:assumed', ['qtxread: "%s" is a standard export: assuming linear channels stored in ' ...
          'channel-number order (%s to be sure)'], matpath, advice);
  % The scale pair as the library computes it, in single precision: code
  % -BinRange/2 stands for the lower and +BinRange/2 for the upper limit.
  half = double(m.BinRange) / 2;
  lo = double(m.l_inf(:))';
  hi = double(m.l_sup(:))';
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

function cols = select_columns(sel, names)
  n = numel(names);
  if isequal(sel, ':')
    cols = 1:n;
    return;
  end
  if ischar(sel)
    sel = {sel};
  end
  if iscell(sel)
    cols = zeros(1, numel(sel));
    for k = 1:numel(sel)
      hit = find(strcmp(names, sel{k}));
      if isempty(hit)
        error('qtxread:channel', 'qtxread: no channel named "%s"', sel{k});
      end
      if numel(hit) > 1
        error('qtxread:channel', 'qtxread: %d channels are named "%s"; select them by number', numel(hit), sel{k});
      end
      cols(k) = hit;
    end
  elseif isnumeric(sel)
    cols = double(sel(:))';
    if any(cols ~= fix(cols)) || any(cols < 1) || any(cols > n)
      error('qtxread:channel', 'qtxread: channel numbers run from 1 to %d', n);
    end
  else
    error('qtxread:usage', 'qtxread: ''channels'' takes column numbers or names');
  end
end

function ev = events_of(m)
  ev = struct('frame', {}, 'text', {});
  n = double(m.l_ne);
  if n < 1
    return;
  end
  if ~isfield(m, 'l_ev') || numel(m.l_ev) ~= n
    error('qtxread:badmat', 'qtxread: the MAT-file lists %d events but not their positions', n);
  end
  texts = repmat({''}, n, 1);
  if isfield(m, 'qtx_ev_text')
    texts = text_columns(m.qtx_ev_text);
  end
  for k = 1:n
    ev(k).frame = double(m.l_ev(k));
    ev(k).text = texts{k};
  end
end
