#!/bin/bash
# Runs qtx2mat over the shared recordings, in the order of their manifest, and
# checks its output lines, its exit status and every MAT-file it writes (or
# must not write), byte for byte.
#
# Usage: qtx2mat_testdata.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u

BIN_DIR=${1:?BIN_DIR}
TESTDATA_DIR=${2:?TESTDATA_DIR}
PROGRAM="$BIN_DIR/qtx2mat"
PYTHON=/usr/bin/python3

if [ ! -f "$TESTDATA_DIR/manifest.json" ] || [ ! -d "$TESTDATA_DIR/inputs" ]; then
    echo "no test recordings in $TESTDATA_DIR: skipped"
    exit 77
fi
if [ ! -x "$PYTHON" ]; then
    echo "$PYTHON is missing: skipped"
    exit 77
fi
if [ ! -x "$PROGRAM" ]; then
    echo "FAIL: $PROGRAM has not been built"
    exit 1
fi

exec "$PYTHON" - "$PROGRAM" "$TESTDATA_DIR" <<'PYTHON'
import datetime
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile

program, testdata = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
manifest = json.load(open(os.path.join(testdata, "manifest.json"), encoding="utf-8"))
cases = manifest["cases"]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL: " + text)


# Bytes per element by the precision digit of a Level 4 type code.
ELEMENT_SIZE = {0: 8, 1: 4, 2: 4, 3: 2, 4: 2, 5: 1}
DATE_VARIABLES = ["l_year", "l_month", "l_day", "l_hour", "l_min", "l_sec", "l_msec"]


def parse_mat(data):
    """The records of a Level 4 MAT-file as (name, header bytes, data bytes)."""
    records, pos = [], 0
    while pos < len(data):
        if pos + 20 > len(data):
            raise ValueError("truncated record header at %d" % pos)
        mtype, rows, cols, imag, namelen = struct.unpack_from("<5i", data, pos)
        precision = (mtype // 10) % 10
        if precision not in ELEMENT_SIZE or rows < 0 or cols < 0 or namelen < 1:
            raise ValueError("bad record header at %d" % pos)
        size = rows * cols * ELEMENT_SIZE[precision] * (2 if imag else 1)
        end_name = pos + 20 + namelen
        end = end_name + size
        if end > len(data):
            raise ValueError("truncated record at %d" % pos)
        name = data[pos + 20:end_name - 1].decode("latin-1")
        records.append((name, data[pos:end_name], data[end_name:end], mtype))
        pos = end
    return records


def check_time_now(label, got, want, started, ended):
    try:
        got_records, want_records = parse_mat(got), parse_mat(want)
    except ValueError as e:
        fail("%s: not a MAT-file: %s" % (label, e))
        return
    if len(got_records) != len(want_records):
        fail("%s: %d variables, expected %d" % (label, len(got_records), len(want_records)))
        return
    parts = {}
    for (gname, ghead, gdata, gtype), (wname, whead, wdata, _) in zip(got_records, want_records):
        if ghead != whead:
            fail("%s: variable %s: header differs from the expected %s" % (label, gname, wname))
            return
        if gname in DATE_VARIABLES:
            if gtype != 40 or len(gdata) != 2:
                fail("%s: %s is not one uint16" % (label, gname))
                return
            parts[gname] = struct.unpack("<H", gdata)[0]
        elif gdata != wdata:
            fail("%s: data of %s differ" % (label, gname))
            return
    if sorted(parts) != sorted(DATE_VARIABLES):
        fail("%s: date variables missing: %s" % (label, sorted(set(DATE_VARIABLES) - set(parts))))
        return
    try:
        stamp = datetime.datetime(parts["l_year"], parts["l_month"], parts["l_day"], parts["l_hour"],
                                  parts["l_min"], parts["l_sec"], parts["l_msec"] * 1000)
    except ValueError as e:
        fail("%s: impossible date and time %s: %s" % (label, parts, e))
        return
    slack = datetime.timedelta(seconds=3)
    if not (started - slack <= stamp <= ended + slack):
        fail("%s: date and time %s is not the time of the run (%s .. %s)" % (label, stamp, started, ended))


def tree(root):
    """Every file and folder below root, as relative paths."""
    found = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


scratch = tempfile.mkdtemp(prefix="qtx2mat-testdata-")
try:
    run_dir = os.path.join(scratch, "run")
    shutil.copytree(os.path.join(testdata, "inputs"), run_dir)
    # The shared copy is read-only; the run must be able to write its MAT-files.
    for folder, dirs, files in os.walk(run_dir):
        for name in dirs + files + [""]:
            path = os.path.join(folder, name)
            os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)

    args = []
    for case in cases:
        path = os.path.join(run_dir, case["file"])
        if case["kind"] == "missing":
            if os.path.lexists(path):
                os.remove(path)
        elif case["kind"] == "directory":
            os.makedirs(path, exist_ok=True)
        elif not os.path.isfile(path):
            fail("%s: %s is not among the inputs" % (case["id"], case["file"]))
        if case.get("sentinel"):
            shutil.copyfile(os.path.join(testdata, case["sentinel"]), os.path.join(run_dir, case["out"]))
        args += [case["file"]] * int(case.get("rows") or 1)

    before = tree(run_dir)
    started = datetime.datetime.now()
    result = subprocess.run([program] + args, cwd=run_dir, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240)
    ended = datetime.datetime.now()
    sys.stderr.write(result.stderr.decode("latin-1"))

    expected_lines = []
    for case in cases:
        expected_lines += ["%s: %s" % (case["file"], case["message"])] * int(case.get("rows") or 1)
    got_lines = result.stdout.decode("latin-1").split("\n")
    if got_lines and got_lines[-1] == "":
        got_lines.pop()
    else:
        fail("standard output does not end with a line break")
    if got_lines != expected_lines:
        fail("output lines differ")
        for i in range(max(len(got_lines), len(expected_lines))):
            g = got_lines[i] if i < len(got_lines) else "<none>"
            w = expected_lines[i] if i < len(expected_lines) else "<none>"
            print("  %s %r, expected %r" % ("  " if g == w else "!=", g, w))

    want_status = 0 if all(c["message"] == "exported" for c in cases) else 1
    if result.returncode != want_status:
        fail("exit status %d, expected %d" % (result.returncode, want_status))

    allowed_new = set()
    for case in cases:
        label = case["id"]
        if case.get("mat"):
            mat = os.path.join(run_dir, case["mat"])
            allowed_new.add(os.path.normpath(case["mat"]))
            if not os.path.isfile(mat):
                fail("%s: %s was not written" % (label, case["mat"]))
                continue
            got = open(mat, "rb").read()
            want = open(os.path.join(testdata, case["expected"]), "rb").read()
            if case.get("mat_check") == "time_now":
                check_time_now(label, got, want, started, ended)
            elif got != want:
                diff = next((i for i in range(min(len(got), len(want))) if got[i] != want[i]), min(len(got), len(want)))
                fail("%s: %s differs from %s (%d bytes, expected %d; first difference at byte %d)"
                     % (label, case["mat"], case["expected"], len(got), len(want), diff))
        else:
            out = os.path.join(run_dir, case["out"])
            if case.get("sentinel"):
                if open(out, "rb").read() != open(os.path.join(testdata, case["sentinel"]), "rb").read():
                    fail("%s: the existing %s was changed" % (label, case["out"]))
            elif os.path.lexists(out):
                fail("%s: %s exists but no MAT-file may be written" % (label, case["out"]))

    extra = sorted(tree(run_dir) - before - allowed_new)
    if extra:
        fail("unexpected files after the run: %s" % ", ".join(extra))
finally:
    shutil.rmtree(scratch, ignore_errors=True)

if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all %d cases passed" % len(cases))
PYTHON
