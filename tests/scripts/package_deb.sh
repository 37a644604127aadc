#!/bin/bash
# The Debian package that CPack builds from the build folder: its control data
# (name, version, dependencies read off the programs) and its contents, which
# run when unpacked into a scratch root with dpkg -x.
#
# Usage: package_deb.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
BUILD_DIR=$(dirname "$BIN_DIR")
[ -f "$BUILD_DIR/CPackConfig.cmake" ] || { echo "FAIL: $BUILD_DIR has no CPackConfig.cmake"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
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
deb=$(find "$work/pkg" -maxdepth 1 -name '*.deb' | head -n1)
[ -n "$deb" ] || { echo "FAIL: cpack made no .deb"; exit 1; }

[ "$(dpkg-deb -f "$deb" Package)" == qtx2mat ] || fail "package name [$(dpkg-deb -f "$deb" Package)]"
[ "$(dpkg-deb -f "$deb" Version)" == "$version" ] || fail "package version [$(dpkg-deb -f "$deb" Version)], project $version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
    [[ "$depends" == *"$lib "* || "$depends" == *"$lib," || "$depends" == *"$lib" ]] || fail "Depends lacks $lib: [$depends]"
done

dpkg -x "$deb" "$work/root"
for f in usr/bin/qtx2mat usr/bin/qtxdump usr/bin/qtxgen usr/share/qtx2mat/matlab/qtxread.m; do
    [ -f "$work/root/$f" ] || fail "not in the package: /$f"
done
run_program "$work/root/usr/bin/qtx2mat" --version
[ "$status" -eq 0 ] && [ "$out" == "qtx2mat $version" ] || fail "unpacked qtx2mat --version: [$out] [$err]"
run_program "$work/root/usr/bin/qtxgen" --frames 10 "$work/r.QTX"
[ "$status" -eq 0 ] || fail "unpacked qtxgen: [$err]"
run_program "$work/root/usr/bin/qtx2mat" "$work/r.QTX"
[ "$out" == "$work/r.QTX: exported" ] || fail "unpacked qtx2mat: [$out] [$err]"

finish "the .deb installs and its programs run"
