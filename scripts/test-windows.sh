#!/usr/bin/env bash
# The Windows build of the command-line programs, checked under wine64:
# cross-builds the library, qtx2mat.exe, qtxdump.exe, qtxgen.exe and the
# Windows tests with MinGW-w64 (cmake/mingw-w64.cmake) in build-windows/, runs
# them with ctest in a fresh wine prefix (the engine's unit tests, those of
# the Win32 backend, the shared recordings exported byte for byte, the script
# checks that hold on Windows and the Windows cases), then makes the ZIP and
# checks that its programs need no DLL beyond the system's.
#
# scripts/test.sh sources it as its last step (its results join the summary);
# run on its own it prints its own verdict.  Outside CI (CI unset) a machine
# without the toolchain or wine skips it (exit 77) instead of installing them.
#
# Environment: QTX_TESTDATA_DIR, QTX_JOBS as for test.sh.

qtx_windows_step() {
    local start=$SECONDS dir=build-windows
    local say_result
    if declare -F record >/dev/null; then
        say_result() { record "$@"; }
    else
        say_result() { printf '%-16s %-8s %s\n' "$1" "$2" "$3"; [[ "$2" == ok ]] || QTX_WINDOWS_FAILED=1; }
    fi
    local wine=/usr/lib/wine/wine64
    local packages=(g++-mingw-w64-x86-64-posix wine64 googletest cmake ninja-build python3 binutils-mingw-w64-x86-64)
    if [[ -n "${QTX_SOURCED_BY_TEST_SH:-}" || -n "${CI:-}" ]]; then
        qtx_ensure_packages "${packages[@]}"
    elif [[ -n "$(qtx_missing_packages "${packages[@]}")" ]]; then
        echo "windows: skipped, missing: $(qtx_missing_packages "${packages[@]}" | tr '\n' ' ')(run with CI=1 to install)"
        return 77
    fi

    local prefix
    prefix="$(mktemp -d "${TMPDIR:-/tmp}/qtx-wine.XXXXXX")"
    export WINEPREFIX="$prefix" WINEDEBUG=-all
    qtx_say "windows: configuring $dir"
    qtx_prepare_build_dir "$dir"
    local testdata=()
    [[ -n "${QTX_TESTDATA_DIR:-}" ]] && testdata=(-DQTX_TESTDATA_DIR="$QTX_TESTDATA_DIR")
    if ! cmake -S "$QTX_ROOT" -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$QTX_ROOT/cmake/mingw-w64.cmake" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_TESTS=ON "${testdata[@]}"; then
        say_result "windows build" FAILED "configure failed"
        rm -rf "$prefix"
        return 1
    fi
    qtx_say "windows: building $dir"
    if ! cmake --build "$dir" -j "${QTX_JOBS:-2}" -- -k 0; then
        say_result "windows build" FAILED "build failed ($(( SECONDS - start ))s)"
        rm -rf "$prefix"
        return 1
    fi
    say_result "windows build" ok "($(( SECONDS - start ))s)"

    # The house rules over the Win32 backend, which the Linux tidy step
    # cannot compile: clang-tidy with the MinGW target and its headers.
    if command -v clang-tidy >/dev/null; then
        local tidy_start=$SECONDS cxx findings
        cxx="$(ls -d /usr/lib/gcc/x86_64-w64-mingw32/*-posix/include/c++ | head -n 1)"
        findings="$(for f in "$QTX_ROOT"/platform/Win32*.cpp; do
            clang-tidy -p "$dir" --quiet --extra-arg=--target=x86_64-w64-mingw32 --extra-arg="-isystem$cxx" \
                --extra-arg="-isystem$cxx/x86_64-w64-mingw32" --extra-arg=-isystem/usr/x86_64-w64-mingw32/include \
                "$f" 2>&1
        done | grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' | sort -u)"
        if [[ -z "$findings" ]]; then
            say_result "windows tidy" ok "no finding ($(( SECONDS - tidy_start ))s)"
        else
            printf '%s\n' "$findings"
            say_result "windows tidy" FAILED "$(grep -c . <<<"$findings") findings"
        fi
    fi

    # A new prefix takes wine half a minute to set up: once, before the tests
    # start in parallel.
    local tests_start=$SECONDS
    "$wine" wineboot --init >/dev/null 2>&1
    if declare -F run_ctest >/dev/null; then
        run_ctest "windows tests" "$dir"
    else
        if ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "${QTX_JOBS:-2}"; then
            say_result "windows tests" ok "($(( SECONDS - tests_start ))s)"
        else
            say_result "windows tests" FAILED "($(( SECONDS - tests_start ))s)"
        fi
    fi
    # The prefix's server ends by itself shortly after its last program.
    /usr/lib/wine/wineserver -w 2>/dev/null
    rm -rf "$prefix"

    # The ZIP: the three programs, the reader and the README, and no DLL that
    # Windows does not bring.
    local zip_start=$SECONDS
    (cd "$dir" && cpack -G ZIP >/dev/null) || { say_result "windows zip" FAILED "cpack failed"; return 1; }
    local zip="$dir/qtx2mat-$(sed -n 's/^project(qtx2mat VERSION \([0-9.]*\).*/\1/p' "$QTX_ROOT/CMakeLists.txt")-win64.zip"
    local listing problems=""
    listing="$(python3 -c 'import sys, zipfile; print("\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))' "$zip")"
    for f in qtx2mat.exe qtxdump.exe qtxgen.exe qtxread.m README.md; do
        grep -q "/$f\$" <<<"$listing" || problems+=" missing $f;"
    done
    local exe dll
    for exe in qtx2mat qtxdump qtxgen; do
        for dll in $(x86_64-w64-mingw32-objdump -p "$dir/bin/$exe.exe" | sed -n 's/^\tDLL Name: //p'); do
            case "${dll,,}" in
                kernel32.dll | user32.dll | shell32.dll | advapi32.dll | msvcrt.dll | ntdll.dll | api-ms-win-*) ;;
                *) problems+=" $exe.exe needs $dll;" ;;
            esac
        done
    done
    if [[ -n "$problems" ]]; then
        say_result "windows zip" FAILED "$problems"
        return 1
    fi
    say_result "windows zip" ok "$zip: $(wc -l <<<"$listing") entries, system DLLs only ($(( SECONDS - zip_start ))s)"
    qtx_say "windows: all steps took $(( SECONDS - start ))s"
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -uo pipefail
    # shellcheck source=scripts/common.sh
    source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
    cd "$QTX_ROOT" || exit 1
    QTX_WINDOWS_FAILED=0
    qtx_windows_step
    rc=$?
    [[ $rc -eq 77 ]] && exit 77
    [[ $QTX_WINDOWS_FAILED -eq 0 && $rc -eq 0 ]] || { echo "test-windows.sh: FAILED"; exit 1; }
    echo "test-windows.sh: all steps passed"
else
    QTX_SOURCED_BY_TEST_SH=1 qtx_windows_step
fi
