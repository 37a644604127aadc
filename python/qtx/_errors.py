"""The package's exceptions: one base, qtx.Error, and beneath it classes that
are also the built-in exceptions a Python program already catches.

    qtx.Error                     every failure of the package
      FileError (OSError)         a file that cannot be opened, read or written
        MissingFileError          ... also FileNotFoundError
        NoPermissionError         ... also PermissionError
        FolderError               ... also IsADirectoryError
      ArgumentError (ValueError)  an argument the call cannot take
        RangeError (IndexError)   frames or channels the recording does not have
      ArgumentTypeError (TypeError)
"""

import errno as _errno
import os


class Error(Exception):
    """Every failure of the package.

    str(error) is "<path>: <reason>" (just the reason where no file is
    concerned); the parts are in ``path`` and ``reason``, and ``code`` is
    one of "open", "read", "write", "argument", "format".
    """

    def __init__(self, reason, path="", code="argument"):
        path = os.fsdecode(path) if path else ""
        message = f"{path}: {reason}" if path else reason
        super().__init__(message)
        self.reason = reason
        self.path = path
        self.code = code
        self.message = message

    def __str__(self):
        return self.message

    def __reduce__(self):  # so that an error crosses to and from dask workers
        return (_rebuild, (type(self), self.reason, self.path, self.code, getattr(self, "errno", None)))


def _rebuild(cls, reason, path, code, number):
    e = cls.__new__(cls)
    _init(e, reason, path, code, number)
    return e


def _init(error, reason, path, code, number):
    Error.__init__(error, reason, path, code)
    if isinstance(error, OSError):
        error.errno = number
        error.strerror = reason
        error.filename = error.path


class FileError(Error, OSError):
    """A file that cannot be opened, read or written (also OSError: ``errno``
    is the operating system's number where it gave one, else None)."""

    def __init__(self, reason, path="", code="open", errno=None):
        _init(self, reason, path, code, errno)


class MissingFileError(FileError, FileNotFoundError):
    """No file at the path (also FileNotFoundError)."""


class NoPermissionError(FileError, PermissionError):
    """The file may not be opened or written (also PermissionError)."""


class FolderError(FileError, IsADirectoryError):
    """The path is a folder (also IsADirectoryError)."""


class ArgumentError(Error, ValueError):
    """An argument the call cannot take (also ValueError)."""

    def __init__(self, reason, path="", code="argument"):
        Error.__init__(self, reason, path, code)


class RangeError(ArgumentError, IndexError):
    """Frames or channels the recording does not have (also IndexError)."""


class ArgumentTypeError(Error, TypeError):
    """An argument of a type the call does not take (also TypeError)."""

    def __init__(self, reason, path="", code="argument"):
        Error.__init__(self, reason, path, code)


_BY_ERRNO = {_errno.ENOENT: MissingFileError, _errno.ENOTDIR: MissingFileError, _errno.EACCES: NoPermissionError,
             _errno.EPERM: NoPermissionError, _errno.EISDIR: FolderError}


def from_api(code, reason, path, number=0):
    """The exception for an error of the library: code, reason and path (as
    bytes) as it gave them, and number the operating system's error number
    behind it (0 when the system refused nothing).  The reason is the
    library's own, so that Python says what qtx2mat and qtxdump say."""
    reason = reason.decode("utf-8", "replace")
    if number:
        return _BY_ERRNO.get(number, FileError)(reason, path, code, number)
    if code in ("open", "read", "write"):
        return FileError(reason, path, code)
    return ArgumentError(reason, path, code)
