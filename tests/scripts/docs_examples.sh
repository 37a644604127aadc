#!/bin/bash
# The shell examples of the README and of the docs/ pages run as written: each
# block marked <!-- example --> runs with `bash -e` in a scratch folder that
# holds copies of the shared recordings and a link `build` to the build
# folder, with the build's programs first on the PATH.  Every shell block of
# these pages is marked: as an example, or as a build command together with
# the check that runs it.
#
# Usage: docs_examples.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
TESTDATA_DIR=${2:?TESTDATA_DIR}
BUILD_DIR=$(dirname "$BIN_DIR")
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
[ -f "$TESTDATA_DIR/inputs/plain.QTD" ] || { echo "no test recordings in $TESTDATA_DIR: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pages=(README.md docs/formats.md docs/durability.md docs/architecture.md docs/testing.md docs/building.md
       docs/performance.md docs/api.md)
# A sanitizer build's Python module cannot load into the system's python3
# (the sanitizer's runtime must come first); its examples run in the normal build.
sanitized=0
grep -q '^QTX_SANITIZE:BOOL=ON$' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null && sanitized=1
examples=0
for page in "${pages[@]}"; do
    [ -f "$SOURCE_DIR/$page" ] || continue
    # Each shell block as one file, named by the marker line above it.
    rm -rf "$work/blocks" && mkdir -p "$work/blocks"
    awk -v out="$work/blocks" '
        /^<!-- (example|build command: .*) -->$/ { marker = $0; next }
        /^```(sh|bash)$/ { n++; kind = (marker == "<!-- example -->") ? "example" : (marker == "" ? "unmarked" : "build");
                           file = sprintf("%s/%03d.%s", out, n, kind); inblock = 1; marker = ""; printf "" > file; next }
        inblock && /^```$/ { inblock = 0; close(file); next }
        inblock { print > file; next }
        { if ($0 != "") marker = "" }' "$SOURCE_DIR/$page"
    for block in "$work/blocks"/*; do
        [ -e "$block" ] || continue
        case $block in
            *.unmarked) fail "$page: a shell block is neither an example nor a build command: $(head -n1 "$block")" ;;
            *.example)
                if [ "$sanitized" -eq 1 ] && grep -q 'python3' "$block"; then
                    echo "$page: $(basename "$block") uses the Python module: not in a sanitizer build"
                    continue
                fi
                examples=$((examples + 1))
                run="$work/run" && rm -rf "$run" && mkdir -p "$run"
                cp "$TESTDATA_DIR"/inputs/* "$run/" && chmod -R u+w "$run"
                ln -s "$BUILD_DIR" "$run/build"
                (cd "$run" && PATH="$BIN_DIR:$PATH" timeout 300 bash -e "$block") >"$work/out" 2>&1 \
                    || fail "$page: example $(basename "$block") failed: $(tail -n 5 "$work/out")" ;;
        esac
    done
done
[ "$examples" -gt 0 ] || fail "no example found"
finish "$examples examples of the README and docs/ ran"
