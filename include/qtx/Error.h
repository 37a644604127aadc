/// @file
/// @brief qtx::Error, the one exception type of the API.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include "qtx/Visibility.h"

namespace qtx {

/// Every failure of the API: a file that cannot be opened, read or written, a
/// header that cannot be read, an argument out of range.  What the library
/// would have shown in a box is the reason; boxes are never shown.
class QTX_API Error : public std::runtime_error {
public:
    /// What failed.
    enum class Code {
        Open,      ///< the file could not be opened, or its header not read
        Read,      ///< reading samples failed (file shorter than its header says, I/O error)
        Write,     ///< creating or writing a recording failed; nothing was left at its path
        Argument,  ///< a frame range, channel number or buffer size out of range; nothing was read
        Format,    ///< a value the file format cannot take (sample format, channel count, ...)
    };

    /// An error of the given code about path (empty when none), for a
    /// reason on one line; what() is "<path>: <reason>".  systemError is the
    /// operating system's error number behind it, 0 when none.
    Error(Code code, std::string reason, std::filesystem::path path, int systemError = 0)
        : std::runtime_error(path.empty() ? reason : Utf8(path) + ": " + reason),
          code_(code),
          reason_(std::move(reason)),
          path_(std::move(path)),
          systemError_(systemError) {}

    /// What failed.
    Code code() const noexcept { return code_; }
    /// The reason alone, on one line (what() is "<path>: <reason>").
    const std::string& reason() const noexcept { return reason_; }
    /// The recording concerned (empty when none).
    const std::filesystem::path& path() const noexcept { return path_; }
    /// The operating system's error number behind the failure (errno on POSIX:
    /// ENOENT, EACCES, EISDIR, ...), whose text the reason is; 0 when the
    /// system refused nothing (a header that cannot be read, an argument, a
    /// pipe or device, which is "not a regular file").
    int systemError() const noexcept { return systemError_; }

private:
    // The path as UTF-8, on Windows too (where string() gives the ANSI code page).
    static std::string Utf8(const std::filesystem::path& path) {
        const std::u8string text = path.u8string();
        return {text.begin(), text.end()};
    }
    Code code_;
    std::string reason_;
    std::filesystem::path path_;
    int systemError_ = 0;
};

}  // namespace qtx
