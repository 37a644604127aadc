// libFuzzer target: any byte string as a recording.
//
// Each input is written to a file in a private temporary folder, opened as a
// QTD and as a QTX recording and exported to a MAT-file: the road every file a
// user picks takes through the exporter.  Opening may refuse bad bytes with the
// library's own exceptions (range failures, floating-point failures, EFileTS);
// those are answers, not findings.  Anything else is a finding: a crash, a
// sanitizer report, a leak, a hang, any other exception, and any exception at
// all out of ExportHeader, which reports its failures as false.
#include <stdlib.h>  // mkdtemp

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "matexport/ExportHeader.h"
#include "platform/Dialogs.h"
#include "platform/Numeric.h"
#include "tsfile/StdFileTS.h"

namespace {

// Nobody is there to answer: error boxes vanish and confirmations get No.
class SilentDialogs final : public qtx::platform::IDialogs {
public:
    void ErrorBox(const std::string&) override {}
    bool ConfirmBox(const std::string&) override { return false; }
};

std::filesystem::path g_dir;

void RemoveScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
}

[[noreturn]] void Fail(const char* what, const std::string& path) {
    std::perror((std::string(what) + " " + path).c_str());
    std::abort();
}

void WriteInput(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) Fail("cannot create", path);
    if (size != 0 && std::fwrite(data, 1, size, f) != size) Fail("cannot write", path);
    if (std::fclose(f) != 0) Fail("cannot close", path);
}

template <class TFile>
void OpenAndExport(const std::string& path) {
    {
        // Read mode with error boxes enabled, as the exporter opens its files.
        std::unique_ptr<TFile> file;
        try {
            file = std::make_unique<TFile>(qtx::ModeRead, path, true);
        } catch (const qtx::ERangeError&) {
        } catch (const qtx::EFloatError&) {
        } catch (const qtx::EFileTS&) {
        }
        // An exception out of the export escapes the fuzzer: a finding.
        if (file) qtx::ExportHeader(path, file.get());
    }
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::filesystem::remove(qtx::MatFileName(path), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static SilentDialogs dialogs;
    qtx::platform::InstallDialogs(&dialogs);

    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string dir = (base / "qtx-fuzz-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) Fail("cannot make a folder like", dir);
    g_dir = dir;
    std::atexit(RemoveScratchDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string qtd = (g_dir / "input.QTD").string();
    WriteInput(qtd, data, size);
    OpenAndExport<qtx::TFileQTD>(qtd);

    const std::string qtx = (g_dir / "input.QTX").string();
    WriteInput(qtx, data, size);
    OpenAndExport<qtx::TFileQTX>(qtx);
    return 0;
}
