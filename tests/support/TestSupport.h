// Helpers shared by the unit tests: a dialog recorder, scratch folders, file
// bytes, and little-endian byte builders for crafted headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Dialogs.h"

namespace qtx::test {

// Captures every box text; confirmations are answered from a script (No when
// the script is empty).
class RecordingDialogs : public platform::IDialogs {
public:
    std::vector<std::string> Errors;
    std::vector<std::string> Confirmations;
    std::deque<bool> Answers;

    void ErrorBox(const std::string& text) override { Errors.push_back(text); }
    bool ConfirmBox(const std::string& text) override {
        Confirmations.push_back(text);
        if (Answers.empty()) return false;
        const bool a = Answers.front();
        Answers.pop_front();
        return a;
    }
};

// Installs a RecordingDialogs for the lifetime of the object.
class DialogScope {
public:
    DialogScope() : guard_(Boxes) {}
    RecordingDialogs Boxes;

private:
    platform::ScopedDialogs guard_;
};

// A fresh folder under the system temp directory, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes);
// Gives an existing file this length, without writing the bytes it adds
// (sparse where the file system can be); throws on failure.
void ResizeFile(const std::string& path, std::uint64_t length);

// Builds little-endian byte strings.
class Bytes {
public:
    std::vector<std::uint8_t> Data;
    Bytes& U8(std::uint8_t v) {
        Data.push_back(v);
        return *this;
    }
    Bytes& U16(std::uint16_t v) { return Raw(&v, 2); }
    Bytes& I16(std::int16_t v) { return Raw(&v, 2); }
    Bytes& U32(std::uint32_t v) { return Raw(&v, 4); }
    Bytes& I32(std::int32_t v) { return Raw(&v, 4); }
    Bytes& I64(std::int64_t v) { return Raw(&v, 8); }
    Bytes& F32(float v) { return Raw(&v, 4); }
    Bytes& F64(double v) { return Raw(&v, 8); }
    Bytes& Str(const std::string& s) {
        Data.insert(Data.end(), s.begin(), s.end());
        return *this;
    }
    Bytes& Counted(const std::string& s) {
        U8(static_cast<std::uint8_t>(s.size()));
        return Str(s);
    }
    Bytes& Zeros(std::size_t n) {
        Data.insert(Data.end(), n, 0);
        return *this;
    }
    Bytes& Append(const std::vector<std::uint8_t>& b) {
        Data.insert(Data.end(), b.begin(), b.end());
        return *this;
    }
    Bytes& Raw(const void* p, std::size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        Data.insert(Data.end(), b, b + n);
        return *this;
    }
    std::size_t size() const { return Data.size(); }
};

// A copy of a value: fields of packed header records must not be bound to
// references (gtest's assertions take references), since they may be misaligned.
template <class T>
T Val(T v) {
    return v;
}

// Limits the size of the files this process writes while it lives, so that
// writes beyond it fail as on a full disk (the signal for it is ignored).
class FileSizeLimit {
public:
    // Whether the system has such a limit (Windows has none: the object then
    // limits nothing).
    static bool Available();
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t oldSoft_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

// Runs a program built beside the tests (BinDir) with these arguments, each
// passed as it is (no shell); its exit status, or -1 when it did not start or
// did not end by itself.
int RunProgram(const std::string& program, const std::vector<std::string>& args);

// Where the shared, independently made recordings are.
std::string TestDataDir();
// Where the built programs are.
std::string BinDir();

}  // namespace qtx::test
