"""QTD and QTX recordings as NumPy arrays of physical values.

    import numpy, qtx
    data, rate = qtx.read("run1.QTX")                # frames x channels, float64
    with qtx.open("run1.QTX") as rec:
        print(rec.sample_rate, rec.frames, [c.name for c in rec.exported_channels])
        part = rec.read(100, 50, ["force", 3], dtype=numpy.float32)
        for first, block in rec.blocks(65536):
            ...

Channels are chosen by logical channel number (0..255, ``Channel.number``)
or by name, everywhere.  The values are the library's own (every sample
format, every channel kind), the same as ``qtxdump --samples`` prints and
``qtx2mat --data`` exports.  Every failure is a ``qtx.Error``; see
``qtx._errors`` for the classes beneath it (FileNotFoundError, ValueError,
... as well).
"""

import dataclasses
import datetime
import importlib
import operator
import os
import random
import time

import numpy

from ._errors import (ArgumentError, ArgumentTypeError, Error, FileError, FolderError, MissingFileError,
                      NoPermissionError, RangeError)
from ._version import __version__
from ._qtx import RecordingFile as _RecordingFile
from ._qtx import export_mat as _export_mat
from ._qtx import write as _write

__all__ = ["Error", "FileError", "MissingFileError", "NoPermissionError", "FolderError", "ArgumentError",
           "RangeError", "ArgumentTypeError", "Channel", "Event", "Recording", "ExportResult", "read", "write", "export_mat", "to_dask",
           "__version__"]

# Channel kind codes.
KIND_NONE, KIND_LINEAR, KIND_RECIPROCAL, KIND_REFERENCE_JUNCTION = 0, 1, 2, 3

_TYPES = {None: 0, "QTD": 1, "QTX": 2}
_DTYPES = (numpy.dtype(numpy.float64), numpy.dtype(numpy.float32))


@dataclasses.dataclass(frozen=True)
class Channel:
    """One recorded channel: ``number`` is its logical channel number
    (0..255, what every call takes), ``position`` the index of its value in a
    stored frame, ``kind`` 0 switched off, 1 linear, 2 reciprocal,
    3 reference junction, 4..20 linearized sensor; ``min`` and ``max`` the
    physical values of the lowest and highest code."""
    number: int
    position: int
    name: str
    unit: str
    kind: int
    min: float
    max: float


@dataclasses.dataclass(frozen=True)
class Event:
    """An event: ``position`` is its frame number, counted from 0."""
    position: int
    text: str

    @property
    def frame(self):
        """The old name of ``position``."""
        return self.position


# ---- argument checks: the messages name the public parameters ------------------

def _fspath(path, where):
    """path as bytes for the library, and as str for messages."""
    try:
        raw = os.fsencode(path)
    except TypeError:
        raise ArgumentTypeError(f"{where}: path must be a str, bytes or os.PathLike, not {type(path).__name__}") \
            from None
    if not raw or b"\0" in raw:
        raise ArgumentError(f"{where}: path {os.fsdecode(raw)!r} is no file name")
    return raw, os.fsdecode(raw)


def _integer(value, name, where, path=""):
    """value as int: int and NumPy integers; not bool, float, str or bytes."""
    if isinstance(value, (bool, numpy.bool_)) or not isinstance(value, (int, numpy.integer)):
        raise ArgumentTypeError(f"{where}: {name} must be an integer, not {type(value).__name__}", path)
    return operator.index(value)


def _file_type(type, where):
    key = type.upper() if isinstance(type, str) else type
    if key not in _TYPES:
        raise ArgumentError(f"{where}: type must be 'QTD', 'QTX' or None, not {type!r}")
    return _TYPES[key]


# The library's causes of an open refused where the system gave no number.
_HELD = "held by another process"
_REFUSALS = ("not a regular file", _HELD)


class Recording:
    """An open recording (``qtx.open(path)`` or ``qtx.Recording(path)``).

    path: str, bytes or os.PathLike; type: "QTD", "QTX" or None (from the
    extension).  The header is read at once: ``file_type``,
    ``sample_format``, ``sample_rate`` (Hz), ``frames``, ``data_offset``,
    ``comment``, ``start`` (datetime or None), ``start_day_number``,
    ``recorded_channels`` (every channel stored in a frame, in frame order,
    as C++ ``Header::channels``), ``exported_channels`` (those of a kind
    other than 0, by channel number: the columns of a MAT-file and the
    default of every read; ``channels`` is the same list) and ``events``.

    Every method may be called from any thread: calls on one object take
    turns, and ``close()`` waits for a read under way.  After ``close()``
    every read raises ``qtx.Error``.
    """

    def __init__(self, path, type=None):
        raw, self.path = _fspath(path, "qtx.open")
        kind = _file_type(type, "qtx.open")
        if kind == 0 and os.path.splitext(raw)[1].upper() not in (b".QTD", b".QTX"):
            # What the system says against the file comes before the name's
            # fault, as in qtx2mat: a folder is no recording, whatever its name.
            try:
                _RecordingFile(raw, 1).close()
            except FileError as e:
                # The file could not be opened at all (rather than its header
                # not read as a QTD one).
                if getattr(e, "errno", None) or e.reason in _REFUSALS:
                    raise
            raise ArgumentError("qtx.open: the extension names no recording type: give type='QTD' or 'QTX'",
                                self.path)
        self._file = _RecordingFile(raw, kind)
        h = self._file.header()
        self.file_type = h["file_type"]
        self.sample_format = h["sample_format"]
        self.sample_rate = h["sample_rate"]
        self.frames = h["frames"]
        self.data_offset = h["data_offset"]
        self.comment = h["comment"]
        self.start_day_number = h["start_day_number"]
        self.start = None
        if h["start"] is not None:
            y, mo, d, hh, mi, s, ms = h["start"]
            self.start = datetime.datetime(y, mo, d, hh, mi, s, ms * 1000)
        self.recorded_channels = [Channel(**c) for c in h["channels"]]
        self.exported_channels = sorted((c for c in self.recorded_channels if c.kind != KIND_NONE),
                                        key=lambda c: c.number)
        self.channels = self.exported_channels
        self.events = [Event(p, t) for p, t in h["events"]]
        # Whole frames the file holds: a header may claim far more, and a
        # read is refused before its array is made rather than after.  The
        # length is the opened file's, which a rename over the path leaves as
        # it was.
        frame_bytes = len(self.recorded_channels) * h["sample_bytes"]
        self._present = self.frames
        if frame_bytes:
            self._present = max(0, (self._file.file_size() - max(self.data_offset, 0)) // frame_bytes)

    @property
    def warnings(self):
        """What the library reported without failing, one line each."""
        return self._file.warnings()

    # ---- the arguments of the reads ----

    def _numbers(self, channels, where):
        """Logical channel numbers of channels: None (every exported
        channel), a number or name, or a sequence of them."""
        if channels is None:
            return [c.number for c in self.exported_channels]
        if isinstance(channels, (str, int, numpy.integer)) and not isinstance(channels, (bool, numpy.bool_)):
            channels = [channels]
        elif isinstance(channels, numpy.ndarray):
            if channels.dtype.kind not in "iu" or channels.ndim != 1:
                raise ArgumentTypeError(f"{where}: channels as an array must be 1-D integers, not {channels.dtype}",
                                        self.path)
            channels = channels.tolist()
        elif not isinstance(channels, (list, tuple, range)):
            raise ArgumentTypeError(f"{where}: channels must be a channel number, a name or a list of them, "
                                    f"not {type(channels).__name__}", self.path)
        numbers = []
        recorded = {c.number for c in self.recorded_channels}
        for c in channels:
            if isinstance(c, str):
                match = [x.number for x in self.exported_channels + self.recorded_channels if x.name == c]
                if not match:
                    names = ", ".join(repr(x.name) for x in self.exported_channels)
                    raise RangeError(f"{where}: no channel named {c!r} (the channels are {names})", self.path)
                numbers.append(match[0])
                continue
            n = _integer(c, "a channel", where, self.path)
            if n not in recorded:
                have = ", ".join(str(x.number) for x in self.recorded_channels)
                raise RangeError(f"{where}: no channel {n} (the recorded channel numbers are {have})", self.path)
            numbers.append(n)
        return numbers

    def _range(self, start, count, where):
        start = _integer(start, "start", where, self.path)
        if count is not None:
            count = _integer(count, "count", where, self.path)
        if start < 0:
            raise RangeError(f"{where}: start={start} is negative", self.path)
        if count is not None and count < 0:
            raise RangeError(f"{where}: count={count} is negative", self.path)
        if count is None:
            if start > self.frames:
                raise RangeError(f"{where}: start={start} lies past the end; the recording has {self.frames} frames",
                                 self.path)
            count = self.frames - start
        elif count > self.frames - start:
            raise RangeError(f"{where}: frames {start} to {start + count - 1} asked; the recording has "
                             f"{self.frames}", self.path)
        return start, count

    def _held(self, start, count, where):
        if start + count > self._present:
            raise FileError(f"{where}: frames {start} to {start + count - 1} asked; the file holds "
                            f"{self._present} whole frames of the {self.frames} its header claims", self.path, "read")

    def _dtype(self, dtype, where):
        try:
            kind = numpy.dtype(dtype)
        except TypeError:
            raise ArgumentTypeError(f"{where}: dtype must be numpy.float64 or numpy.float32, not {dtype!r}",
                                    self.path) from None
        if kind not in _DTYPES:
            raise ArgumentError(f"{where}: dtype must be numpy.float64 or numpy.float32, not {kind}", self.path)
        return kind

    # ---- reads ----

    def read(self, start=0, count=None, channels=None, dtype=numpy.float64, out=None):
        """Physical values of frames start .. start + count - 1 (count None:
        to the end) as an array of shape (count, len(channels)).

        channels: logical channel numbers or names, in the order wanted
        (default: every exported channel, by number); dtype: numpy.float64 or
        numpy.float32.  out: a C-contiguous array of that shape and a float
        dtype to fill instead of a new one (count None: len(out) frames); it
        is returned.
        """
        where = "Recording.read"
        if out is not None:
            if not isinstance(out, numpy.ndarray):
                raise ArgumentTypeError(f"{where}: out must be a numpy.ndarray, not {type(out).__name__}", self.path)
            if count is None and out.ndim == 2:
                count = out.shape[0]
            if out.dtype not in _DTYPES:
                raise ArgumentError(f"{where}: out must be of dtype float64 or float32, not {out.dtype}", self.path)
            if dtype is not numpy.float64 and numpy.dtype(dtype) != out.dtype:
                raise ArgumentError(f"{where}: dtype={numpy.dtype(dtype)} but out is {out.dtype}", self.path)
            dtype = out.dtype
        kind = self._dtype(dtype, where)
        start, count = self._range(start, count, where)
        numbers = self._numbers(channels, where)
        self._held(start, count, where)
        shape = (count, len(numbers))
        if out is None:
            out = numpy.empty(shape, kind)
        elif out.shape != shape or not out.flags.c_contiguous or not out.flags.writeable:
            raise ArgumentError(f"{where}: out must be a writeable C-contiguous array of shape {shape}, not "
                                f"{'C' if out.flags.c_contiguous else 'non-C'}-contiguous {out.shape}", self.path)
        self._file.read("physical", start, count, numbers, out)
        return out

    def read_raw(self, start=0, count=None, channels=None):
        """Raw codes (int32) of the same frames and channels as read()."""
        where = "Recording.read_raw"
        start, count = self._range(start, count, where)
        numbers = self._numbers(channels, where)
        self._held(start, count, where)
        out = numpy.empty((count, len(numbers)), numpy.int32)
        self._file.read("raw", start, count, numbers, out)
        return out

    def times(self, start=0, count=None):
        """Seconds from the start of the recording for frames
        start .. start + count - 1 (float64): frame / sample_rate."""
        start, count = self._range(start, count, "Recording.times")
        return numpy.arange(start, start + count, dtype=numpy.float64) / self.sample_rate

    def blocks(self, size=65536, start=0, count=None, channels=None, dtype=numpy.float64):
        """Yields (first frame, array) for consecutive blocks of at most size
        frames, so that a large recording never has to fit in memory."""
        where = "Recording.blocks"
        size = _integer(size, "size", where, self.path)
        if size < 1:
            raise ArgumentError(f"{where}: size={size} must be at least 1", self.path)
        start, count = self._range(start, count, where)
        numbers = self._numbers(channels, where)
        kind = self._dtype(dtype, where)
        first, end = start, start + count
        while first < end:
            n = min(size, end - first)
            yield first, self.read(first, n, numbers, kind)
            first += n

    def _selected(self, channels, where):
        by_number = {c.number: c for c in self.recorded_channels}
        return [by_number[n] for n in self._numbers(channels, where)]

    def to_pandas(self, start=0, count=None, channels=None, dtype=numpy.float64):
        """A pandas DataFrame of read(): index ``time`` in s, columns the
        channel names; ``attrs`` hold ``units``, ``kinds`` and ``numbers``
        (lists in column order), ``rate``, ``start``, ``comment``, ``path``."""
        pandas, chosen, numbers, data, times = self._labelled("pandas", "to_pandas", start, count, channels, dtype)
        frame = pandas.DataFrame(data, columns=[c.name for c in chosen], index=pandas.Index(times, name="time"))
        frame.attrs.update(self._attrs())
        frame.attrs.update(units=[c.unit for c in chosen], kinds=[c.kind for c in chosen], numbers=numbers)
        return frame

    def to_xarray(self, start=0, count=None, channels=None, dtype=numpy.float64):
        """An xarray DataArray of read(): dims ``time`` (s) and ``channel``
        (names), coordinates ``unit``, ``kind`` and ``number`` along
        ``channel``; attributes ``rate``, ``start``, ``comment``, ``events``
        (positions) and ``event_texts``, ``path``."""
        xarray, chosen, numbers, data, times = self._labelled("xarray", "to_xarray", start, count, channels, dtype)
        return xarray.DataArray(
            data, dims=("time", "channel"),
            coords={"time": times, "channel": [c.name for c in chosen],
                    "unit": ("channel", [c.unit for c in chosen]), "kind": ("channel", [c.kind for c in chosen]),
                    "number": ("channel", numbers)},
            attrs=self._attrs(), name=os.path.basename(self.path))

    def _labelled(self, library, method, start, count, channels, dtype):
        """What to_pandas and to_xarray share: the optional library (a clear
        ImportError naming its Debian package when missing), the channels
        chosen, their numbers, the values and their times."""
        try:
            module = importlib.import_module(library)
        except ImportError as e:
            raise ImportError(f"Recording.{method} needs {library} (Debian: python3-{library}): {e}") from e
        where = f"Recording.{method}"
        chosen = self._selected(channels, where)
        numbers = [c.number for c in chosen]
        start, count = self._range(start, count, where)
        return module, chosen, numbers, self.read(start, count, numbers, dtype), self.times(start, count)

    def _attrs(self):
        return {"rate": self.sample_rate, "start": self.start.isoformat() if self.start else None,
                "comment": self.comment, "events": [e.position for e in self.events],
                "event_texts": [e.text for e in self.events], "path": self.path}

    def close(self):
        """Closes the file; waits for a read under way in another thread."""
        self._file.close()

    @property
    def closed(self):
        """True after close()."""
        return self._file.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return (f"<qtx.Recording {self.path!r}: {self.file_type} format {self.sample_format}, "
                f"{self.frames} frames x {len(self.exported_channels)} channels at {self.sample_rate} Hz>")


def open(path, type=None):  # noqa: A001  (qtx.open, as soundfile.SoundFile / builtins.open)
    """Opens a recording: ``qtx.Recording(path, type)`` (type "QTD", "QTX" or
    None: from the extension).  Use it in a with statement, or close() it."""
    return Recording(path, type)


def read(path, start=0, count=None, channels=None, dtype=numpy.float64):
    """``data, rate``: the physical values of a recording's frames
    start .. start + count - 1 (count None: to the end) as an array of shape
    (frames, channels), and its sample rate in Hz.  channels: logical channel
    numbers or names (default: every exported channel, by number); dtype:
    numpy.float64 or numpy.float32."""
    with Recording(path) as rec:
        return rec.read(start, count, channels, dtype), rec.sample_rate


# ---- dask ----------------------------------------------------------------------

def _read_chunk(path, type, first, count, numbers, dtype):
    """One chunk of to_dask(): its own open, its own read (on any worker).

    Readers share the file; only a writer holds it against them, and for a
    moment (a header rewritten in place), so a file held is tried again for
    a while before it counts.  Every other failure counts at once: a file
    cut short stays cut short."""
    deadline = time.monotonic() + 30.0
    while True:
        try:
            with Recording(path, type) as rec:
                return rec.read(first, count, numbers, dtype)
        except FileError as e:
            if e.reason != _HELD or time.monotonic() > deadline:
                raise
            time.sleep(random.uniform(0.0002, 0.002))


def to_dask(path, chunk_frames=1 << 20, channels=None, dtype=numpy.float64, type=None):
    """A lazy dask array of read(): chunks of chunk_frames frames, each of
    which opens the recording and reads its frames when computed, so that a
    recording larger than memory is processed piece by piece or on a dask
    cluster.  channels and dtype as for read()."""
    try:
        import dask.array
    except ImportError as e:
        raise ImportError(f"qtx.to_dask needs dask (Debian: python3-dask): {e}") from e
    where = "qtx.to_dask"
    chunk_frames = _integer(chunk_frames, "chunk_frames", where)
    if chunk_frames < 1:
        raise ArgumentError(f"{where}: chunk_frames={chunk_frames} must be at least 1", path)
    with Recording(path, type) as rec:
        numbers = rec._numbers(channels, where)
        kind = rec._dtype(dtype, where)
        frames, name = rec.frames, rec.path
    chunks = [min(chunk_frames, frames - f) for f in range(0, frames, chunk_frames)] or [0]
    token = dask.base.tokenize(name, os.stat(name).st_mtime_ns, type, numbers, kind.str, chunk_frames)
    key = f"qtx-read-{token}"
    graph = {(key, i, 0): (_read_chunk, name, type, i * chunk_frames, n, numbers, kind.str)
             for i, n in enumerate(chunks)}
    return dask.array.Array(graph, key, chunks=(tuple(chunks), (len(numbers),)), dtype=kind)


# ---- writing -------------------------------------------------------------------

def _channel_setup(c, index, column, where, path):
    finite = column[numpy.isfinite(column)]
    low, high = (float(finite.min()), float(finite.max())) if finite.size else (-1.0, 1.0)
    if not low < high:
        low, high = low - 1.0, high + 1.0
    setup = {"number": index, "name": f"Channel {index}", "unit": "", "kind": KIND_LINEAR, "min": low, "max": high}
    if isinstance(c, str):
        setup["name"] = c
    elif isinstance(c, Channel):
        setup.update(number=c.number, name=c.name, unit=c.unit, kind=c.kind, min=c.min, max=c.max)
    elif isinstance(c, dict):
        unknown = set(c) - set(setup)
        if unknown:
            raise ArgumentError(f"{where}: channel {index}: unknown keys {sorted(unknown)} "
                                f"(keys: {', '.join(setup)})", path)
        setup.update(c)
    elif c is not None:
        raise ArgumentTypeError(f"{where}: channels must hold names, dicts or qtx.Channel, not {type(c).__name__}", path)
    for k in ("number", "kind"):
        setup[k] = _integer(setup[k], f"channel {index} {k}", where, path)
    for k in ("name", "unit"):
        if not isinstance(setup[k], str):
            raise ArgumentTypeError(f"{where}: channel {index} {k} must be a str, not {type(setup[k]).__name__}", path)
    for k in ("min", "max"):
        v = setup[k]
        if isinstance(v, (bool, numpy.bool_)) or not isinstance(v, (int, float, numpy.integer, numpy.floating)):
            raise ArgumentTypeError(f"{where}: channel {index} {k} must be a number, not {type(v).__name__}", path)
        setup[k] = float(v)
    return setup


def write(path, data, rate, channels=None, sample_format=0, comment="", events=(), type=None, start=None):
    """Writes a recording of data (frames x channels physical values, or one
    channel as a 1-D array) at rate Hz.

    channels: one entry per column: a name, a dict with any of number, name,
    unit, kind, min, max, or a qtx.Channel (default: numbers 0, 1, ... and
    each column's own minimum and maximum as the range of the codes).
    sample_format: 0 int16, 1 int32, 2 float32, 3 normalized float32 (QTD:
    0 only); comment: text; events: (position, text) pairs or qtx.Event;
    type: "QTD", "QTX" or None (from the extension); start: datetime.datetime
    or None (now).  The file appears at path only when all of it is written:
    on failure nothing is left there, and a file that stood there is kept.
    """
    where = "qtx.write"
    raw, name = _fspath(path, where)
    kind = _file_type(type, where)
    values = numpy.asarray(data)
    if values.dtype.kind not in "iuf":
        raise ArgumentTypeError(f"{where}: data must hold numbers, not {values.dtype}", name)
    if values.ndim == 1:
        values = values[:, None]
    if values.ndim != 2 or values.shape[1] < 1:
        raise ArgumentError(f"{where}: data must be frames x channels, not of shape {values.shape}", name)
    values = numpy.ascontiguousarray(values, numpy.float64)
    fmt = _integer(sample_format, "sample_format", where, name)
    if fmt in (0, 1) and not numpy.isfinite(values).all():
        frame, column = numpy.argwhere(~numpy.isfinite(values))[0]
        raise ArgumentError(f"{where}: data[{frame}, {column}] is {values[frame, column]}; sample_format={fmt} "
                            "holds finite values only", name)
    if isinstance(rate, (bool, numpy.bool_)) or not isinstance(rate, (int, float, numpy.integer, numpy.floating)):
        raise ArgumentTypeError(f"{where}: rate must be a number, not {type(rate).__name__}", name)
    if not numpy.isfinite(rate) or rate <= 0:
        raise ArgumentError(f"{where}: rate={rate} must be a positive number", name)
    if channels is None:
        channels = [None] * values.shape[1]
    if isinstance(channels, (str, bytes, dict)) or not hasattr(channels, "__len__"):
        raise ArgumentTypeError(f"{where}: channels must be a list, one entry per column", name)
    if len(channels) != values.shape[1]:
        raise ArgumentError(f"{where}: {len(channels)} channels given for {values.shape[1]} columns of data", name)
    setups = [_channel_setup(c, i, values[:, i], where, name) for i, c in enumerate(channels)]
    if not isinstance(comment, str):
        raise ArgumentTypeError(f"{where}: comment must be a str, not {type(comment).__name__}", name)
    marks = []
    for e in events:
        position, text = (e.position, e.text) if isinstance(e, Event) else e
        if not isinstance(text, str):
            raise ArgumentTypeError(f"{where}: an event's text must be a str, not {type(text).__name__}", name)
        marks.append((_integer(position, "an event's position", where, name), text))
    day = None
    if start is not None:
        if not isinstance(start, datetime.datetime):
            raise ArgumentTypeError(f"{where}: start must be a datetime.datetime, not {type(start).__name__}", name)
        day = (start.replace(tzinfo=None) - datetime.datetime(1899, 12, 30)) / datetime.timedelta(days=1)
    _write(raw, {"type": kind, "sample_format": fmt,
                 "rate": float(rate), "start_day_number": day, "comment": comment, "channels": setups,
                 "events": marks}, values)


@dataclasses.dataclass(frozen=True)
class ExportResult:
    """The outcome of one recording's export: ``recording`` as given,
    ``mat_file`` the MAT-file's path, ``message`` "exported", "Processing
    error" or "Fatal error" (what qtx2mat prints), ``cause`` why it failed on
    one line ("" when exported), ``warnings`` what the header says against
    itself, ``reports`` what the library reported on the way."""
    recording: str
    mat_file: str
    message: str
    cause: str
    warnings: tuple
    reports: tuple

    @property
    def exported(self):
        """True when the MAT-file was written."""
        return self.message == "exported"


def export_mat(paths, full=False, data=False, double=False):
    """Writes the MAT-file of each recording, byte for byte what qtx2mat
    writes with the same options, and returns one ExportResult per path, in
    order.  A failed export raises nothing: its result says why, and the
    MAT-file that stood there is kept.

    paths: one path or a list of paths; full: also the qtx_ variables
    (qtx2mat --full); data: also the samples as qtx_data (--data); double:
    the samples in double precision (--double, implies data).  The MAT-files
    are made durable before the call returns.
    """
    where = "qtx.export_mat"
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    if isinstance(paths, dict) or not hasattr(paths, "__iter__"):
        raise ArgumentTypeError(f"{where}: paths must be a path or a list of paths, not {type(paths).__name__}")
    named = [_fspath(p, where) for p in paths]
    for flag, value in (("full", full), ("data", data), ("double", double)):
        if not isinstance(value, (bool, numpy.bool_)):
            raise ArgumentTypeError(f"{where}: {flag} must be True or False, not {type(value).__name__}")
    rows = _export_mat([raw for raw, _ in named], bool(full), bool(data or double), bool(double))
    return [ExportResult(name, os.fsdecode(mat), message, cause, tuple(warnings), tuple(reports))
            for (_, name), (mat, message, cause, warnings, reports) in zip(named, rows)]
