// libFuzzer target: any byte string as a recording (FuzzSupport.h:
// RunAsRecording) opened for reading and writing, its header rewritten in
// place and read back.  A rewrite that reports success must leave every byte
// from the data offset on as it was (the samples are never moved or
// overwritten), and the header read back must give the values that were
// written.
#include <algorithm>
#include <vector>

#include "FuzzSupport.h"

namespace {

template <class TFile>
void RewriteAndReadBack(TFile*, const std::string& path, const std::uint8_t* data, std::size_t size) {
    qtx::fuzz::MemoryInput input(path, data, size);
    auto file = qtx::fuzz::TryOpen<TFile>(qtx::ModeReadWrite, path, input.Files);
    if (!file || !file->IsOpen) return;
    bool written = false;
    try {
        written = file->WriteHeader();
    } catch (const qtx::ERangeError&) {
    } catch (const qtx::EFloatError&) {
    }
    if (!written) return;

    const std::vector<std::uint8_t>& now = input.Files.Content(path);
    const auto offset = static_cast<std::size_t>(std::max(file->DataOffset, 0));
    if (now.size() < size) qtx::fuzz::Finding("the rewrite cut the file");
    if (offset < size && !std::equal(data + offset, data + size, now.begin() + static_cast<std::ptrdiff_t>(offset)))
        qtx::fuzz::Finding("the rewrite changed bytes of the sample data");

    const std::int32_t dataOffset = file->DataOffset;
    const std::int16_t channels = file->ChannelCount;
    const std::int64_t samples = file->SampleCount;
    const std::string comment = file->Comment;
    file.reset();
    auto back = qtx::fuzz::TryOpen<TFile>(qtx::ModeRead, path, input.Files);
    if (!back || !back->IsOpen) qtx::fuzz::Finding("a rewritten header does not read back");
    if (back->DataOffset != dataOffset || back->ChannelCount != channels || back->SampleCount != samples ||
        back->Comment != comment)
        qtx::fuzz::Finding("the header read back differs from the one written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qtx::fuzz::RunAsRecording(data, size, [](auto* tag, auto&&... args) { RewriteAndReadBack(tag, args...); });
}
