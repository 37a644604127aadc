// libFuzzer target: a writer that creates a recording and appends blocks
// while another process takes and releases the file, driven by the input:
//
//   byte 0: bit 0 QTX or QTD, bits 1-2 the QTX sample format, bits 3-5 the
//           channel count less one;
//   then one step per byte, by its low three bits: 0-2 append a block of
//   (next byte mod 32) frames taken from the input, 3-4 let the holder take or
//   release the file, 5-6 flush the cache, 7 rewrites the header with the
//   sample count (the costly step, so the rarest; after MaxRewrites in one
//   input a 7 flushes instead, so that long inputs stay fast).
//
// Once the holder has gone and the writer is closed, when every call reported
// success, the data in the file must be every appended block in order: the
// cache never drops, reorders or misplaces a block.
#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "FuzzSupport.h"

namespace {

// Header rewrites per input: a few show how a rewrite meets the cache and the
// holder; more of them only repeat the same encoding.
constexpr int MaxRewrites = 2;
constexpr std::size_t MaxBlockFrames = 32;

template <class TFile>
void Run(const std::string& path, std::uint8_t setup, const std::uint8_t* data, std::size_t size) {
    qtx::fuzz::MemoryInput input(path, nullptr, 0);
    input.Files.Delete(path);
    const int channels = ((setup >> 3) & 7) + 1;
    std::vector<std::uint8_t> expected;
    std::int32_t offset = 0;
    bool allOk = true;
    {
        auto f = std::make_unique<TFile>(qtx::ModeCreate, path, true, nullptr, input.Files);
        f->ClearChannelSelection();
        for (int c = 0; c < channels; ++c) f->SelectChannel(static_cast<std::int16_t>(c));
        f->SetChannelCount(static_cast<std::int16_t>(channels));
        if constexpr (std::is_same_v<TFile, qtx::TFileQTX>) f->SetSampleFormat((setup >> 1) & 3);
        f->ResetWindow();
        if (!f->WriteHeader()) qtx::fuzz::Finding("a new header was not written");
        // The samples go where the header object says; the base field keeps
        // the value from before the header was measured.
        offset = f->FHeader->Fields.DataOffset;
        const std::size_t frameSize = static_cast<std::size_t>(channels) * f->SampleBytes;

        bool held = false;
        int rewrites = 0;
        for (std::size_t i = 0; i < size; ++i) {
            int step = data[i] & 7;
            if (step == 7 && ++rewrites > MaxRewrites) step = 5;
            switch (step) {
                case 0:
                case 1:
                case 2: {
                    // Small blocks: the cache, the holder and the positions
                    // behave alike for any size, and the file stays small.
                    const std::size_t frames = i + 1 < size ? data[++i] % MaxBlockFrames : 1;
                    std::vector<std::uint8_t> block(frames * frameSize);
                    // The input from byte i on, repeated as often as needed.
                    for (std::size_t k = 0, from = i; k < block.size(); from = 0) {
                        const std::size_t n = std::min(block.size() - k, size - from);
                        std::memcpy(block.data() + k, data + from, n);
                        k += n;
                    }
                    bool cached = false;
                    if (f->AppendRawData(block, cached)) {
                        expected.insert(expected.end(), block.begin(), block.end());
                        f->SetSampleCount(f->SampleCount + static_cast<std::int64_t>(frames));
                    } else {
                        allOk = false;
                    }
                    break;
                }
                case 3:
                case 4:
                    held = !held;
                    input.Files.SetHeld(path, held);
                    break;
                case 5:
                case 6:
                    if (!f->FlushCache() && !held) allOk = false;
                    break;
                case 7:
                    if (!f->WriteHeader() && !held) allOk = false;
                    break;
            }
        }
        input.Files.SetHeld(path, false);
        if (!f->FlushCache()) allOk = false;
    }
    // A recording without samples may end before its data offset.
    if (!allOk || expected.empty()) return;
    const std::vector<std::uint8_t>& file = input.Files.Content(path);
    if (file.size() < static_cast<std::size_t>(offset) + expected.size() ||
        !std::equal(expected.begin(), expected.end(), file.begin() + offset))
        qtx::fuzz::Finding("the appended blocks are not in the file as appended");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1)
        Run<qtx::TFileQTX>("/mem/append.QTX", data[0], data + 1, size - 1);
    else
        Run<qtx::TFileQTD>("/mem/append.QTD", data[0], data + 1, size - 1);
    return 0;
}
