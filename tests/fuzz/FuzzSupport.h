// What every fuzz target shares: the library runs over an in-memory file
// system given to what opens the input (no disk, no folder to clean up, tens of thousands of inputs a
// second), error boxes go nowhere, confirmations get No, and retry waits
// return at once.
//
// The library's own answers to bad bytes are range failures, floating-point
// failures and EFileTS; a target catches those around the calls that may give
// them.  Anything else (a crash, a sanitizer report, a leak, a hang, another
// exception, a broken promise that a target checks) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Dialogs.h"
#include "platform/MemoryFileSystem.h"
#include "platform/Numeric.h"
#include "tsfile/StdFileTS.h"

namespace qtx::fuzz {

class SilentDialogs final : public platform::IDialogs {
public:
    void ErrorBox(const std::string&) override {}
    bool ConfirmBox(const std::string&) override { return false; }
};

[[noreturn]] inline void Finding(const char* what) {
    std::fprintf(stderr, "finding: %s\n", what);
    std::abort();
}

// The recording targets take the last byte of an input as the choice of
// format (bit 0 set: QTX) and the bytes before it as the file, so that each
// input runs one file class and the fuzzer learns which one it drives:
// Body(static_cast<TFile*>(nullptr), path, data, size) with TFile TFileQTD or
// TFileQTX and a path with the matching extension.
template <class TBody>
int RunAsRecording(const std::uint8_t* data, std::size_t size, TBody Body) {
    if (size == 0) return 0;
    if ((data[size - 1] & 1) != 0)
        Body(static_cast<TFileQTX*>(nullptr), std::string("/mem/input.QTX"), data, size - 1);
    else
        Body(static_cast<TFileQTD*>(nullptr), std::string("/mem/input.QTD"), data, size - 1);
    return 0;
}

// A file object over path in Files, or null where the library refused the
// bytes with one of its own exceptions.
template <class TFile>
std::unique_ptr<TFile> TryOpen(std::int16_t Mode, const std::string& path, platform::IFileBackend& Files) {
    try {
        // Error boxes enabled, as the exporter and the tools open their files.
        return std::make_unique<TFile>(Mode, path, true, nullptr, Files);
    } catch (const ERangeError&) {
    } catch (const EFloatError&) {
    } catch (const EFileTS&) {
    }
    return nullptr;
}

// One input as one file of a fresh in-memory file system (declared before
// the objects that open it, which close their handles in it).
class MemoryInput {
public:
    MemoryInput(const std::string& Path, const std::uint8_t* data, std::size_t size) : Path_(Path) {
        Files.SetFile(Path, std::vector<std::uint8_t>(data, data + size));
    }
    // Every operation closed what it opened.
    ~MemoryInput() {
        if (Files.OpenHandles() != 0) Finding("a file handle was left open");
    }
    const std::string& Path() const { return Path_; }
    platform::MemoryFileSystem Files;

private:
    std::string Path_;
};

}  // namespace qtx::fuzz
