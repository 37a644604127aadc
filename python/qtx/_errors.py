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
import stat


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


def os_error(number, path, code="open"):
    """The package's exception for an operating system error number."""
    return _BY_ERRNO.get(number, FileError)(os.strerror(number), path, code, number)


def check_readable(path):
    """Raises what the operating system says against reading path, in its
    own words; a folder, FIFO or device is refused before anything opens it
    (opening a FIFO would wait for a writer)."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise os_error(e.errno, path) from None
    if stat.S_ISDIR(st.st_mode):
        raise os_error(_errno.EISDIR, path)
    if not stat.S_ISREG(st.st_mode):
        raise FileError("not a regular file", path)


def _cause_of_open(path):
    """The operating system's refusal to open path for reading, or None."""
    try:
        check_readable(path)
        os.close(os.open(path, os.O_RDONLY | getattr(os, "O_NONBLOCK", 0)))
    except FileError as e:
        return e
    except OSError as e:
        return os_error(e.errno, path)
    return None


def _cause_of_write(path):
    folder = os.path.dirname(path) or (b"." if isinstance(path, bytes) else ".")
    if os.path.isdir(path):
        return os_error(_errno.EISDIR, path, "write")
    if not os.path.isdir(folder):
        return os_error(_errno.ENOENT, path, "write")
    if not os.access(folder, os.W_OK):
        return os_error(_errno.EACCES, path, "write")
    return None


def from_api(code, reason, path):
    """The exception for an error of the library (code, reason and path as
    bytes): the operating system's own cause where a file could not be
    opened or written, else the library's reason."""
    reason = reason.decode("utf-8", "replace")
    if code == "open" and path:
        found = _cause_of_open(path)
        if found is not None:
            return found
    if code == "write" and path:
        found = _cause_of_write(path)
        if found is not None:
            return found
    if code in ("open", "read", "write"):
        return FileError(reason, path, code)
    return ArgumentError(reason, path, code)
