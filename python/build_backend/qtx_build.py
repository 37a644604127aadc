"""The PEP 517 backend of the Python package qtx (pyproject.toml).

It builds the library and the extension with CMake (nothing else: no tests,
no window, no benchmarks) in a scratch folder, and packs python/qtx with the
extension into a wheel for this interpreter.  Only the standard library is
used, so that pip needs no network and no other build package.
"""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NAME = "qtx"


def _version():
    with open(os.path.join(ROOT, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("CMakeLists.txt: no project VERSION")
    return found.group(1)


def _tag():
    impl = sys.implementation.name[:2] if sys.implementation.name != "cpython" else "cp"
    version = f"{impl}{sys.version_info.major}{sys.version_info.minor}"
    platform = re.sub(r"[-.]", "_", sysconfig.get_platform())
    return f"{version}-{version}-{platform}"


def _metadata():
    return (f"Metadata-Version: 2.1\nName: {NAME}\nVersion: {_version()}\n"
            "Summary: QTD and QTX recordings as NumPy arrays of physical values\n"
            "Requires-Python: >=3.9\nRequires-Dist: numpy\n"
            "Provides-Extra: pandas\nProvides-Extra: xarray\nProvides-Extra: dask\n")


def _dist_info():
    return f"{NAME}-{_version()}.dist-info"


def _build_package(folder):
    """Builds the extension; returns the folder that holds the package qtx."""
    build = os.path.join(folder, "cmake")
    configure = ["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DQTX_TESTS=OFF", "-DQTX_GUI=OFF",
                 "-DQTX_BENCH=OFF", "-DQTX_FUZZ=OFF", "-DQTX_PYTHON=ON", "-DQTX_PYTHON_STATIC=ON",
                 f"-DPython_EXECUTABLE={sys.executable}"]
    if shutil.which("ninja"):
        configure += ["-G", "Ninja"]
    if shutil.which("ccache"):
        configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"]
    jobs = os.environ.get("QTX_JOBS", str(min(os.cpu_count() or 1, 4)))
    for command in (configure, ["cmake", "--build", build, "--target", "qtx_python_module", "-j", jobs]):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stdout)
            raise RuntimeError(f"qtx build failed: {' '.join(command)}")
    package = os.path.join(build, "python")
    if not any(n.startswith("_qtx") for n in os.listdir(os.path.join(package, NAME))):
        raise RuntimeError("qtx build: no extension built (are pybind11-dev and NumPy installed?)")
    return package


def _record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def _write_wheel(wheel_directory, files):
    """files: (name in the wheel, bytes); adds the dist-info and RECORD."""
    info = _dist_info()
    wheel = f"Wheel-Version: 1.0\nGenerator: qtx_build\nRoot-Is-Purelib: false\nTag: {_tag()}\n"
    files = list(files) + [(f"{info}/METADATA", _metadata().encode()), (f"{info}/WHEEL", wheel.encode())]
    lines = [_record_line(n, d) for n, d in files] + [f"{info}/RECORD,,"]
    files.append((f"{info}/RECORD", ("\n".join(lines) + "\n").encode()))
    filename = f"{NAME}-{_version()}-{_tag()}.whl"
    with zipfile.ZipFile(os.path.join(wheel_directory, filename), "w", zipfile.ZIP_DEFLATED) as z:
        for n, d in files:
            z.writestr(n, d)
    return filename


# ---- PEP 517 hooks ----

def get_requires_for_build_wheel(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    info = os.path.join(metadata_directory, _dist_info())
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(_metadata())
    return _dist_info()


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    # One build folder per checkout and interpreter, kept between builds, so
    # that a second install compiles only what changed.
    key = hashlib.sha256(f"{ROOT}\0{os.path.realpath(sys.executable)}".encode()).hexdigest()[:16]
    folder = os.path.join(tempfile.gettempdir(), f"qtx-pip-build-{key}")
    package = os.path.join(_build_package(folder), NAME)
    files = []
    for name in sorted(os.listdir(package)):
        if name.endswith(".py") or name.startswith("_qtx"):
            with open(os.path.join(package, name), "rb") as f:
                files.append((f"{NAME}/{name}", f.read()))
    return _write_wheel(wheel_directory, files)
