"""Speed of the Python package against floors measured in the same run.

    PYTHONPATH=build/python python3 bench/bench_python.py [FRAMES] [CHANNELS]

Prints, for an int16 recording (in the page cache: every figure is the best
of several runs after a warm-up):
  - read(dtype=float32) of the whole recording against NumPy's
    fromfile + astype + multiply-add of the same file (the floor; > 1: faster),
    and read() as float64 against the same in float64;
  - read(out=) streaming 16384 frames a call against one plain read();
  - to_dask(...).sum().compute() on a LocalCluster of 2 single-thread workers
    against 1 (> 1: two are faster).
A benchmark, not a test: the ratios are what to compare between machines.
"""

import os
import sys
import tempfile
import time

import numpy

import qtx


def best(call, runs=5):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        call()
        times.append(time.perf_counter() - t)
    return min(times)


def numpy_floor(path, rec, dtype):
    channels = rec.recorded_channels
    gain = numpy.array([(c.max - c.min) / 65535.0 for c in channels], dtype)
    offset = numpy.array([c.min + 32768.0 * (c.max - c.min) / 65535.0 for c in channels], dtype)
    codes = numpy.fromfile(path, numpy.int16, offset=rec.data_offset).reshape(-1, len(channels))
    return codes.astype(dtype) * gain + offset


def dask_sum(path, workers, chunk):
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=workers, threads_per_worker=1, dashboard_address=None,
                      processes=True) as cluster, Client(cluster):
        qtx.to_dask(path, chunk_frames=chunk, dtype=numpy.float32).sum().compute()  # warm-up
        # Each run a chunk size of its own: new keys, so that no result of
        # an earlier run is taken from the cluster's memory.
        runs = iter(range(1, 100))
        return best(lambda: qtx.to_dask(path, chunk_frames=chunk + next(runs), dtype=numpy.float32).sum().compute())


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 4_000_000
    nch = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    folder = tempfile.mkdtemp()
    path = os.path.join(folder, "bench.QTX")
    rng = numpy.random.default_rng(1)
    block = rng.uniform(-9, 9, (min(frames, 1 << 16), nch))
    qtx.write(path, numpy.resize(block, (frames, nch)), 10000.0,
              [{"min": -10, "max": 10} for _ in range(nch)], sample_format=0)
    size = os.path.getsize(path) / 1e6
    print(f"recording: {frames} frames x {nch} int16 channels, {size:.0f} MB")
    with qtx.open(path) as rec:
        numbers = [c.number for c in rec.recorded_channels]
        mine = rec.read(dtype=numpy.float32)
        floor = numpy_floor(path, rec, numpy.float32)
        print(f"check: largest difference to the NumPy floor {numpy.abs(mine - floor).max():.2e}")
        del mine, floor
        rows = []
        for dtype in (numpy.float32, numpy.float64):
            t_floor = best(lambda: numpy_floor(path, rec, dtype))
            t_read = best(lambda: rec.read(channels=numbers, dtype=dtype))
            rows.append((f"read(dtype={numpy.dtype(dtype).name}) / NumPy fromfile+astype+mul-add", t_floor, t_read))
        out = numpy.empty((16384, nch), numpy.float32)

        def stream():
            for first in range(0, frames - 16384 + 1, 16384):
                rec.read(first, out=out, channels=numbers)

        streamed = (frames // 16384) * 16384
        t_plain = best(lambda: rec.read(0, streamed, numbers, numpy.float32))
        t_stream = best(stream)
        rows.append(("read(out=) 16384 frames a call / one read()", t_plain, t_stream))
    for what, t_floor, t_mine in rows:
        print(f"{what:58s} {t_floor * 1e3:8.1f} ms vs {t_mine * 1e3:8.1f} ms: ratio {t_floor / t_mine:5.2f} "
              f"({size / t_mine / 1e3:.2f} GB/s of file)")
    try:
        import distributed  # noqa: F401
    except ImportError:
        print("to_dask: python3-distributed missing, not measured")
    else:
        chunk = max(frames // 16, 1)
        one, two = dask_sum(path, 1, chunk), dask_sum(path, 2, chunk)
        print(f"{'to_dask sum, 2 workers / 1 worker':58s} {one * 1e3:8.1f} ms vs {two * 1e3:8.1f} ms: "
              f"ratio {one / two:5.2f}")
    os.remove(path)
    os.rmdir(folder)


if __name__ == "__main__":
    main()
