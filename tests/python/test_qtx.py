"""The Python package qtx against the library's other roads to the samples.

For recordings of every sample format with every channel kind, unrecorded
channels, a recorded channel of kind 0 and reordered frame positions:
read() equals qtx_data of `qtx2mat --double` (the library's physical values,
one at a time) bit for bit, and float32 reads equal qtx_data of `--data`;
raw codes equal `qtxdump --samples --raw`; partial reads and blocks are slices
of the full read; errors are qtx.Error with their reason; the context manager
closes; the README example runs as written.

Usage: test_qtx.py BIN_DIR TESTDATA_DIR PYTHON_DIR README   (exit 77: skipped)
"""

import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

BIN_DIR, TESTDATA_DIR, PYTHON_DIR, README = (os.path.abspath(a) for a in sys.argv[1:5])
del sys.argv[1:5]
sys.path.insert(0, PYTHON_DIR)

try:
    import numpy
    import scipy.io
except ImportError as e:
    print(f"SKIP: {e}")
    sys.exit(77)
import qtx  # noqa: E402

SHARED = ["plain.QTD", "format0.QTX", "format1.QTX", "format2.QTX", "format3.QTX", "gaps.QTD"]
GENERATED = [("kinds.QTD", 0, 64), ("kinds0.QTX", 0, 300), ("kinds1.QTX", 1, 300), ("kinds2.QTX", 2, 300),
             ("kinds3.QTX", 3, 300)]


def run(*args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True, text=True).stdout


def dump(path, *options):
    """qtxdump --samples as an array: one row per frame, one column per
    recorded channel in frame order."""
    rows = list(csv.reader(run(os.path.join(BIN_DIR, "qtxdump"), "--samples", *options, path).splitlines()))
    return numpy.array([[float(x) for x in r[1:]] for r in rows[1:]]).reshape(len(rows) - 1, len(rows[0]) - 1)


class Recordings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD")):
            raise unittest.SkipTest("no shared recordings")
        cls.work = tempfile.mkdtemp()
        cls.names = []
        for d in ("single", "double"):
            os.mkdir(os.path.join(cls.work, d))
        for f in SHARED:
            shutil.copy(os.path.join(TESTDATA_DIR, "inputs", f), os.path.join(cls.work, "single", f))
            cls.names.append(f)
        for f, fmt, frames in GENERATED:
            run(os.path.join(BIN_DIR, "qtx_kinds_recording"), os.path.join(cls.work, "single", f), str(fmt),
                str(frames))
            cls.names.append(f)
        for f in cls.names:
            shutil.copy(os.path.join(cls.work, "single", f), os.path.join(cls.work, "double", f))
        run(os.path.join(BIN_DIR, "qtx2mat"), "--quiet", "--data", *cls.names, cwd=os.path.join(cls.work, "single"))
        run(os.path.join(BIN_DIR, "qtx2mat"), "--quiet", "--double", *cls.names, cwd=os.path.join(cls.work, "double"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, "single", name)

    def exported(self, name, kind):
        base = os.path.splitext(name)[0]
        return scipy.io.loadmat(os.path.join(self.work, kind, base + ".MAT"), chars_as_strings=False)

    def test_header_matches_the_mat_file(self):
        for name in self.names:
            with self.subTest(name), qtx.open(self.path(name)) as r:
                m = self.exported(name, "single")
                names = ["".join(col).rstrip("\0") for col in m["l_name"].T]
                self.assertEqual([c.name for c in r.channels], names)
                self.assertEqual(r.frames, int(m["l_ns"][0, 0]))
                self.assertEqual(numpy.float32(r.sample_rate), m["l_fs"][0, 0])
                self.assertEqual([e.frame for e in r.events], list(m["l_ev"].ravel()) if "l_ev" in m else [])
                self.assertEqual([c.number for c in r.channels], sorted(c.number for c in r.channels))
                self.assertTrue(all(c.kind != 0 for c in r.channels))

    def test_values_equal_the_library_one_at_a_time(self):
        for name in self.names:
            with self.subTest(name), qtx.open(self.path(name)) as r:
                full = r.read()
                single = r.read(dtype=numpy.float32)
                self.assertEqual(full.shape, (r.frames, len(r.channels)))
                self.assertEqual((full.dtype, single.dtype), (numpy.float64, numpy.float32))
                want = self.exported(name, "double")["qtx_data"]
                self.assertTrue(numpy.array_equal(full.view(numpy.uint64), want.view(numpy.uint64)), name)
                want32 = self.exported(name, "single")["qtx_data"]
                self.assertTrue(numpy.array_equal(single.view(numpy.uint32), want32.view(numpy.uint32)), name)
                # And what qtxdump prints (9 digits), column by frame position.
                printed = dump(self.path(name))
                columns = [c.position for c in r.channels]
                if r.frames:
                    numpy.testing.assert_allclose(full, printed[:, columns], rtol=1e-8, atol=1e-300)
                if r.sample_format in (0, 1):  # the stored codes themselves
                    raw = dump(self.path(name), "--raw")
                    self.assertTrue(numpy.array_equal(r.read_raw(), raw[:, columns].astype(numpy.int32)), name)

    def test_partial_reads_are_slices(self):
        for name in self.names:
            with self.subTest(name), qtx.open(self.path(name)) as r:
                full = r.read()
                n, c = full.shape
                if n < 3 or c < 2:
                    continue
                first, count = n // 3, n - n // 3 - 1
                numbers = [r.channels[-1].number, r.channels[0].number]
                by_number = r.read(first, count, numbers)
                self.assertTrue(numpy.array_equal(by_number, full[first:first + count, [c - 1, 0]]))
                by_name = r.read(first, count, [r.channels[-1].name, r.channels[0].name], dtype=numpy.float32)
                self.assertTrue(numpy.array_equal(by_name, by_number.astype(numpy.float32)))
                self.assertTrue(numpy.array_equal(r.read(first, count, numbers[1]), full[first:first + count, :1]))
                self.assertEqual(r.read(n, 0).shape, (0, c))
                self.assertEqual(r.read(first).shape, (n - first, c))
                blocks = list(r.blocks(7, 1))
                self.assertEqual([b[0] for b in blocks], list(range(1, n, 7)))
                self.assertTrue(numpy.array_equal(numpy.concatenate([b for _, b in blocks]), full[1:]))

    def test_errors_are_exceptions_with_their_reason(self):
        rec = self.path("kinds0.QTX")
        bad = [
            ("missing file", lambda: qtx.open(os.path.join(self.work, "absent.QTX")), "open"),
            ("unknown extension", lambda: qtx.open(os.path.join(self.work, "x.TXT")), "open"),
            ("unknown type", lambda: qtx.open(rec, "WAV"), "argument"),
            ("past the end", lambda: qtx.open(rec).read(299, 2), "argument"),
            ("start past the end", lambda: qtx.open(rec).read(301), "argument"),
            ("negative start", lambda: qtx.open(rec).read(-1, 2), "argument"),
            ("negative count", lambda: qtx.open(rec).read(0, -2), "argument"),
            ("blocks past the end", lambda: list(qtx.open(rec).blocks(10, 0, 400)), "argument"),
            ("unknown name", lambda: qtx.open(rec).read(channels=["no such"]), "argument"),
            ("unrecorded number", lambda: qtx.open(rec).read(channels=[1]), "argument"),
            ("integer dtype", lambda: qtx.open(rec).read(dtype=numpy.int16), "argument"),
        ]
        for what, call, code in bad:
            with self.subTest(what):
                with self.assertRaises(qtx.Error) as caught:
                    call()
                self.assertEqual(caught.exception.code, code, str(caught.exception))
                self.assertTrue(caught.exception.reason)
                self.assertIn(caught.exception.reason, str(caught.exception))
        # A recording whose frames stop before its sample count.
        cut = os.path.join(self.work, "cut.QTX")
        shutil.copy(rec, cut)
        os.truncate(cut, os.path.getsize(cut) - 5)
        with qtx.open(cut) as r:
            self.assertEqual(r.read(0, 10).shape, (10, len(r.channels)))
            with self.assertRaises(qtx.Error) as caught:
                r.read()
            self.assertEqual(caught.exception.code, "read")
            self.assertEqual(caught.exception.path, cut)

    def test_context_manager_closes(self):
        with qtx.open(self.path("plain.QTD")) as r:
            self.assertFalse(r.closed)
            self.assertEqual(r.read(0, 1).shape, (1, 4))
        self.assertTrue(r.closed)
        with self.assertRaises(qtx.Error):
            r.read()
        # An exception inside the block still closes, and passes through.
        with self.assertRaises(ZeroDivisionError):
            with qtx.open(self.path("plain.QTD")) as r:
                1 / 0
        self.assertTrue(r.closed)

    def test_readme_example(self):
        with open(README, encoding="utf-8") as f:
            text = f.read()
        found = re.search(r"<!-- python example -->\s*```python\n(.*?)```", text, re.S)
        self.assertIsNotNone(found, "README: no example after the python example marker")
        folder = os.path.join(self.work, "example")
        os.mkdir(folder)
        shutil.copy(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD"), folder)
        env = dict(os.environ, PYTHONPATH=PYTHON_DIR)
        out = subprocess.run([sys.executable, "-c", found.group(1)], cwd=folder, env=env, capture_output=True,
                             text=True)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertIn("Pressure", out.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
