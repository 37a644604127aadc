#!/usr/bin/env bash
# A first look at qtx2mat: builds the command-line programs into build-demo/bin/,
# makes a few demo recordings in demo/ (one QTD and one QTX of each sample
# format), exports their headers to MAT-files with qtx2mat and shows what one
# MAT-file holds and a few sample frames.  Installs missing Debian packages
# first.  Everything it writes stays in build-demo/ and demo/: the folder
# build/ is left to the commands in the README, with their own settings.
#
# Environment (optional):
#   QTX_JOBS   parallel build jobs (default 2)
set -euo pipefail

# shellcheck source=scripts/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$QTX_ROOT"

JOBS="${QTX_JOBS:-2}"
BUILD=build-demo
BIN="$BUILD/bin"
DEMO=demo

qtx_ensure_packages cmake ninja-build g++ python3

# ---- build --------------------------------------------------------------------
# Only what the demo runs: no window, tests or benchmarks (and so none of their
# packages).
qtx_prepare_build_dir "$BUILD"
qtx_say "configuring $BUILD"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQTX_GUI=OFF -DQTX_TESTS=OFF -DQTX_BENCH=OFF >/dev/null
programs=()
for p in qtx2mat qtxgen qtxdump; do
    if qtx_has_target "$BUILD" "$p"; then
        programs+=("$p")
    fi
done
for p in qtx2mat qtxgen; do
    [[ " ${programs[*]} " == *" $p "* ]] || qtx_die "the program $p is not part of this source tree (tools/$p.cpp)"
done
qtx_say "building ${programs[*]}"
cmake --build "$BUILD" -j "$JOBS" --target "${programs[@]}"

# ---- demo recordings ----------------------------------------------------------
rm -rf "$DEMO"
mkdir -p "$DEMO"
qtx_say "making demo recordings in $DEMO/ with $BIN/qtxgen"
# The file format follows from the extension.
"$BIN/qtxgen" --channels 4 --frames 1000 --rate 500 --comment "Demo QTD" "$DEMO/demo1.QTD"
for f in 0 1 2 3; do
    "$BIN/qtxgen" --sample-format "$f" --channels 3 --frames 1000 --rate 1000 \
        --comment "Demo QTX format $f" "$DEMO/demo_format$f.QTX"
done
recordings=("$DEMO/demo1.QTD" "$DEMO"/demo_format?.QTX)
ls -l "${recordings[@]}"

# ---- export -------------------------------------------------------------------
echo
qtx_say "$BIN/qtx2mat ${recordings[*]}"
status=0
"$BIN/qtx2mat" "${recordings[@]}" || status=$?
if [[ $status -ne 0 ]]; then
    qtx_die "qtx2mat did not export every recording (exit $status)"
fi

# ---- what a MAT-file holds ----------------------------------------------------
echo
qtx_say "variables of $DEMO/demo1.MAT"
/usr/bin/python3 scripts/matinfo.py "$DEMO/demo1.MAT"

# ---- a few frames ---------------------------------------------------------------
if [[ -x "$BIN/qtxdump" ]]; then
    for r in "$DEMO/demo1.QTD" "$DEMO/demo_format2.QTX"; do
        echo
        qtx_say "$BIN/qtxdump --samples --count 5 $r"
        "$BIN/qtxdump" --samples --count 5 "$r"
    done
fi

echo
echo "demo: done. Recordings and MAT-files are in $DEMO/, the programs in $BIN/."
