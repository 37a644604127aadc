// libFuzzer target: any byte string opened through the public API as a QTD
// or a QTX recording (FuzzSupport.h: RunAsRecording), then read in bulk in every form (frame bytes,
// stored, raw, physical as float and double) at its start and its end, and
// for a few channels in a mixed order: the sample engine of every format on a
// hostile header and hostile frames.  qtx::Error is the API's answer to what
// it cannot read; anything else is a finding.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "FuzzSupport.h"
#include "api/RecordingOn.h"
#include "qtx/Recording.h"

namespace {

// Enough frames to cross a window edge of a one-channel recording twice over
// is too slow for the fuzzer; a few dozen exercise the same loops.
constexpr std::int64_t MaxFrames = 48;

void ReadEveryForm(qtx::Recording& rec, std::int64_t first, std::int64_t count, const std::vector<int>& channels) {
    const std::size_t n = qtx::Recording::valuesFor(count, channels.size());
    std::vector<float> f(n);
    std::vector<double> d(n);
    std::vector<std::int32_t> raw(n);
    std::vector<std::uint32_t> stored(n);
    rec.readPhysical(first, count, channels, f);
    rec.readPhysical(first, count, channels, d);
    rec.readRaw(first, count, channels, raw);
    rec.readStored(first, count, channels, stored);
}

template <class TFile>
void OpenAndRead(TFile*, const std::string& path, const std::uint8_t* data, std::size_t size) {
    qtx::fuzz::MemoryInput input(path, data, size);
    try {
        qtx::Recording rec = qtx::api::RecordingOn(path, input.Files);
        const qtx::Header& h = rec.header();
        const std::int64_t frames = std::clamp<std::int64_t>(h.frameCount, 0, MaxFrames);
        const std::vector<int> all = rec.allChannels();
        if (h.frameBytes() > 0 && h.frameBytes() <= 4096) {
            std::vector<std::byte> bytes(static_cast<std::size_t>(frames * h.frameBytes()));
            rec.readFrameBytes(0, frames, bytes);
        }
        ReadEveryForm(rec, 0, frames, all);
        if (h.frameCount > frames) ReadEveryForm(rec, h.frameCount - frames, frames, all);
        // Unrecorded and repeated channels, in an order of their own.
        std::vector<int> mixed(all.rbegin(), all.rend());
        mixed.push_back(255);
        if (!all.empty()) mixed.push_back(all.front());
        ReadEveryForm(rec, 0, std::min<std::int64_t>(frames, 4), mixed);
    } catch (const qtx::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The API chooses the class by the extension that RunAsRecording gives.
    return qtx::fuzz::RunAsRecording(data, size, [](auto* tag, auto&&... args) { OpenAndRead(tag, args...); });
}
