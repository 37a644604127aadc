#!/bin/bash
# The Debian packages that CPack builds from the build folder: one per part
# (libqtx1, libqtx-dev, qtx2mat, and qtx2mat-gui and python3-qtx when those
# are built), each clean for lintian (no error, no warning), stripped, with
# the library in the multiarch folder.  Unpacked together into a scratch root
# (dpkg -x) they run: qtx2mat --version, the README's outside project built
# against libqtx-dev, python3 -c "import qtx", and Octave calling qtxread
# from the root's site folder.
#
# Usage: package_deb.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"
# shellcheck source=tests/support/outside_project.bash
source "$(dirname "${BASH_SOURCE[0]}")/../support/outside_project.bash"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
BUILD_DIR=$(dirname "$BIN_DIR")
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ -f "$BUILD_DIR/CPackConfig.cmake" ] || { echo "FAIL: $BUILD_DIR has no CPackConfig.cmake"; exit 1; }
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
for tool in cpack dpkg-deb dpkg-shlibdeps lintian; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: skipped"; exit 77; }
done
skip_unless_installable "$BUILD_DIR"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cpack -G DEB --config "$BUILD_DIR/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1; then
    tail -n 30 "$work/cpack.log"
    echo "FAIL: cpack -G DEB"
    exit 1
fi

packages=(libqtx1 libqtx-dev qtx2mat)
[ -x "$BIN_DIR/qtx2mat-gui" ] && packages+=(qtx2mat-gui)
compgen -G "$BUILD_DIR/python/qtx/_qtx*.so" >/dev/null && packages+=(python3-qtx)
for p in "${packages[@]}"; do
    deb=$(find "$work/pkg" -maxdepth 1 -name "${p}_*.deb" | head -n1)
    [ -n "$deb" ] || { fail "no package $p"; continue; }
    [ "$(dpkg-deb -f "$deb" Version)" == "$version" ] || fail "$p: version [$(dpkg-deb -f "$deb" Version)], project $version"
    [[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "$p: maintainer [$(dpkg-deb -f "$deb" Maintainer)]"
    # --fail-on warning: a warning fails as an error does; overrides are in the package with their reasons.
    lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 \
        || fail "lintian on $p: $(grep -E '^[EW]:' "$work/lintian.log" | head -n 10 | tr '\n' ' ')"
    dpkg -x "$deb" "$work/root"
done
# Packages of something that is not built are not made either.
extra=$(find "$work/pkg" -maxdepth 1 -name '*.deb' -printf '%f\n' | sed 's/_.*//' | grep -vxF -f <(printf '%s\n' "${packages[@]}"))
[ -z "$extra" ] || fail "unexpected packages: $extra"

usr="$work/root/usr"
so=$(find "$usr/lib" -name libqtx.so.1 | head -n1)
libdir=$(dirname "$so")
[[ "$libdir" == "$usr/lib/"*-*-* ]] || fail "libqtx is not in a multiarch folder: ${libdir#"$work/root"}"
for f in "$usr"/bin/* "$(readlink -f "$so")"; do
    file "$f" | grep -q 'not stripped' && fail "not stripped: ${f#"$work/root"}"
done

run_program env LD_LIBRARY_PATH="$libdir" "$usr/bin/qtx2mat" --version
[ "$status" -eq 0 ] && [ "$out" == "qtx2mat $version" ] || fail "unpacked qtx2mat --version: [$out] [$err]"

check_outside_projects "$usr" "$libdir" "$usr/bin/qtx2mat" "$TESTDATA_DIR/inputs/plain.QTD"

if [[ " ${packages[*]} " == *" python3-qtx "* ]]; then
    run_program env PYTHONPATH="$usr/lib/python3/dist-packages" LD_LIBRARY_PATH="$libdir" /usr/bin/python3 -c \
        "import qtx, sys; sys.stdout.write(qtx.__file__)"
    [ "$status" -eq 0 ] && [[ "$out" == "$usr/lib/python3/dist-packages/qtx/"* ]] \
        || fail "python3 -c 'import qtx' from the package: [$out] [$err]"
fi

if command -v octave-cli >/dev/null 2>&1; then
    # The root's site folder stands in for /usr/share/octave/site/m, whose
    # subfolders Octave puts on its path at start.
    site="$usr/share/octave/site/m"
    cp "$TESTDATA_DIR/inputs/plain.QTD" "$work/plain.QTD" && chmod u+w "$work/plain.QTD"
    LD_LIBRARY_PATH="$libdir" "$usr/bin/qtx2mat" -q --full "$work/plain.QTD" || fail "unpacked qtx2mat --full failed"
    run_program timeout 120 octave-cli --no-gui --norc --eval \
        "addpath(genpath('$site')); d = qtxread('$work/plain.QTD'); printf('%d %d\n', size(d.data));"
    [ "$status" -eq 0 ] && [ "$(tail -n1 <<<"$out")" == "60 4" ] || fail "Octave calling qtxread from the package: [$out] [$err]"
fi

finish "the packages pass lintian; unpacked, programs, a consumer, Python and Octave run"
