// qtx public API: the one exception type.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace qtx {

// Every failure of the API: a file that cannot be opened, read or written, a
// header that cannot be read, an argument out of range.  What the library
// would have shown in a box is the reason; boxes are never shown.
class Error : public std::runtime_error {
public:
    enum class Code {
        Open,      // the file could not be opened, or its header not read
        Read,      // reading samples failed (file shorter than its header says, I/O error)
        Write,     // creating or writing a recording failed; nothing was left at its path
        Argument,  // a frame range, channel number or buffer size out of range; nothing was read
        Format,    // a value the file format cannot take (sample format, channel count, ...)
    };

    Error(Code code, std::string reason, std::filesystem::path path)
        : std::runtime_error(path.empty() ? reason : Utf8(path) + ": " + reason),
          code_(code),
          reason_(std::move(reason)),
          path_(std::move(path)) {}

    Code code() const noexcept { return code_; }
    // The reason alone, on one line (what() is "<path>: <reason>").
    const std::string& reason() const noexcept { return reason_; }
    // The recording concerned (empty when none).
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    // The path as UTF-8, on Windows too (where string() gives the ANSI code page).
    static std::string Utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    }
    Code code_;
    std::string reason_;
    std::filesystem::path path_;
};

}  // namespace qtx
