/*
 * Turns samples that are read frame by frame into a matrix stored column by column.
 * BeginDataMatrix appends the record header to the variables already buffered and notes the offset
 * where the elements start. WriteDataMatrix needs that shape; it gathers a block of frames in
 * memory and writes each column's piece to its own place in the sink. The buffered variables are
 * not written here, so the caller has to put them at offset 0 itself.
 */
#include "matexport/DataMatrix.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <vector>

#include "platform/Numeric.h"

namespace qtx {

namespace {

// Bytes of values computed before they are written out, one column segment
// per channel: large enough that each write is long, small enough to stay in
// cache-friendly memory whatever the recording's size.
constexpr std::size_t BlockBytes = std::size_t{4} << 20;

// Shifting fixes the byte order whatever the host's: 0x01020304 is stored as 04 03 02 01.
template <class U>
void StoreLittleEndian(std::uint8_t* to, U bits) {
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        to[i] = static_cast<std::uint8_t>(bits & 0xFFu);
        bits = static_cast<U>(bits >> 8);
    }
}

// One element of the matrix from the library's physical value.
void StoreElement(std::uint8_t* to, double physical, bool asDouble) {
    if (asDouble)
        StoreLittleEndian(to, std::bit_cast<std::uint64_t>(physical));
    else
        StoreLittleEndian(to, std::bit_cast<std::uint32_t>(ToSingle(physical)));
}

std::string Precision(bool asDouble) { return asDouble ? "double" : "single"; }

}  // namespace

TDataMatrix BeginDataMatrix(TMatOutput& Out, TStdFileTS& File, std::int32_t Columns, bool Double) {
    TDataMatrix m;
    m.Frames = RangeCast<std::int32_t>(File.SampleCount);
    m.Columns = Columns;
    m.Double = Double;
    const std::uint64_t elementSize = Double ? 8 : 4;
    // Widened before multiplying: 100000 frames x 30000 columns is 3000000000, already past a
    // 32-bit int.
    const std::uint64_t elements = static_cast<std::uint64_t>(m.Frames) * static_cast<std::uint64_t>(m.Columns);
    // The record header goes first: its name counts towards the total too.
    TMatOutput header;
    WriteMatHeader(header, Double ? MatTypeDouble : MatTypeSingle, m.Frames, m.Columns, DataMatrixName);
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    // For 1000 frames x 4 channels in single precision this adds 16000 element bytes and a 29-byte
    // header: five 4-byte fields, the 8 characters of the name and its zero.
    const std::uint64_t total = Out.Bytes().size() + header.Bytes().size() + elements * elementSize;
    if (total > limit)
        throw EDataExport("MAT-file not written: the samples of " + std::to_string(m.Frames) + " frames x " +
                          std::to_string(m.Columns) + " channels in " + Precision(Double) +
                          " precision would make it " + std::to_string(total) +
                          " bytes, more than the 2 GiB (2147483647 bytes) a MAT-file can hold");
    // Out changes only after the size check, so a refused matrix leaves it as it was.
    Out.PutBytes(header.Bytes().data(), header.Bytes().size());
    // Holds only while nothing more is appended to Out.
    m.Offset = Out.Bytes().size();
    return m;
}

void WriteDataMatrix(TMatFileSink& Sink, const TDataMatrix& Matrix, TStdFileTS& File,
                     std::span<const std::int16_t> Channels) {
    if (Channels.size() != static_cast<std::size_t>(Matrix.Columns)) throw ERangeError("samples matrix columns");
    // The header alone is a complete empty matrix. Going on would divide by zero columns or clamp
    // to an upper bound of 0 below the lower bound of 1.
    if (Matrix.Frames == 0 || Matrix.Columns == 0) return;
    const std::size_t elementSize = Matrix.Double ? 8 : 4;
    const std::size_t columns = Channels.size();
    // With 16 channels in double precision a block holds 4194304 / 128 = 32768 frames.
    const std::size_t blockFrames =
        std::clamp<std::size_t>(BlockBytes / (elementSize * columns), 1, static_cast<std::size_t>(Matrix.Frames));
    // Column c of the block is blockFrames elements from c * blockFrames on.
    std::vector<std::uint8_t> block(blockFrames * columns * elementSize);
    const std::uint64_t columnBytes = static_cast<std::uint64_t>(Matrix.Frames) * elementSize;

    for (std::int64_t first = 0; first < Matrix.Frames;) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::int64_t>(static_cast<std::int64_t>(blockFrames), Matrix.Frames - first));
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t frame = first + static_cast<std::int64_t>(i);
            // Only the very first frame seeks; later blocks carry on from where the previous one
            // stopped.
            if (frame == 0)
                File.SeekSample(0);
            else
                File.SkipFrames(1);
            if (File.EndOfData)
                throw EDataExport("MAT-file not written: the samples end at frame " + std::to_string(frame) + " of " +
                                  std::to_string(Matrix.Frames));
            for (std::size_t c = 0; c < columns; ++c) {
                const double physical = File.GetPhysicalSample(Channels[c]);
                try {
                    // With 32768 frames per block and doubles, row 5 of column 2 lands at byte
                    // (65536 + 5) * 8 = 524328.
                    StoreElement(block.data() + (c * blockFrames + i) * elementSize, physical, Matrix.Double);
                } catch (const EFloatError&) {
                    throw EDataExport("MAT-file not written: the value " + std::to_string(physical) + " of channel " +
                                      std::to_string(Channels[c]) + " in frame " + std::to_string(frame) +
                                      " does not fit in single precision");
                }
            }
        }
        for (std::size_t c = 0; c < columns; ++c) {
            // With 100000 frames of doubles, column 2 of the block starting at frame 32768 goes to
            // Offset + 1600000 + 262144.
            const std::uint64_t at = Matrix.Offset + c * columnBytes + static_cast<std::uint64_t>(first) * elementSize;
            // A short last block keeps the blockFrames spacing, so only its n fresh elements are
            // written, not the older values behind them.
            Sink.WriteAt(at, std::span(block.data() + c * blockFrames * elementSize, n * elementSize));
        }
        first += static_cast<std::int64_t>(n);
    }
}

}  // namespace qtx
