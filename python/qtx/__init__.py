"""QTD and QTX recordings as NumPy arrays of physical values.

    import numpy, qtx
    with qtx.open("run1.QTX") as rec:
        print(rec.sample_rate, rec.frames, [c.name for c in rec.channels])
        data = rec.read()                      # frames x channels, float64
        part = rec.read(100, 50, ["force"], dtype=numpy.float32)
        for first, block in rec.blocks(65536):
            ...

The values are the library's own (every sample format, every channel kind),
the same as ``qtxdump --samples`` prints and ``qtx2mat --data`` exports.
"""

import dataclasses
import datetime

import numpy

__all__ = ["Error", "Channel", "Event", "Recording", "open"]


class Error(Exception):
    """A recording that cannot be opened or read, or a request out of range.

    str(error) is "<path>: <reason>"; the parts are in ``reason`` and
    ``path``, and ``code`` is one of "open", "read", "argument", "format".
    """

    def __init__(self, message, reason=None, path="", code="argument"):
        super().__init__(message)
        self.reason = message if reason is None else reason
        self.path = path
        self.code = code


from ._qtx import RecordingFile as _RecordingFile  # noqa: E402  (needs Error first)

# Channel kind codes.
KIND_NONE, KIND_LINEAR, KIND_RECIPROCAL, KIND_REFERENCE_JUNCTION = 0, 1, 2, 3


@dataclasses.dataclass(frozen=True)
class Channel:
    number: int     # logical channel number 0..255
    position: int   # index of its value in a stored frame
    name: str
    unit: str
    kind: int       # 1 linear, 2 reciprocal, 3 reference junction, 4..20 linearized sensor
    min: float      # physical values of the lowest and highest code
    max: float


@dataclasses.dataclass(frozen=True)
class Event:
    frame: int      # frame number, counted from 0
    text: str


class Recording:
    """An open recording; see the module's documentation."""

    def __init__(self, path, type=None):
        self._file = _RecordingFile(str(path), type)
        h = self._file.header()
        self.path = str(path)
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
        # Every channel stored in a frame, in frame order (kind 0 included).
        self.recorded_channels = [Channel(**c) for c in h["channels"]]
        # The exported channels: kind other than 0, by channel number (the
        # columns of l_name in a MAT-file).
        self.channels = sorted((c for c in self.recorded_channels if c.kind != KIND_NONE),
                               key=lambda c: c.number)
        self.events = [Event(p, t) for p, t in h["events"]]

    @property
    def warnings(self):
        """What the library reported without failing, one line each."""
        return self._file.warnings()

    def _numbers(self, channels):
        if channels is None:
            return [c.number for c in self.channels]
        if isinstance(channels, (str, int, numpy.integer)):
            channels = [channels]
        recorded = {c.number for c in self.recorded_channels}
        numbers = []
        for c in channels:
            if isinstance(c, str):
                match = [x.number for x in self.channels if x.name == c]
                if not match:
                    raise Error(f"{self.path}: no channel named {c!r}", f"no channel named {c!r}", self.path)
                numbers.append(match[0])
            elif isinstance(c, (int, numpy.integer)) and not isinstance(c, bool) and int(c) in recorded:
                numbers.append(int(c))
            else:
                raise Error(f"{self.path}: no channel {c!r}", f"no channel {c!r}", self.path)
        return numbers

    def _count(self, start, count):
        return self.frames - start if count is None else count

    def read(self, start=0, count=None, channels=None, dtype=numpy.float64):
        """Physical values of frames [start, start + count) as an array of
        shape (count, len(channels)).  channels: logical channel numbers or
        names, in the order wanted (default: every exported channel, in the
        order of l_name); dtype: numpy.float64 or numpy.float32."""
        numbers = self._numbers(channels)
        kind = numpy.dtype(dtype)
        if kind == numpy.float64:
            return self._file.read_float64(start, self._count(start, count), numbers)
        if kind == numpy.float32:
            return self._file.read_float32(start, self._count(start, count), numbers)
        raise Error(f"{self.path}: dtype {kind} (float32 or float64)", f"dtype {kind} (float32 or float64)",
                    self.path)

    def read_raw(self, start=0, count=None, channels=None):
        """Raw codes (int32) of the same frames and channels as read()."""
        return self._file.read_raw(start, self._count(start, count), self._numbers(channels))

    def blocks(self, size=65536, start=0, count=None, channels=None, dtype=numpy.float64):
        """Yields (first frame, array) for consecutive blocks of at most
        size frames, so that a large recording never has to fit in memory."""
        if size < 1:
            raise Error(f"{self.path}: block size {size}", f"block size {size}", self.path)
        end = start + self._count(start, count)
        if start < 0 or end < start or end > self.frames:
            reason = f"frames {start} + {end - start} lie outside 0..{self.frames}"
            raise Error(f"{self.path}: {reason}", reason, self.path)
        numbers = self._numbers(channels)
        first = start
        while first < end:
            n = min(size, end - first)
            yield first, self.read(first, n, numbers, dtype)
            first += n

    def close(self):
        self._file.close()

    @property
    def closed(self):
        return self._file.closed

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return (f"<qtx.Recording {self.path!r}: {self.file_type} format {self.sample_format}, "
                f"{self.frames} frames x {len(self.channels)} channels at {self.sample_rate} Hz>")


def open(path, type=None):
    """Opens a recording (type "QTD" or "QTX", default: from the extension)."""
    return Recording(path, type)
