#!/usr/bin/env bash
# Builds and checks everything, the way CI does:
#   1. the normal build in build/ (window included) and its tests;
#   2. the house rules: clang-tidy over the library sources (.clang-tidy, every
#      finding an error) and clang-format over every C++ file of the tree;
#   3. a sanitizer build in build-asan/ (AddressSanitizer + UBSan) and its tests;
#   4. the libFuzzer targets in build-fuzz/ (clang), each run for its share of
#      a bounded time on a copy of its committed seed corpus;
#   5. the Windows programs in build-windows/, run under wine64 (scripts/test-windows.sh).
# Installs missing Debian packages first.  Every step runs even when an earlier
# one failed, so one run shows all failures; the exit status is 0 only when
# every step passed.
#
# Environment (all optional):
#   QTX_TESTDATA_DIR   test recordings (default: ../shared/testdata beside the checkout)
#   QTX_FUZZ_SECONDS   how long the fuzzers run in all, split evenly (default 60)
#   QTX_JOBS           parallel build and test jobs (default 2)
set -uo pipefail

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$QTX_ROOT" || exit 1

JOBS="${QTX_JOBS:-2}"
FUZZ_SECONDS="${QTX_FUZZ_SECONDS:-60}"
TESTDATA="${QTX_TESTDATA_DIR:-$QTX_ROOT/../shared/testdata}"
if [[ -d "$TESTDATA" ]]; then
    TESTDATA="$(cd "$TESTDATA" && pwd)"
fi

qtx_ensure_packages cmake ninja-build g++ libgtest-dev libgmock-dev qt6-base-dev xvfb xauth \
    python3 python3-scipy python3-numpy pybind11-dev clang libclang-rt-14-dev libbenchmark-dev octave \
    doxygen lintian dpkg-dev file pkg-config man-db

# The Python package's tests convert to pandas, xarray and dask (threads and a
# local cluster) and pip-install the package into a fresh virtual environment.
ensure_python_packages() {
    qtx_ensure_packages python3-pandas python3-xarray python3-dask python3-distributed python3-venv python3-pip
}
ensure_python_packages

STEP_NAMES=()
STEP_RESULTS=()
TESTS_PASSED=0
TESTS_FAILED=0
TESTS_SKIPPED=0
OVERALL=0

# record NAME RESULT DETAIL: RESULT is ok, FAILED or skipped.
record() {
    STEP_NAMES+=("$1")
    STEP_RESULTS+=("$(printf '%-8s %s' "$2" "$3")")
    if [[ "$2" != ok ]]; then
        OVERALL=1
    fi
}

elapsed() {
    local s=$(( SECONDS - $1 ))
    printf '%dm%02ds' $(( s / 60 )) $(( s % 60 ))
}

# configure_and_build NAME DIR TARGET [cmake options...]  (TARGET "all" builds everything)
# Returns 0 when built, 1 when the build failed, 2 when the configure failed.
# Ninja keeps going past a failed file, so one run lists every compile error and
# the tests of the parts that did build can still run.
configure_and_build() {
    local name="$1" dir="$2" target="$3"
    shift 3
    local start=$SECONDS
    qtx_say "$name: configuring $dir"
    qtx_prepare_build_dir "$dir"
    if ! cmake -S "$QTX_ROOT" -B "$dir" -G Ninja "$@"; then
        record "$name" FAILED "configure failed ($(elapsed "$start"))"
        return 2
    fi
    qtx_say "$name: building $dir ($target)"
    if ! cmake --build "$dir" --target "$target" -j "$JOBS" -- -k 0; then
        record "$name" FAILED "build failed ($(elapsed "$start"))"
        return 1
    fi
    record "$name" ok "($(elapsed "$start"))"
}

# run_ctest NAME DIR: runs the tests of DIR; the environment is set by the caller.
run_ctest() {
    local name="$1" dir="$2" start=$SECONDS
    local log="$dir/ctest-output.log"
    qtx_say "$name: ctest in $dir"
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$JOBS" 2>&1 | tee "$log"
    local rc=${PIPESTATUS[0]}
    local line failed total skipped
    line="$(grep -Eo '[0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
    if [[ -n "$line" ]]; then
        failed="$(awk '{print $1}' <<<"$line")"
        total="$(awk '{print $NF}' <<<"$line")"
        skipped="$(grep -c '(Skipped)' "$log" || true)"
        TESTS_FAILED=$(( TESTS_FAILED + failed ))
        TESTS_SKIPPED=$(( TESTS_SKIPPED + skipped ))
        TESTS_PASSED=$(( TESTS_PASSED + total - failed - skipped ))
        if [[ $rc -eq 0 && $failed -eq 0 ]]; then
            record "$name" ok "$(( total - skipped )) of $total passed, $skipped skipped ($(elapsed "$start"))"
            return 0
        fi
        record "$name" FAILED "$failed of $total failed ($(elapsed "$start"))"
    else
        TESTS_FAILED=$(( TESTS_FAILED + 1 ))
        record "$name" FAILED "ctest ran no tests or stopped early, exit $rc"
    fi
    return 1
}

not_run() {
    TESTS_FAILED=$(( TESTS_FAILED + 1 ))
    record "$1" skipped "not run: $2"
}

# ---- 1. normal build ---------------------------------------------------------
TESTDATA_OPT=()
if [[ -n "${QTX_TESTDATA_DIR:-}" ]]; then
    TESTDATA_OPT=(-DQTX_TESTDATA_DIR="$TESTDATA")
fi

rc=0
configure_and_build "build" build all \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_GUI=ON -DQTX_TESTS=ON -DQTX_BENCH=ON \
    -DQTX_SANITIZE=OFF -DQTX_FUZZ=OFF "${TESTDATA_OPT[@]}" || rc=$?
if [[ $rc -ne 2 ]]; then
    QT_QPA_PLATFORM=offscreen run_ctest "tests" build
else
    not_run "tests" "configure failed"
fi

# ---- 2. house rules -----------------------------------------------------------
qtx_ensure_packages clang-tidy clang-format

# The library's sources; its headers and .ipp parts are checked through them
# (HeaderFilterRegex in .clang-tidy).
# The Win32 backend (platform/Win32*.cpp) is compiled by the Windows step only.
library_sources() {
    find platform tsfile tagheader formats matexport app/batch -maxdepth 1 -name '*.cpp' ! -name 'Win32*' | sort
}

run_tidy() {
    local start=$SECONDS log=build/tidy-output.log
    if [[ ! -f build/compile_commands.json ]]; then
        record "tidy" FAILED "no build/compile_commands.json"
        return 1
    fi
    qtx_say "tidy: clang-tidy over the library sources (log: $log)"
    local count
    count="$(library_sources | wc -l)"
    library_sources | xargs -P "$JOBS" -n 1 clang-tidy -p build --quiet >"$log" 2>&1
    local rc=$?
    # Each finding once, also when several sources include its header.
    local findings
    findings="$(grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error):' "$log" | sort -u)"
    if [[ $rc -eq 0 && -z "$findings" ]]; then
        record "tidy" ok "$count sources, no finding ($(elapsed "$start"))"
        return 0
    fi
    printf '%s\n' "$findings"
    [[ -n "$findings" ]] || tail -n 40 "$log"
    record "tidy" FAILED "$(grep -c . <<<"$findings") findings in $count sources: see $log"
    return 1
}

run_format_check() {
    local start=$SECONDS
    local files
    mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.ipp' 2>/dev/null ||
        find . -path ./build\* -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.ipp' \) -print)
    qtx_say "format: clang-format over the ${#files[@]} C++ files of the tree"
    if clang-format --dry-run --Werror "${files[@]}"; then
        record "format" ok "${#files[@]} files ($(elapsed "$start"))"
        return 0
    fi
    record "format" FAILED "not formatted: run clang-format -i on the files named above"
    return 1
}

run_tidy
run_format_check

# ---- 3. sanitizer build ------------------------------------------------------
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

rc=0
configure_and_build "asan build" build-asan all \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTX_SANITIZE=ON -DQTX_GUI=OFF -DQTX_TESTS=ON \
    -DQTX_BENCH=OFF -DQTX_FUZZ=OFF "${TESTDATA_OPT[@]}" || rc=$?
if [[ $rc -ne 2 ]]; then
    QT_QPA_PLATFORM=offscreen run_ctest "asan tests" build-asan
else
    not_run "asan tests" "configure failed"
fi

# ---- 4. fuzz targets ------------------------------------------------------------
# Each target runs twice over one corpus: first built without sanitizers, where
# it is fastest and reaches the most inputs in its time, then with
# AddressSanitizer and UndefinedBehaviorSanitizer, which first replays every
# input the fast run kept (and then goes on mutating), so that a memory fault
# on any of them is reported even when it did not crash the fast build.
# run_fuzzer NAME SECONDS BUILD_DIR LABEL: one target on a copy of
# tests/fuzz/corpus/NAME (the committed seeds stay as they are; libFuzzer adds
# its finds to the copy).
run_fuzzer() {
    local name="$1" seconds="$2" build="$3" label="$4" start=$SECONDS
    local seeds="tests/fuzz/corpus/$name"
    local corpus="build-fuzz/corpus/$name" artifacts="build-fuzz/artifacts/$name"
    mkdir -p "$corpus" "$artifacts"
    if [[ -d "$seeds" ]]; then
        cp -R "$seeds/." "$corpus/"
    fi
    local log="$build/fuzz-$name.log"
    qtx_say "fuzz $name ($label): $seconds s over $corpus (log: $log)"
    "$build/bin/fuzz_$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" >"$log" 2>&1
    local rc=$?
    if [[ $rc -eq 0 ]]; then
        tail -n 12 "$log"
        local runs rate
        runs="$(grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
        rate="$(grep -Eo 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?')"
        TESTS_PASSED=$(( TESTS_PASSED + 1 ))
        record "fuzz $name ($label)" ok "$runs inputs, $rate/s, no finding ($(elapsed "$start"))"
        return 0
    fi
    tail -n 150 "$log"
    TESTS_FAILED=$(( TESTS_FAILED + 1 ))
    record "fuzz $name ($label)" FAILED "exit $rc: see $log and $artifacts/"
    return 1
}

FUZZERS=(open_export bulk_read header_rewrite append_cache)
FUZZ_COMMON=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DQTX_FUZZ=ON
             -DQTX_GUI=OFF -DQTX_TESTS=OFF -DQTX_BENCH=OFF -DQTX_SANITIZE=OFF)
fast_built=0 checked_built=0
configure_and_build "fuzz build (no sanitizers)" build-fuzz-fast qtx_fuzzers "${FUZZ_COMMON[@]}" \
    -DQTX_FUZZ_SANITIZERS= && fast_built=1
configure_and_build "fuzz build (asan+ubsan)" build-fuzz qtx_fuzzers "${FUZZ_COMMON[@]}" \
    -DQTX_FUZZ_SANITIZERS=address,undefined && checked_built=1
if (( fast_built || checked_built )); then
    # Every run gets its share of the time, at least a second.
    share=$(( FUZZ_SECONDS / (2 * ${#FUZZERS[@]}) ))
    (( share < 1 )) && share=1
    for f in "${FUZZERS[@]}"; do
        (( fast_built )) && run_fuzzer "$f" "$share" build-fuzz-fast fast
        (( checked_built )) && run_fuzzer "$f" "$share" build-fuzz asan+ubsan
    done
fi
(( fast_built )) || not_run "fuzz runs (no sanitizers)" "fuzz build failed"
(( checked_built )) || not_run "fuzz runs (asan+ubsan)" "fuzz build failed"

# ---- 5. Windows programs (MinGW-w64 build, run under wine64) --------------------
source "$QTX_ROOT/scripts/test-windows.sh"

# ---- summary -------------------------------------------------------------------
echo
echo "==================== test.sh summary ===================="
for i in "${!STEP_NAMES[@]}"; do
    printf '%-12s %s\n' "${STEP_NAMES[$i]}" "${STEP_RESULTS[$i]}"
done
if [[ $OVERALL -eq 0 ]]; then
    echo "test.sh: all steps passed"
else
    echo "test.sh: FAILED"
fi
if [[ $TESTS_SKIPPED -gt 0 ]]; then
    echo "summary: $TESTS_PASSED passed, $TESTS_FAILED failed, $TESTS_SKIPPED skipped"
else
    echo "summary: $TESTS_PASSED passed, $TESTS_FAILED failed"
fi
exit "$OVERALL"
