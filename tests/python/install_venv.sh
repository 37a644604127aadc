#!/bin/bash
# The package as a user installs it: pip into a fresh virtual environment
# (--system-site-packages, --no-build-isolation: no network), then, from
# another folder and without PYTHONPATH, `import qtx` finds the installed copy
# with its version, and every Python example of docs/python.md runs as
# written; `pip wheel` makes a wheel holding the package and its extension.
#
# Usage: install_venv.sh SOURCE_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
SOURCE_DIR=$(cd "${1:?SOURCE_DIR}" && pwd)
TESTDATA_DIR=${2:?TESTDATA_DIR}
PYTHON=${QTX_PYTHON:-/usr/bin/python3}
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
"$PYTHON" -c "import venv, numpy" 2>/dev/null || { echo "no venv or NumPy for $PYTHON: skipped"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
unset PYTHONPATH

"$PYTHON" -m venv --system-site-packages "$work/env" || fail "python3 -m venv"
env_python="$work/env/bin/python"
# pip's own version check would reach for the network.
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INDEX=1 QTX_JOBS=${QTX_JOBS:-2}
if ! "$env_python" -m pip install --no-build-isolation "$SOURCE_DIR" >"$work/pip.log" 2>&1; then
    tail -n 40 "$work/pip.log"
    fail "pip install --no-build-isolation"
fi

mkdir "$work/run"
cp "$TESTDATA_DIR/inputs/plain.QTD" "$work/run/"
cd "$work/run" || exit 1
want=$(sed -n 's/^project(\w* VERSION \([0-9.]*\).*/\1/p' "$SOURCE_DIR/CMakeLists.txt")
got=$("$env_python" -c 'import qtx, sys; assert qtx.__file__.startswith(sys.prefix), qtx.__file__; print(qtx.__version__)') \
    || fail "import qtx from $work/run"
[ "$got" = "$want" ] || fail "qtx.__version__ is '$got', the project's version '$want'"

# The documentation's examples, each a script of its own, in the order written.
"$env_python" - "$SOURCE_DIR/docs/python.md" "$work/run" <<'PY' || fail "docs/python.md examples"
import re, subprocess, sys
text = open(sys.argv[1], encoding="utf-8").read()
examples = re.findall(r"^```python\n(.*?)^```", text, re.S | re.M)
assert len(examples) >= 4, f"only {len(examples)} python examples"
for i, code in enumerate(examples, 1):
    done = subprocess.run([sys.executable, "-c", code], cwd=sys.argv[2], capture_output=True, text=True)
    if done.returncode != 0:
        print(f"example {i} failed:\n{code}\n{done.stderr}")
        sys.exit(1)
print(f"{len(examples)} examples ran")
PY

if ! "$env_python" -m pip wheel --no-build-isolation --no-deps -w "$work/dist" "$SOURCE_DIR" >"$work/wheel.log" 2>&1; then
    tail -n 40 "$work/wheel.log"
    fail "pip wheel --no-build-isolation"
fi
"$env_python" - "$work"/dist/qtx-*.whl <<'PY' || fail "the wheel's contents"
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
for want in ("qtx/__init__.py", "qtx/_errors.py", "qtx/_version.py"):
    assert want in names, (want, names)
assert any(n.startswith("qtx/_qtx") and n.endswith(".so") for n in names), names
assert any(n.endswith(".dist-info/RECORD") for n in names), names
PY
echo "OK: pip install, import from another folder, docs examples, pip wheel"
