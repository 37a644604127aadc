#!/usr/bin/python3
"""Lists the variables of MATLAB Level 4 MAT-files: name, type, size and value.

Uses scipy.io when it is installed and otherwise decodes the records itself, so
that a MAT-file can be looked at on a machine without MATLAB or scipy.

usage: matinfo.py [--plain] FILE...
  --plain   decode the records here even when scipy is installed
"""

import struct
import sys

# Element type by the precision digit P of the type code (MOPT).
PRECISIONS = {
    0: ("double", "d", 8),
    1: ("single", "f", 4),
    2: ("int32", "i", 4),
    3: ("int16", "h", 2),
    4: ("uint16", "H", 2),
    5: ("uint8", "B", 1),
}
MAX_SHOWN = 8  # numbers listed per variable before "..."


class MatError(Exception):
    pass


class Variable:
    """One matrix: values column after column; text columns as bytes."""

    def __init__(self, name, type_name, rows, cols, values=None, texts=None):
        self.name = name
        self.type_name = type_name
        self.rows = rows
        self.cols = cols
        self.values = values
        self.texts = texts


def read_plain(path):
    with open(path, "rb") as f:
        data = f.read()
    variables = []
    pos = 0
    while pos < len(data):
        if len(data) - pos < 20:
            raise MatError("truncated record header at byte %d" % pos)
        mopt, rows, cols, imag, namelen = struct.unpack_from("<5i", data, pos)
        pos += 20
        m, o, p, t = mopt // 1000, mopt // 100 % 10, mopt // 10 % 10, mopt % 10
        if mopt < 0 or m != 0 or o != 0 or p not in PRECISIONS or t not in (0, 1):
            raise MatError("unsupported type code %d at byte %d" % (mopt, pos - 20))
        if rows < 0 or cols < 0 or namelen < 1 or pos + namelen > len(data):
            raise MatError("bad record header at byte %d" % (pos - 20))
        name = data[pos:pos + namelen].split(b"\0", 1)[0].decode("cp1252", "replace")
        pos += namelen
        type_name, fmt, size = PRECISIONS[p]
        count = rows * cols
        nbytes = count * size * (2 if imag else 1)
        if pos + nbytes > len(data):
            raise MatError("variable %s: data runs past the end of the file" % name)
        values = list(struct.unpack_from("<%d%s" % (count, fmt), data, pos))
        pos += nbytes
        if t == 1:
            texts = [bytes(int(v) & 0xFF for v in values[c * rows:(c + 1) * rows]) for c in range(cols)]
            variables.append(Variable(name, "char", rows, cols, texts=texts))
        else:
            variables.append(Variable(name, type_name, rows, cols, values=values))
    return variables


def read_scipy(path):
    import scipy.io

    contents = scipy.io.loadmat(path, chars_as_strings=False, squeeze_me=False)
    variables = []
    for name, _shape, _cls in scipy.io.whosmat(path):
        a = contents[name]
        if a.ndim == 1:
            a = a.reshape(-1, 1)
        rows, cols = a.shape
        if a.dtype.kind == "U":
            texts = ["".join(a[:, c]).encode("cp1252", "replace") for c in range(cols)]
            variables.append(Variable(name, "char", rows, cols, texts=texts))
        else:
            type_name = {"float64": "double", "float32": "single"}.get(str(a.dtype), str(a.dtype))
            values = [v.item() for v in a.flatten(order="F")]
            variables.append(Variable(name, type_name, rows, cols, values=values))
    return variables


def show_text(raw):
    text = raw.rstrip(b"\0").decode("cp1252", "replace")
    return "'" + "".join(c if c.isprintable() else "\\x%02x" % ord(c) for c in text) + "'"


def show_number(v, type_name):
    if type_name == "single":
        return format(v, ".7g")
    if type_name == "double":
        return format(v, ".15g")
    return str(int(v))


def show_value(var):
    if var.texts is not None:
        items = [show_text(t) for t in var.texts]
    else:
        items = [show_number(v, var.type_name) for v in var.values]
    shown = ", ".join(items[:MAX_SHOWN])
    if len(items) > MAX_SHOWN:
        shown += ", ... (%d in all)" % len(items)
    return shown if items else "(empty)"


def main(argv):
    args = argv[1:]
    plain = "--plain" in args
    files = [a for a in args if a != "--plain"]
    if not files:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    reader, how = read_plain, "decoded here"
    if not plain:
        try:
            import scipy

            reader, how = read_scipy, "read with scipy.io %s" % scipy.__version__
        except ImportError:
            pass
    status = 0
    for path in files:
        try:
            variables = reader(path)
        except (OSError, MatError, ValueError) as e:
            print("%s: %s" % (path, e), file=sys.stderr)
            status = 1
            continue
        print("%s: %d variables (%s)" % (path, len(variables), how))
        width = max([len(v.name) for v in variables] + [4])
        print("  %-*s  %-6s  %-7s  %s" % (width, "name", "type", "size", "value"))
        for v in variables:
            size = "%dx%d" % (v.rows, v.cols)
            print("  %-*s  %-6s  %-7s  %s" % (width, v.name, v.type_name, size, show_value(v)))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
