# shellcheck shell=bash
# Shared by the whole-program checks of tests/scripts (sourced, not run).
# The caller sets `work` to its scratch folder before the first run_program,
# and reads the status, out and err that run_program sets.
# shellcheck disable=SC2034,SC2154

failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# run_program PROGRAM ARGS...: runs it with standard input from /dev/null;
# sets status, out and err (also kept in $work/out and $work/err).
run_program() {
    "$@" </dev/null >"$work/out" 2>"$work/err"
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
}

# finish MESSAGE: exits 1 with the failure count, or 0 with MESSAGE.
finish() {
    if [ "$failures" -ne 0 ]; then
        echo "$failures failure(s)"
        exit 1
    fi
    echo "$1"
    exit 0
}

# skip_unless_installable BUILD_DIR: exits 77 (skipped) for a build that is
# not meant to be installed or packaged: one instrumented with sanitizers.
skip_unless_installable() {
    if grep -q '^QTX_SANITIZE:BOOL=ON' "$1/CMakeCache.txt" 2>/dev/null; then
        echo "an instrumented (sanitizer) build is not for installing: skipped"
        exit 77
    fi
}
