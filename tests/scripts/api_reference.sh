#!/bin/bash
# The API reference: the build's docs target runs Doxygen over include/qtx
# without a single warning (an undocumented public declaration is one) and
# writes a page for every public header and class.
#
# Usage: api_reference.sh BIN_DIR TESTDATA_DIR   (exit 77: skipped)
set -u
# shellcheck source=tests/support/cli_checks.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/cli_checks.sh"

BIN_DIR=$(cd "${1:?BIN_DIR}" 2>/dev/null && pwd) || { echo "FAIL: no folder $1"; exit 1; }
BUILD_DIR=$(dirname "$BIN_DIR")
SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
command -v doxygen >/dev/null 2>&1 || { echo "doxygen is missing: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! cmake --build "$BUILD_DIR" --target docs >"$work/build.log" 2>&1; then
    tail -n 20 "$work/build.log"
    [ -f "$BUILD_DIR/docs/warnings.log" ] && head -n 20 "$BUILD_DIR/docs/warnings.log"
    echo "FAIL: the docs target"
    exit 1
fi
html="$BUILD_DIR/docs/html"
[ -f "$html/index.html" ] || fail "no index.html"
[ ! -s "$BUILD_DIR/docs/warnings.log" ] || fail "Doxygen warned: $(head -n 5 "$BUILD_DIR/docs/warnings.log")"
for header in "$SOURCE_DIR"/include/qtx/*.h; do
    name=$(basename "$header" .h)
    grep -rqF "$name.h" "$html/files.html" || fail "no page for qtx/$name.h"
done
for class in Recording RecordingWriter Error ExportEvents ExportResult ExportSession ConsoleSession Header Channel; do
    ls "$html"/*qtx_1_1"$class".html >/dev/null 2>&1 || fail "no page for qtx::$class"
done
finish "the API reference builds without a warning"
