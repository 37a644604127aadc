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
import datetime
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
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



class Shape(unittest.TestCase):
    """The calls beside Recording.read agree with it, on a shared recording
    (four channels of three kinds, three events) and a generated one with a
    switched-off channel and reordered frame positions."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD")):
            raise unittest.SkipTest("no shared recordings")
        cls.work = tempfile.mkdtemp()
        cls.plain = os.path.join(cls.work, "plain.QTD")
        shutil.copy(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD"), cls.plain)
        cls.kinds = os.path.join(cls.work, "kinds1.QTX")
        run(os.path.join(BIN_DIR, "qtx_kinds_recording"), cls.kinds, "1", "300")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def test_module_read_and_times(self):
        with qtx.open(self.plain) as r:
            full, rate = qtx.read(self.plain)
            self.assertEqual(rate, r.sample_rate)
            self.assertTrue(numpy.array_equal(full, r.read()))
            part, _ = qtx.read(self.plain, 5, 10, ["Period", 0], numpy.float32)
            self.assertTrue(numpy.array_equal(part, r.read(5, 10, [3, 0], numpy.float32)))
            self.assertEqual(part.dtype, numpy.float32)
            self.assertTrue(numpy.array_equal(r.times(), numpy.arange(r.frames) / r.sample_rate))
            self.assertTrue(numpy.array_equal(r.times(7, 3), r.times()[7:10]))
            self.assertEqual(r.times(r.frames).shape, (0,))
            # numpy integers, and one channel read twice
            same = r.read(numpy.uint64(5), numpy.int8(10), numpy.array([3, 3]))
            self.assertTrue(numpy.array_equal(same, full[5:15, [3, 3]]))

    def test_export_mat_writes_what_qtx2mat_writes(self):
        folder = tempfile.mkdtemp(dir=self.work)
        ours, theirs = os.path.join(folder, "ours"), os.path.join(folder, "theirs")
        for sub in (ours, theirs):
            os.mkdir(sub)
            shutil.copy(self.plain, sub)
            shutil.copy(self.kinds, sub)
        expected = os.path.join(TESTDATA_DIR, "expected", "plain_qtd.MAT")
        for options, flags in (({}, []), ({"full": True, "double": True}, ["--full", "--double"]),
                               ({"data": True}, ["--data"])):
            results = qtx.export_mat([os.path.join(ours, "plain.QTD"), os.path.join(ours, "kinds1.QTX"),
                                      os.path.join(ours, "absent.QTD")], **options)
            run(os.path.join(BIN_DIR, "qtx2mat"), "-q", *flags, os.path.join(theirs, "plain.QTD"),
                os.path.join(theirs, "kinds1.QTX"))
            self.assertEqual([r.message for r in results], ["exported", "exported", "Processing error"])
            self.assertEqual([r.exported for r in results], [True, True, False])
            self.assertEqual(results[2].cause, "No such file or directory")
            self.assertEqual(results[0].mat_file, os.path.join(ours, "plain.MAT"))
            for name in ("plain.MAT", "kinds1.MAT"):
                with open(os.path.join(ours, name), "rb") as a, open(os.path.join(theirs, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), (options, name))
            if not options:
                with open(os.path.join(ours, "plain.MAT"), "rb") as a, open(expected, "rb") as b:
                    self.assertEqual(a.read(), b.read())
        self.assertFalse(os.path.exists(os.path.join(ours, "absent.MAT")))
        with self.assertRaises(TypeError):
            qtx.export_mat(self.plain, full="yes")
        with self.assertRaises(TypeError):
            qtx.export_mat(3)

    def test_read_into_out(self):
        with qtx.open(self.plain) as r:
            full = r.read()
            for dtype in (numpy.float64, numpy.float32):
                with self.subTest(dtype=dtype):
                    out = numpy.full((8, 2), numpy.nan, dtype)
                    got = r.read(20, channels=[1, 0], out=out)
                    self.assertIs(got, out)
                    self.assertTrue(numpy.array_equal(out, full[20:28, [1, 0]].astype(dtype)))
            refused = [("wrong shape", dict(count=4, out=numpy.empty((5, 4)))),
                       ("wrong dtype", dict(out=numpy.empty((5, 4), numpy.int32))),
                       ("dtype against out", dict(dtype=numpy.float32, out=numpy.empty((5, 4)))),
                       ("not C-contiguous", dict(out=numpy.empty((4, 5)).T)),
                       ("read-only", dict(out=numpy.empty((5, 4))[:].view())),
                       ("past the end", dict(out=numpy.empty((61, 4))))]
            refused[4][1]["out"].flags.writeable = False
            for what, kwargs in refused:
                with self.subTest(what), self.assertRaises(qtx.Error) as caught:
                    r.read(**kwargs)
                self.assertIsInstance(caught.exception, (ValueError, TypeError))
                self.assertIn("out" if what != "past the end" else "frames 0 to 60", str(caught.exception))

    def test_recorded_and_exported_channels(self):
        with qtx.open(self.kinds) as r:
            self.assertEqual([c.position for c in r.recorded_channels], list(range(len(r.recorded_channels))))
            self.assertIn(0, [c.kind for c in r.recorded_channels])
            self.assertEqual(r.exported_channels, sorted((c for c in r.recorded_channels if c.kind), key=lambda c: c.number))
            self.assertEqual(r.channels, r.exported_channels)
        with qtx.open(self.plain) as r:
            self.assertEqual([(e.position, e.frame) for e in r.events], [(0, 0), (25, 25), (59, 59)])

    def test_package_surface(self):
        self.assertNotIn("open", qtx.__all__)
        scope = {}
        exec("from qtx import *", scope)
        self.assertNotIn("open", scope)
        self.assertRegex(qtx.__version__, r"^\d+\.\d+\.\d+$")
        public = [getattr(qtx, n) for n in qtx.__all__ if n != "__version__"] + [qtx.open]
        public += [getattr(qtx.Recording, n) for n in dir(qtx.Recording) if not n.startswith("_")]
        for thing in public:
            with self.subTest(getattr(thing, "__name__", thing)):
                self.assertTrue((getattr(thing, "__doc__", None) or "").strip())

    def test_pandas_and_xarray(self):
        try:
            import pandas  # noqa: F401
            import xarray  # noqa: F401
        except ImportError as e:
            self.skipTest(str(e))
        with qtx.open(self.plain) as r:
            full, names = r.read(), [c.name for c in r.exported_channels]
            frame = r.to_pandas()
            self.assertEqual(list(frame.columns), names)
            self.assertEqual(frame.index.name, "time")
            self.assertTrue(numpy.array_equal(frame.index.to_numpy(), r.times()))
            self.assertTrue(numpy.array_equal(frame.to_numpy(), full))
            self.assertEqual(frame.attrs["units"], [c.unit for c in r.exported_channels])
            self.assertEqual(frame.attrs["kinds"], [1, 1, 3, 2])
            self.assertEqual(frame.attrs["rate"], r.sample_rate)
            part = r.to_pandas(10, 5, ["Flow"])
            self.assertEqual(list(part.columns), ["Flow"])
            self.assertTrue(numpy.array_equal(part["Flow"].to_numpy(), full[10:15, 1]))
            array = r.to_xarray(channels=[3, 0], dtype=numpy.float32)
            self.assertEqual(array.dims, ("time", "channel"))
            self.assertEqual(list(array.channel.values), ["Period", "Pressure"])
            self.assertEqual(list(array.number.values), [3, 0])
            self.assertEqual(list(array.kind.values), [2, 1])
            self.assertTrue(numpy.array_equal(array.sel(channel="Pressure").values, full[:, 0].astype(numpy.float32)))
            self.assertTrue(numpy.array_equal(array.time.values, r.times()))
            self.assertEqual((array.attrs["rate"], array.attrs["events"]), (r.sample_rate, [0, 25, 59]))
            self.assertEqual(array.attrs["comment"], r.comment)

    def test_missing_pandas_says_what_to_install(self):
        code = ("import sys; sys.modules['pandas'] = None; sys.modules['xarray'] = None; sys.modules['dask'] = None\n"
                "import qtx\nr = qtx.open(sys.argv[1])\n"
                "for call in (r.to_pandas, r.to_xarray, lambda: qtx.to_dask(sys.argv[1])):\n"
                "    try:\n        call()\n    except ImportError as e:\n        print(e)\n")
        out = subprocess.run([sys.executable, "-c", code, self.plain], capture_output=True, text=True,
                             env=dict(os.environ, PYTHONPATH=PYTHON_DIR))
        self.assertEqual(out.returncode, 0, out.stderr)
        for name in ("python3-pandas", "python3-xarray", "python3-dask"):
            self.assertIn(name, out.stdout)

    def test_dask_threads_and_cluster(self):
        try:
            import dask  # noqa: F401
        except ImportError as e:
            self.skipTest(str(e))
        with qtx.open(self.kinds) as r:
            full = r.read()
            numbers = [c.number for c in r.exported_channels]
        for chunk in (1, 7, 300, 1000):
            with self.subTest(chunk=chunk):
                lazy = qtx.to_dask(self.kinds, chunk_frames=chunk)
                self.assertEqual(lazy.shape, full.shape)
                self.assertEqual(lazy.chunks[0][0], min(chunk, 300))
                self.assertTrue(numpy.array_equal(lazy.compute(scheduler="threads"), full))
        part = qtx.to_dask(self.kinds, chunk_frames=64, channels=numbers[::-1], dtype=numpy.float32)
        self.assertTrue(numpy.array_equal(part[100:200].compute(scheduler="threads"),
                                          full[100:200, ::-1].astype(numpy.float32)))
        # On a cluster of worker processes: the graph and its chunks travel.
        script = ("import sys, numpy, qtx\n"
                  "if __name__ == '__main__':\n"
                  "    from distributed import Client, LocalCluster\n"
                  "    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None) as c, Client(c):\n"
                  "        lazy = qtx.to_dask(sys.argv[1], chunk_frames=50)\n"
                  "        print(numpy.array_equal(lazy.compute(), qtx.read(sys.argv[1])[0]))\n"
                  "        print(repr(float(lazy.sum().compute())))\n")
        try:
            import distributed  # noqa: F401
        except ImportError:
            return
        path = os.path.join(self.work, "cluster.py")
        with open(path, "w") as f:
            f.write(script)
        out = subprocess.run([sys.executable, path, self.kinds], capture_output=True, text=True, timeout=240,
                             env=dict(os.environ, PYTHONPATH=PYTHON_DIR))
        self.assertEqual(out.returncode, 0, out.stderr[-3000:])
        lines = out.stdout.split()
        self.assertEqual(lines[0], "True")
        numpy.testing.assert_allclose(float(lines[1]), full.sum(), rtol=1e-12)

    def test_write_round_trip(self):
        t = numpy.arange(500) / 100.0
        data = numpy.column_stack([numpy.sin(t), 50 + 10 * numpy.cos(t), t])
        channels = [{"name": "sine", "unit": "V", "min": -2, "max": 2},
                    {"number": 9, "name": "temp", "unit": "degC", "min": 0, "max": 100},
                    "time"]
        start = datetime.datetime(2024, 3, 1, 12, 30, 15, 250000)
        # (name, sample format, largest error allowed relative to the range)
        cases = [("w.QTD", 0, 2 ** -15), ("w0.QTX", 0, 2 ** -15), ("w1.QTX", 1, 1e-7), ("w2.QTX", 2, 1e-7),
                 ("w3.QTX", 3, 1e-7)]
        for name, fmt, tolerance in cases:
            with self.subTest(name):
                path = os.path.join(self.work, name)
                qtx.write(path, data, 100, channels, sample_format=fmt, comment="made here",
                          events=[(0, "first"), qtx.Event(499, "last")], start=start)
                with qtx.open(path) as r:
                    self.assertEqual((r.sample_format, r.sample_rate, r.frames), (fmt, 100, 500))
                    self.assertEqual([(c.number, c.name, c.unit) for c in r.recorded_channels],
                                     [(0, "sine", "V"), (9, "temp", "degC"), (2, "time", "")])
                    self.assertEqual((r.comment, r.start), ("made here", start))
                    self.assertEqual([(e.position, e.text) for e in r.events], [(0, "first"), (499, "last")])
                    back = r.read(channels=[0, 9, 2])
                    spans = numpy.array([4, 100, t.max() - t.min()])
                    self.assertLessEqual((numpy.abs(back - data) / spans).max(), tolerance)
                # A recording's own channels copy it.
                copy = os.path.join(self.work, "copy_" + name)
                with qtx.open(path) as r:
                    qtx.write(copy, r.read(channels=[c.number for c in r.recorded_channels]), r.sample_rate,
                              r.recorded_channels, sample_format=fmt)
                self.assertTrue(numpy.array_equal(qtx.read(copy)[0], qtx.read(path)[0]))
        self.assertTrue(numpy.array_equal(qtx.read(os.path.join(self.work, "w.QTD"), channels=0)[0].shape, (500, 1)))

    def test_failed_write_leaves_what_was_there(self):
        target = os.path.join(self.work, "kept.QTX")
        qtx.write(target, numpy.zeros((3, 1)), 10)
        before = pathlib.Path(target).read_bytes()
        folder = os.path.join(self.work, "folder.QTX")
        os.mkdir(folder)
        failing = [
            ("not a number in the data", lambda p: qtx.write(p, numpy.array([[1.0], [numpy.nan]]), 10), ValueError),
            ("QTD of 32-bit samples", lambda p: qtx.write(p, numpy.zeros((3, 1)), 10, sample_format=1,
                                                          type="QTD"), ValueError),
            ("duplicate channel numbers", lambda p: qtx.write(p, numpy.zeros((3, 2)), 10,
                                                              [{"number": 4}, {"number": 4}]), ValueError),
            ("channels against columns", lambda p: qtx.write(p, numpy.zeros((3, 2)), 10, ["a"]), ValueError),
            ("zero rate", lambda p: qtx.write(p, numpy.zeros((3, 1)), 0), ValueError),
            ("text data", lambda p: qtx.write(p, numpy.array([["a"]]), 10), TypeError),
            ("infinity in int32", lambda p: qtx.write(p, numpy.array([[1.0], [numpy.inf]]), 10, sample_format=1),
             ValueError),
            ("unknown channel key", lambda p: qtx.write(p, numpy.zeros((3, 1)), 10, [{"colour": 1}]), ValueError),
            ("text limit", lambda p: qtx.write(p, numpy.zeros((3, 1)), 10, [{"max": "10"}]), TypeError),
            ("bytes name", lambda p: qtx.write(p, numpy.zeros((3, 1)), 10, [{"name": b"x"}]), TypeError),
            ("float event position", lambda p: qtx.write(p, numpy.zeros((3, 1)), 10, events=[(1.5, "x")]),
             TypeError),
        ]
        for what, call, also in failing:
            with self.subTest(what):
                with self.assertRaises(qtx.Error) as caught:
                    call(target)
                self.assertIsInstance(caught.exception, also)
                self.assertIn("kept.QTX", str(caught.exception))
                self.assertEqual(pathlib.Path(target).read_bytes(), before)
                self.assertEqual(sorted(os.listdir(self.work)).count("kept.QTX"), 1)
        with self.assertRaises(IsADirectoryError):
            qtx.write(folder, numpy.zeros((3, 1)), 10)
        with self.assertRaises(FileNotFoundError):
            qtx.write(os.path.join(self.work, "no", "such.QTX"), numpy.zeros((3, 1)), 10)
        leftovers = [n for n in os.listdir(self.work) if "kept" in n and n != "kept.QTX"]
        self.assertEqual(leftovers, [])


class Errors(unittest.TestCase):
    """Every failure is a qtx.Error that is also the built-in exception a
    program catches, names the path and the parameter as the caller wrote
    it, and never shows the extension's internals."""

    @classmethod
    def setUpClass(cls):
        if not os.path.exists(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD")):
            raise unittest.SkipTest("no shared recordings")
        cls.work = tempfile.mkdtemp()
        cls.plain = os.path.join(cls.work, "plain.QTD")
        shutil.copy(os.path.join(TESTDATA_DIR, "inputs", "plain.QTD"), cls.plain)
        os.mkfifo(os.path.join(cls.work, "fifo.QTD"))
        os.symlink("loop.QTD", os.path.join(cls.work, "loop.QTD"))
        os.mkdir(os.path.join(cls.work, "folder.QTD"))
        cls.renamed = os.path.join(cls.work, "renamed.dat")
        shutil.copy(cls.plain, cls.renamed)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def check(self, call, classes, words, path):
        with self.assertRaises(qtx.Error) as caught:
            call()
        e = caught.exception
        for c in classes:
            self.assertIsInstance(e, c)
        message = str(e)
        for w in words:
            self.assertIn(w, message)
        if path:
            self.assertEqual(e.path, path)
            self.assertTrue(message.startswith(path + ": "), message)
        for internal in ("RecordingFile", "_qtx", "(self", "incompatible function arguments"):
            self.assertNotIn(internal, message)
        return e

    def test_files(self):
        w = self.work
        cases = [
            ("missing", os.path.join(w, "absent.QTD"), (FileNotFoundError,), ["No such file or directory"]),
            ("missing folder", os.path.join(w, "absent", "x.QTD"), (FileNotFoundError,), ["No such file"]),
            ("folder", os.path.join(w, "folder.QTD"), (IsADirectoryError,), ["Is a directory"]),
            ("fifo", os.path.join(w, "fifo.QTD"), (OSError,), ["not a regular file"]),
            ("device", "/dev/zero", (OSError,), ["not a regular file"]),
            ("symlink loop", os.path.join(w, "loop.QTD"), (OSError,), ["Too many levels of symbolic links"]),
        ]
        for what, path, classes, words in cases:
            for call in (qtx.open, qtx.read, qtx.Recording, qtx.to_dask):
                with self.subTest(what, call=call.__name__):
                    self.check(lambda: call(path), classes, words, path)
        if os.geteuid() != 0:
            locked = os.path.join(w, "locked.QTD")
            shutil.copy(self.plain, locked)
            os.chmod(locked, 0)
            self.check(lambda: qtx.open(locked), (PermissionError,), ["Permission denied"], locked)

    def test_causes_agree_with_the_tools(self):
        """One cause for one file, whichever road reads it: Python's reason
        is the line qtx2mat and qtxdump print after the path."""
        w = self.work
        cases = [("missing", "absent.QTD"), ("folder", "folder.QTD"), ("fifo", "fifo.QTD"),
                 ("symlink loop", "loop.QTD")]
        if os.geteuid() != 0:  # root reads a file of mode 0
            shutil.copy(self.plain, os.path.join(w, "denied.QTD"))
            os.chmod(os.path.join(w, "denied.QTD"), 0)
            cases.append(("permission denied", "denied.QTD"))
        for what, name in cases:
            with self.subTest(what):
                with self.assertRaises(qtx.Error) as caught:
                    qtx.open(name if os.path.isabs(name) else os.path.join(w, name))
                said = {"python": caught.exception.reason}
                for tool in ("qtx2mat", "qtxdump"):
                    out = subprocess.run([os.path.join(BIN_DIR, tool), name], cwd=w, capture_output=True, text=True,
                                         timeout=30)
                    self.assertNotEqual(out.returncode, 0, tool)
                    lines = [x for x in out.stderr.splitlines() if x.startswith(f"{tool}: {name}: ")]
                    self.assertEqual(len(lines), 1, out.stderr)
                    said[tool] = lines[0][len(f"{tool}: {name}: "):]
                self.assertEqual(len(set(said.values())), 1, said)

    def test_paths_that_are_not_utf8(self):
        raw = os.path.join(os.fsencode(self.work), b"bad\xb0.QTD")
        shutil.copy(self.plain, raw)
        want = qtx.read(self.plain)[0]
        for path in (raw, os.fsdecode(raw)):
            with self.subTest(path=path):
                with qtx.open(path) as r:
                    self.assertEqual(r.path, os.fsdecode(raw))
                    self.assertTrue(numpy.array_equal(r.read(), want))
                    e = self.check(lambda: r.read(70), (IndexError,), ["start=70"], os.fsdecode(raw))
                    str(e).encode("utf-8", "surrogateescape")
        missing = os.path.join(os.fsencode(self.work), b"gone\xb0.QTD")
        self.check(lambda: qtx.open(missing), (FileNotFoundError,), ["No such file"], os.fsdecode(missing))

    def test_arguments(self):
        r = qtx.open(self.plain)
        self.addCleanup(r.close)
        with qtx.open(self.renamed, "qtd") as given:
            self.assertTrue(numpy.array_equal(given.read(), r.read()))
        cases = [
            ("float start", lambda: r.read(1.5), TypeError, ["Recording.read", "start", "float"]),
            ("float count", lambda: r.read(0, 2.0), TypeError, ["count", "float"]),
            ("bool start", lambda: r.read(True), TypeError, ["start", "bool"]),
            ("numpy bool count", lambda: r.read(0, numpy.bool_(True)), TypeError, ["count"]),
            ("str start", lambda: r.read("5"), TypeError, ["start", "str"]),
            ("bytes channels", lambda: r.read(channels=b"Flow"), TypeError, ["channels", "bytes"]),
            ("dict channels", lambda: r.read(channels={1: 2}), TypeError, ["channels", "dict"]),
            ("float channel", lambda: r.read(channels=[1.0]), TypeError, ["channel", "float"]),
            ("bool channel", lambda: r.read(channels=[True]), TypeError, ["channel", "bool"]),
            ("float array channels", lambda: r.read(channels=numpy.array([1.0])), TypeError, ["channels"]),
            ("start past the end", lambda: r.read(70), IndexError, ["start=70", "60 frames"]),
            ("frames past the end", lambda: r.read(50, 20), IndexError, ["frames 50 to 69 asked", "has 60"]),
            ("huge count", lambda: r.read(0, 2 ** 62), IndexError, [f"frames 0 to {2 ** 62 - 1} asked"]),
            ("negative start", lambda: r.read(-1), IndexError, ["start=-1"]),
            ("negative count", lambda: r.read(0, -2), IndexError, ["count=-2"]),
            ("unrecorded channel", lambda: r.read(channels=[7]), IndexError, ["no channel 7", "0, 1, 2, 3"]),
            ("channel 256", lambda: r.read(channels=256), IndexError, ["no channel 256"]),
            ("unknown name", lambda: r.read(channels="Flux"), IndexError, ["'Flux'", "'Flow'"]),
            ("integer dtype", lambda: r.read(dtype=numpy.int16), ValueError, ["dtype", "int16"]),
            ("no dtype", lambda: r.read(dtype="nonsense"), TypeError, ["dtype"]),
            ("raw past the end", lambda: r.read_raw(59, 2), IndexError, ["Recording.read_raw", "frames 59 to 60"]),
            ("times past the end", lambda: r.times(0, 61), IndexError, ["Recording.times"]),
            ("block size", lambda: list(r.blocks(0)), ValueError, ["Recording.blocks", "size=0"]),
            ("float block size", lambda: list(r.blocks(2.5)), TypeError, ["size", "float"]),
            ("pandas range", lambda: r.to_pandas(0, 99), IndexError, ["Recording.to_pandas"]),
            ("dask chunk", lambda: qtx.to_dask(self.plain, chunk_frames=0), ValueError, ["chunk_frames=0"]),
            ("module read channel", lambda: qtx.read(self.plain, channels=[9]), IndexError, ["no channel 9"]),
        ]
        for what, call, also, words in cases:
            with self.subTest(what):
                self.check(call, (also,), words, self.plain)
        for what, call, also, words in [
                ("unknown type", lambda: qtx.open(self.plain, "WAV"), ValueError, ["type", "'WAV'"]),
                ("unknown extension", lambda: qtx.open(self.renamed), ValueError, ["type='QTD'", "renamed.dat"]),
                ("path type", lambda: qtx.open(3.5), TypeError, ["path", "float"]),
                ("empty path", lambda: qtx.read(""), ValueError, ["path"])]:
            with self.subTest(what):
                self.check(call, (also,), words, None)

    def test_closed(self):
        r = qtx.open(self.plain)
        r.close()
        r.close()  # a second close is harmless
        for call in (r.read, r.read_raw, lambda: r.warnings, r.to_pandas if "pandas" in sys.modules else r.read):
            with self.subTest(call=call):
                self.check(call, (ValueError,), ["closed"], self.plain)


class Claims(unittest.TestCase):
    """A header that claims more frames than the file holds: the frames
    that are there read; a read past them is a FileError naming both counts,
    refused before an array of the claimed size is made."""

    def test_more_frames_claimed_than_held(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        path = os.path.join(work, "claims.QTX")
        data = numpy.arange(1000.0).reshape(250, 4)
        qtx.write(path, data, 10, [{"min": 0, "max": 1000}] * 4, sample_format=2)
        with qtx.open(path) as r:
            offset = r.data_offset
        with open(path, "rb") as f:
            original = f.read()
        # The frame count as the header stores it: the one 32-bit field equal to 250.
        where = [i for i in range(0, offset - 3) if original[i:i + 4] == (250).to_bytes(4, "little")]
        self.assertTrue(where)
        claimed = original[:where[0]] + (2 ** 31 - 1).to_bytes(4, "little") + original[where[0] + 4:]
        with open(path, "wb") as f:
            f.write(claimed)
        with qtx.open(path) as r:
            if r.frames != 2 ** 31 - 1:
                self.skipTest("frame count field not found")
            self.assertTrue(numpy.array_equal(r.read(0, 250), data))
            calls = [r.read, r.read_raw, lambda: r.read(200, 51), r.to_pandas if "pandas" in sys.modules else r.read]
            try:
                import dask  # noqa: F401
                # A chunk past the frames held fails at once, not after
                # tries meant for a file another process holds.
                calls.append(lambda: qtx.to_dask(path, chunk_frames=1 << 28)[:400].compute(scheduler="sync"))
            except ImportError:
                pass
            for call in calls:
                began = time.monotonic()
                with self.subTest(call=call), self.assertRaises(qtx.FileError) as caught:
                    call()
                self.assertLess(time.monotonic() - began, 5.0)
                self.assertEqual((caught.exception.code, caught.exception.path), ("read", path))
                self.assertIn("250 whole frames", str(caught.exception))


class OneFile(unittest.TestCase):
    """A Recording reads the file it opened, whatever happens to its path."""

    def test_replaced_after_open(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        path, other = os.path.join(work, "r.QTX"), os.path.join(work, "other.QTX")
        first = numpy.arange(200.0).reshape(100, 2)
        qtx.write(path, first, 10, [{"min": 0, "max": 400}, {"min": 0, "max": 400}], sample_format=2)
        qtx.write(other, -first[:50], 10, [{"min": -400, "max": 0}, {"min": -400, "max": 0}], sample_format=2)
        with qtx.open(path) as r:
            os.replace(other, path)
            self.assertTrue(numpy.array_equal(r.read(), first))
        with qtx.open(path) as r:
            self.assertTrue(numpy.array_equal(r.read(), -first[:50]))
            os.unlink(path)
            self.assertTrue(numpy.array_equal(r.read(10, 5), -first[10:15]))


class Threads(unittest.TestCase):
    """Reads from many threads at once, on one object and on distinct ones,
    while another thread closes objects under their feet: nothing crashes,
    every value read equals the single-threaded read, and every failure is
    the closed recording's qtx.Error with its path."""

    FRAMES = 40000

    def test_reads_and_closes_from_many_threads(self):
        work = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, work, True)
        rng = numpy.random.default_rng(7)
        paths = []
        for i in range(4):
            paths.append(os.path.join(work, f"r{i}.QTX"))
            qtx.write(paths[-1], rng.uniform(-5, 5, (self.FRAMES, 5)), 1000, sample_format=i % 4)
        truth = [qtx.read(p)[0] for p in paths]
        shared = qtx.open(paths[0])
        self.addCleanup(shared.close)
        failures, unexpected, reads = [], [], [0]
        stop = threading.Event()
        lock = threading.Lock()

        def reader(rec, want, seed, until_closed=False):
            local = numpy.random.default_rng(seed)
            while until_closed or not stop.is_set():
                first = int(local.integers(0, self.FRAMES))
                count = int(local.integers(0, min(20000, self.FRAMES - first) + 1))
                numbers = [int(n) for n in local.permutation(5)[:int(local.integers(1, 6))]]
                try:
                    got = rec.read(first, count, numbers, dtype=numpy.float64)
                    ok = numpy.array_equal(got, want[first:first + count, numbers])
                except qtx.ArgumentError as e:
                    ok = "closed" in e.reason and e.path == rec.path
                    with lock:
                        failures.append(e)
                    if ok:
                        return
                except BaseException as e:  # noqa: B902  anything else is a fault
                    ok = False
                    with lock:
                        unexpected.append(repr(e))
                with lock:
                    reads[0] += 1
                    if not ok:
                        unexpected.append((first, count, numbers))

        doomed = [qtx.open(paths[1]) for _ in range(2)]
        threads = [threading.Thread(target=reader, args=(shared, truth[0], s), daemon=True) for s in range(6)]
        threads += [threading.Thread(target=reader, args=(d, truth[1], 10 + s, True), daemon=True)
                    for s, d in enumerate(doomed * 2)]
        threads += [threading.Thread(target=reader, args=(qtx.open(p), t, 20 + i))
                    for i, (p, t) in enumerate(zip(paths[2:], truth[2:]))]

        def closer():
            for d in doomed:
                time.sleep(0.3)
                d.close()

        threads.append(threading.Thread(target=closer))
        for t in threads:
            t.start()
        time.sleep(2.0)
        stop.set()
        for t in threads:
            t.join(60)
        self.assertFalse(any(t.is_alive() for t in threads))
        self.assertEqual(unexpected, [])
        self.assertGreater(reads[0], 50)
        self.assertEqual(len(failures), 4)  # each thread of a closed object saw it closed, once
        self.assertTrue(all(d.closed for d in doomed))


if __name__ == "__main__":
    unittest.main(verbosity=2)
