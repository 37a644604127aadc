// libFuzzer target: any byte string as a recording, opened as a QTD or a QTX
// recording (FuzzSupport.h: RunAsRecording) and exported: the road every file
// a user picks takes through the exporter.  The MAT-file is taken in memory,
// with the extended variables, so that every accessor the export reads runs
// on the hostile header.  ExportHeader reports its failures as false: any
// exception out of it is a finding.
#include <span>

#include "FuzzSupport.h"
#include "matexport/ExportHeader.h"
#include "matexport/MatWriter.h"

namespace {

class KeepInMemory final : public qtx::TMatStaging {
public:
    bool Stage(const std::string&, std::span<const std::uint8_t> Data) noexcept override {
        Bytes = Data.size();
        return true;
    }
    std::size_t Bytes = 0;
};

template <class TFile>
void OpenAndExport(TFile*, const std::string& path, const std::uint8_t* data, std::size_t size) {
    qtx::fuzz::MemoryInput input(path, data, size);
    KeepInMemory mat;
    const qtx::TScopedMatStaging staging(mat);
    const auto file = qtx::fuzz::TryOpen<TFile>(qtx::ModeRead, path);
    if (!file) return;
    qtx::TExportOptions options;
    options.Extended = true;
    const bool exported = qtx::ExportHeader(path, file.get(), options);
    if (exported && mat.Bytes == 0) qtx::fuzz::Finding("exported without a MAT-file");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qtx::fuzz::RunAsRecording(data, size, [](auto* tag, auto&&... args) { OpenAndExport(tag, args...); });
}
