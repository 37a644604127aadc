#!/bin/bash
# The install: `cmake --install` of the build folder into a scratch root
# (DESTDIR) puts the programs with their man pages, libqtx (shared, with its
# SONAME, and static), the headers of include/qtx and nothing else of the
# engine, the CMake package qtx and the pkg-config file qtx, and the Octave
# reader on Octave's path.  libqtx.so exports the API and nothing else.  An
# outside project (the README's example) builds against the install with
# CMake, statically and with pkg-config, and exports the MAT-file qtx2mat
# writes.
#
# Usage: install_package.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"
# shellcheck source=tests/support/outside_project.bash
source "$(dirname "${BASH_SOURCE[0]}")/../support/outside_project.bash"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
BUILD_DIR=$(dirname "$BIN_DIR")
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
[ -f "$BUILD_DIR/cmake_install.cmake" ] || { echo "FAIL: $BUILD_DIR is not a configured build folder"; exit 1; }
skip_unless_installable "$BUILD_DIR"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
prefix=/usr

if ! DESTDIR="$root" cmake --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
fi
usr="$root$prefix"
so=$(find "$usr" -name 'libqtx.so.1' | head -n1)
[ -n "$so" ] || { echo "FAIL: no libqtx.so.1 installed"; exit 1; }
libdir=$(dirname "$so")
[[ "$libdir" == "$usr/lib/"*-*-* ]] || fail "libqtx is not in a multiarch folder: ${libdir#"$root"}"

# The library: one shared library with its SONAME and development link, and
# one static library; nothing else of the project.
readelf -d "$so" | grep -q 'SONAME.*\[libqtx\.so\.1\]' || fail "libqtx.so.1 has no SONAME libqtx.so.1"
[ "$(readlink -f "$libdir/libqtx.so")" == "$(readlink -f "$so")" ] || fail "libqtx.so does not lead to libqtx.so.1"
[ -f "$libdir/libqtx.a" ] || fail "no libqtx.a installed"
others=$(find "$usr" \( -name 'lib*.a' -o -name 'lib*.so*' \) ! -name 'libqtx.a' ! -name 'libqtx.so*' -printf '%f ')
[ -z "$others" ] || fail "libraries of the engine installed: $others"
for f in pkgconfig/qtx.pc cmake/qtx/qtxConfig.cmake cmake/qtx/qtxConfigVersion.cmake; do
    [ -f "$libdir/$f" ] || fail "not installed: ${libdir#"$root"}/$f"
done
# Nothing of the build or source tree leaks into the installed package.
grep -rlF -e "$BUILD_DIR" -e "$SOURCE_DIR" "$libdir/cmake" "$libdir/pkgconfig" \
    && fail "the installed package names the build or source folder"

# Only the API leaves the library: qtx:: names (with their type information),
# none of the engine's namespaces.
exported=$(nm -D --defined-only -C "$so" | sed -E 's/^[0-9a-f]+ [A-Za-z] //')
leaked=$(grep -vE '^(typeinfo for |typeinfo name for |vtable for )?qtx::' <<<"$exported" | grep -vx 'QTX_1')
[ -z "$leaked" ] || fail "libqtx.so exports names outside qtx::: $(head -n5 <<<"$leaked")"
internal=$(grep -E '^(typeinfo for |typeinfo name for |vtable for )?qtx::[a-z_]+::' <<<"$exported")
[ -z "$internal" ] || fail "libqtx.so exports the engine: $(head -n5 <<<"$internal")"
for name in 'qtx::Recording::Recording' 'qtx::exportBatch' 'qtx::exportMat' 'typeinfo for qtx::Error'; do
    grep -qF "$name" <<<"$exported" || fail "libqtx.so does not export $name"
done

# Installed headers: include/qtx and only that, each compiling on its own.
[ "$(ls "$usr/include")" == qtx ] || fail "include/ holds more than qtx/: $(ls "$usr/include" | tr '\n' ' ')"
[ "$(cd "$usr/include/qtx" && ls)" == "$(cd "$SOURCE_DIR/include/qtx" && ls)" ] || fail "include/qtx differs from the source's"
for header in "$usr"/include/qtx/*.h; do
    echo "#include \"qtx/$(basename "$header")\"" | c++ -std=c++20 -fsyntax-only -Wall -Wextra -Werror -I"$usr/include" -x c++ - \
        2>"$work/header.log" || fail "$(basename "$header") does not compile on its own: $(head -n3 "$work/header.log")"
done

for f in bin/qtx2mat bin/qtxdump bin/qtxgen share/octave/site/m/qtx2mat/qtxread.m share/doc/qtx2mat/README.md \
         share/man/man1/qtx2mat.1.gz share/man/man1/qtxdump.1.gz share/man/man1/qtxgen.1.gz; do
    [ -f "$usr/$f" ] || fail "not installed: $prefix/$f"
done

# The window, when it is built, with its menu entry, icon and man page.
if [ -x "$BIN_DIR/qtx2mat-gui" ]; then
    for f in bin/qtx2mat-gui share/applications/qtx2mat-gui.desktop share/icons/hicolor/scalable/apps/qtx2mat.svg \
             share/man/man1/qtx2mat-gui.1.gz; do
        [ -f "$usr/$f" ] || fail "not installed: $prefix/$f"
    done
    desktop="$usr/share/applications/qtx2mat-gui.desktop"
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" 2>/dev/null)
    [ -x "$usr/bin/$exec_program" ] || fail "the .desktop file starts [$exec_program], not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$desktop" 2>/dev/null)
    [ -f "$usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the .desktop file names the icon [$icon], not installed"
fi

# The man pages carry every option of the help they are made from.
for program in qtx2mat qtxdump qtxgen; do
    page="$usr/share/man/man1/$program.1.gz"
    [ -f "$page" ] || continue
    zcat "$page" >"$work/page"
    head -n1 "$work/page" | grep -q "^\.TH ${program^^} 1 " || fail "$program.1: no title line"
    for option in $("$BIN_DIR/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$work/page" || fail "$program.1 lacks $option"
    done
    if command -v man >/dev/null 2>&1; then
        MANWIDTH=80 man -l "$page" 2>"$work/man.err" | grep -q '^EXAMPLES' || fail "$program.1 does not render"
        [ ! -s "$work/man.err" ] || fail "$program.1: man warns: $(cat "$work/man.err")"
    fi
done

# The installed programs run with the installed library.
run_program env LD_LIBRARY_PATH="$libdir" "$usr/bin/qtx2mat" --version
[ "$status" -eq 0 ] && [[ "$out" == "qtx2mat "* ]] || fail "installed qtx2mat --version: [$out] [$err]"
LD_LIBRARY_PATH="$libdir" ldd "$usr/bin/qtx2mat" | grep -qF "$libdir/libqtx.so.1" || fail "qtx2mat does not run on the installed libqtx"

check_outside_projects "$usr" "$libdir" "$usr/bin/qtx2mat" "$TESTDATA_DIR/inputs/plain.QTD"
rm -rf "$work/ref"
check_outside_projects "$usr" "$libdir" "$usr/bin/qtx2mat" "$TESTDATA_DIR/inputs/format2.QTX"

finish "the install holds libqtx, include/qtx and the programs; outside projects export as qtx2mat does"
