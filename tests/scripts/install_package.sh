#!/bin/bash
# The install: `cmake --install` of the build folder into a scratch root
# (DESTDIR) puts the programs, headers, static libraries, the CMake package,
# the pkg-config file, the MATLAB/Octave reader and the README in their GNU
# folders; an outside CMake project finds the package with find_package (by
# either name) and reads and exports a shared recording with it, as a
# pkg-config build does;
# the installed programs run.
#
# Usage: install_package.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
BUILD_DIR=$(dirname "$BIN_DIR")
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
[ -f "$BUILD_DIR/cmake_install.cmake" ] || { echo "FAIL: $BUILD_DIR is not a configured build folder"; exit 1; }
skip_unless_installable "$BUILD_DIR"
generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$BUILD_DIR/CMakeCache.txt")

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
libdir=$(dirname "$(find "$usr" -name libqtx_platform.a | head -n1)")
[ -n "$libdir" ] && [ "$libdir" != . ] || { echo "FAIL: no libqtx_platform.a installed"; exit 1; }

for f in bin/qtx2mat bin/qtxdump bin/qtxgen \
         include/qtx2mat/formats/FileQTD.h include/qtx2mat/tsfile/StdFileTS.h include/qtx2mat/platform/Text.h \
         include/qtx2mat/matexport/ExportHeader.h include/qtx2mat/app/batch/BatchExport.h \
         share/qtx2mat/matlab/qtxread.m share/doc/qtx2mat/README.md \
         share/man/man1/qtx2mat.1 share/man/man1/qtxdump.1 share/man/man1/qtxgen.1; do
    [ -f "$usr/$f" ] || fail "not installed: $prefix/$f"
done
for f in libqtx_formats.a libqtx_matexport.a libqtxbatch.a pkgconfig/qtx2mat.pc \
         cmake/qtx2mat/qtx2matConfig.cmake cmake/qtx2mat/qtx2matConfigVersion.cmake \
         cmake/qtx/qtxConfig.cmake cmake/qtx/qtxConfigVersion.cmake; do
    [ -f "$libdir/$f" ] || fail "not installed: ${libdir#"$root"}/$f"
done
# Nothing of the build or source tree leaks into the installed package.
grep -rlF -e "$BUILD_DIR" -e "$SOURCE_DIR" "$libdir/cmake" "$libdir/pkgconfig" \
    && fail "the installed package names the build or source folder"

# The window, when it is built, with its menu entry and icon.
if [ -x "$BIN_DIR/qtx2mat-gui" ]; then
    for f in bin/qtx2mat-gui share/applications/qtx2mat-gui.desktop share/icons/hicolor/scalable/apps/qtx2mat.svg; do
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
    page="$usr/share/man/man1/$program.1"
    [ -f "$page" ] || continue
    head -n1 "$page" | grep -q "^\.TH ${program^^} 1 " || fail "$program.1: no title line"
    for option in $("$BIN_DIR/$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u); do
        grep -qF -- "${option//-/\\-}" "$page" || fail "$program.1 lacks $option"
    done
    if command -v man >/dev/null 2>&1; then
        MANWIDTH=80 man -l "$page" 2>"$work/man.err" | grep -q '^EXAMPLES' || fail "$program.1 does not render"
        [ ! -s "$work/man.err" ] || fail "$program.1: man warns: $(cat "$work/man.err")"
    fi
done

# The installed programs run from their folder.
run_program "$usr/bin/qtx2mat" --version
[ "$status" -eq 0 ] && [[ "$out" == "qtx2mat "* ]] || fail "installed qtx2mat --version: [$out] [$err]"
cp "$TESTDATA_DIR/inputs/plain.QTD" "$work/" && chmod u+w "$work/plain.QTD"
run_program "$usr/bin/qtxdump" --samples --count 1 "$work/plain.QTD"
[ "$status" -eq 0 ] || fail "installed qtxdump: [$err]"
first_frame=$(sed -n 2p "$work/out")

# An outside project against the installed package: the README's example as
# written there, and a program that checks the values against qtxdump.
mkdir -p "$work/outside"
readme_block() {  # readme_block LANGUAGE: the first such block after the marker
    awk -v lang="$1" '/^<!-- outside project example -->$/ {on = 1; next}
        on && $0 == "```" lang {grab = 1; next} grab && /^```$/ {exit} grab {print}' "$SOURCE_DIR/README.md"
}
# build_outside DIR: configures and builds the project in DIR against the
# installed package (the tail of the logs on failure).
build_outside() {
    cmake -S "$1" -B "$1/build" -G "$generator" -DCMAKE_PREFIX_PATH="$usr" >"$work/configure.log" 2>&1 &&
        cmake --build "$1/build" >"$work/build.log" 2>&1 && return 0
    cat "$work/configure.log" "$work/build.log" 2>/dev/null | tail -n 30
    return 1
}
readme_block cmake >"$work/outside/CMakeLists.txt"
readme_block cpp >"$work/outside/channels.cpp"
[ -s "$work/outside/CMakeLists.txt" ] && [ -s "$work/outside/channels.cpp" ] \
    || fail "README: no CMake and C++ example after the outside project marker"
cat >>"$work/outside/CMakeLists.txt" <<'EOF'
add_executable(outside main.cpp)
target_link_libraries(outside PRIVATE qtx2mat::qtxts)
EOF
cat >"$work/outside/main.cpp" <<'EOF'
// Prints the first frame of a QTD recording as qtxdump --samples does, and
// exports the header.
#include <cstdio>
#include <string>

#include "formats/FileQTD.h"
#include "matexport/ExportHeader.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    qtx::TFileQTD file(qtx::ModeRead, argv[1], true);
    if (!file.IsOpen) return 1;
    file.SeekSample(0);
    std::string line = "0";
    for (std::int16_t p = 0; p < file.SelectedCount; ++p) {
        char buf[64];
        std::snprintf(buf, sizeof buf, ",%.9g", file.GetPhysicalSample(file.ChannelAt[static_cast<std::size_t>(p)]));
        line += buf;
    }
    std::puts(line.c_str());
    return qtx::ExportHeader(argv[1], &file) ? 0 : 1;
}
EOF
if ! build_outside "$work/outside"; then
    fail "the outside CMake project does not build against the installed package"
else
    run_program "$work/outside/build/outside" "$work/plain.QTD"
    [ "$status" -eq 0 ] && [ "$out" == "$first_frame" ] || fail "outside program: exit $status [$out], qtxdump [$first_frame] [$err]"
    [ -f "$work/plain.MAT" ] || fail "outside program: no plain.MAT"
    cmp -s "$work/plain.MAT" "$TESTDATA_DIR/expected/plain_qtd.MAT" || fail "outside program: plain.MAT differs from the expected one"
    rm -f "$work/plain.MAT"
    run_program "$work/outside/build/channels" "$work/plain.QTD"
    # The names and units in frame order, each with the mean of its column of
    # qtxdump --samples.
    expected=$(printf '60 frames at 250 Hz\n'; "$usr/bin/qtxdump" --samples "$work/plain.QTD" | awk -F, '
        NR > 1 { for (c = 2; c <= NF; ++c) sum[c] += $c; n++ }
        END { for (c = 2; c in sum; ++c) printf "%.4f\n", sum[c] / n }' >"$work/means")
    names=("Pressure [bar]" "Flow [l/min]" "RefJ [V]" "Period [s]")
    i=0
    while read -r mean; do expected+=$'\n'"${names[$i]} mean $mean"; i=$((i + 1)); done <"$work/means"
    [ "$status" -eq 0 ] && [ "$out" == "$expected" ] || fail "README example: exit $status [$out] [$err], expected [$expected]"
fi

# The short package name gives the same targets.
mkdir -p "$work/short"
cat >"$work/short/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.20)
project(short LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
find_package(qtx 1.0 REQUIRED)
add_executable(short short.cpp)
target_link_libraries(short PRIVATE qtx2mat::qtxapi)
EOF
cat >"$work/short/short.cpp" <<'EOF'
#include <cstdio>

#include "qtx/qtx.h"

int main(int, char** argv) {
    std::printf("%lld\n", static_cast<long long>(qtx::Recording(argv[1]).header().frameCount));
}
EOF
if ! build_outside "$work/short"; then
    fail "an outside project does not build with find_package(qtx)"
else
    run_program "$work/short/build/short" "$work/plain.QTD"
    [ "$status" -eq 0 ] && [ "$out" == 60 ] || fail "find_package(qtx) program: exit $status [$out] [$err]"
fi

# The README's example built the README's way without CMake, with the flags
# of the pkg-config file.
if command -v pkg-config >/dev/null 2>&1; then
    # shellcheck disable=SC2046  # the flags are meant to split
    if ! (cd "$work/outside" && c++ -std=c++20 channels.cpp -o "$work/channels-pc" \
            $(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs qtx2mat)) 2>"$work/pc.log"; then
        tail -n 20 "$work/pc.log"
        fail "the README example does not build with pkg-config's flags"
    else
        run_program "$work/channels-pc" "$work/plain.QTD"
        [ "$status" -eq 0 ] && [[ "$out" == "60 frames at 250 Hz"$'\n'* ]] || fail "pkg-config build: [$out]"
    fi
fi

finish "the install holds what an outside project needs"
