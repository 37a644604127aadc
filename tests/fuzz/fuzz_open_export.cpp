// libFuzzer target: any byte string as a recording, opened as a QTD or a QTX
// recording (FuzzSupport.h: RunAsRecording) and exported: the road every file
// a user picks takes through the exporter.  The MAT-file is taken in memory,
// with the extended variables, so that every accessor the export reads runs
// on the hostile header.  ExportHeader reports its failures as false: any
// exception out of it is a finding.
#include <algorithm>
#include <span>

#include "FuzzSupport.h"
#include "matexport/ExportHeader.h"
#include "matexport/MatWriter.h"

namespace {

// Takes the MAT-file's content into memory: the producer writes it as it
// would into the temporary file.
class KeepInMemory final : public qtx::TMatStaging, private qtx::platform::FileSink {
public:
    bool Stage(const std::string&, const qtx::platform::FileProducer& Produce) noexcept override {
        try {
            Produce(*this);
            return true;
        } catch (...) {
            return false;
        }
    }
    std::size_t Bytes = 0;

private:
    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        Bytes = std::max<std::size_t>(Bytes, static_cast<std::size_t>(Offset) + Data.size());
    }
};

template <class TFile>
void OpenAndExport(TFile*, const std::string& path, const std::uint8_t* data, std::size_t size) {
    qtx::fuzz::MemoryInput input(path, data, size);
    KeepInMemory mat;
    const auto file = qtx::fuzz::TryOpen<TFile>(qtx::ModeRead, path, input.Files);
    if (!file) return;
    qtx::TExportOptions options;
    options.Extended = true;
    const bool exported = qtx::ExportHeader(path, file.get(), options, nullptr, &mat);
    if (exported && mat.Bytes == 0) qtx::fuzz::Finding("exported without a MAT-file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qtx::fuzz::RunAsRecording(data, size, [](auto* tag, auto&&... args) { OpenAndExport(tag, args...); });
}
