#!/usr/bin/env bash
# Regenerates the committed seed corpus in tests/fuzz/corpus/ from the shared
# test recordings: a few small recordings of each format, the larger ones cut
# a little past their header, each with the trailing format byte that the
# recording targets read (0 QTD, 1 QTX); and a few step scripts for the append
# target.  Usage: make_corpus.sh TESTDATA_DIR
set -euo pipefail
src="${1:?usage: make_corpus.sh TESTDATA_DIR}/inputs"
out="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus"

seed() {  # seed NAME BYTES FORMAT_BYTE
    local name="$1" bytes="$2" format="$3" t
    for t in open_export bulk_read header_rewrite; do
        mkdir -p "$out/$t"
        { head -c "$bytes" "$src/$name"; printf "\\x0$format"; } >"$out/$t/$name"
    done
}
seed short.QTD 100 0
seed preamble_only.QTD 136 0
seed gaps.QTD 9439 0
seed comment40.QTD 9499 0
seed unknown_tags.QTX 14218 1
seed format1.QTX 27000 1
seed format3.QTX 27000 1

# Append steps: setup byte, then 0 N (append N mod 32 frames), 3 (holder takes or
# releases the file), 5 (flush), 7 (header rewrite).
mkdir -p "$out/append_cache"
printf '\x00\x00\x05\x03\x00\x03\x00\x07\x03\x05\x00\x01' >"$out/append_cache/qtd_held_between"
printf '\x03\x00\x02\x03\x00\x04\x05\x07\x03\x00\x01\x05' >"$out/append_cache/qtx_int32_flush_while_held"
printf '\x3d\x00\x10\x03\x00\x1f\x00\x1f\x03\x07\x00\x01' >"$out/append_cache/qtx_single_8_channels"
printf '\x07\x03\x00\x09\x07\x03\x00\x02\x05' >"$out/append_cache/qtx_normalised_header_while_held"
