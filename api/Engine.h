// What the public API needs from the library underneath: the file classes by
// type, boxes turned into texts, and engine exceptions turned into qtx::Error.
//
// Every object of the API gives its engine objects boxes of its own, which
// collect into its list of texts: distinct objects may be used on distinct
// threads at the same time (one object is used by one thread at a time).
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Dialogs.h"
#include "qtx/Error.h"
#include "qtx/Header.h"

namespace qtx::api {

// Keeps every box text on one line, appended to To (which must outlive it); a
// confirmation is answered No (nothing behind the API ever asks for one: it
// reads, or writes new frames only).
class CollectingDialogs : public platform::IDialogs {
public:
    explicit CollectingDialogs(std::vector<std::string>& To) : To_(To) {}
    void ErrorBox(const std::string& text) override { To_.push_back(platform::BoxTextAsLine(text)); }
    bool ConfirmBox(const std::string& text) override {
        To_.push_back(platform::BoxTextAsLine(text) + " (answered No)");
        return false;
    }

private:
    std::vector<std::string>& To_;
};

// One of the two file classes, owned.
class EngineFile {
public:
    EngineFile() = default;
    // Its boxes go to Boxes, and its file is opened through Files; both must outlive it.
    EngineFile(FileType type, std::int16_t mode, const std::filesystem::path& path, platform::IDialogs& Boxes,
               platform::IFileBackend& Files = platform::SystemFiles());

    TStdFileTS& Base() const { return qtd_ ? static_cast<TStdFileTS&>(*qtd_) : static_cast<TStdFileTS&>(*qtx_); }
    explicit operator bool() const { return qtd_ || qtx_; }
    void Reset() {
        qtd_.reset();
        qtx_.reset();
    }
    // Calls fn with the object as its own class (the bulk reads and the
    // frame layout are not part of the base class).
    template <class Fn>
    decltype(auto) Visit(Fn&& fn) const {
        if (qtd_) return fn(*qtd_);
        return fn(*qtx_);
    }

private:
    std::unique_ptr<TFileQTD> qtd_;
    std::unique_ptr<TFileQTX> qtx_;
};

// Runs fn with engine exceptions turned into Error with the given code and
// path; an exception that fn throws as Error passes unchanged, and so does
// running out of memory.
template <class Fn>
decltype(auto) Guarded(Error::Code code, const std::filesystem::path& path, Fn&& fn) {
    try {
        return fn();
    } catch (const Error&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(code, e.what(), path);
    }
}

// The reason for a failure: the last box the library showed, else Fallback.
std::string ReasonFrom(const std::vector<std::string>& boxes, std::size_t since, const std::string& fallback);

// A path as the library's UTF-8 text and back.  On Linux the bytes are the
// same either way; on Windows a narrow path is in the ANSI code page, which
// cannot hold every name.
std::string PathText(const std::filesystem::path& path);
std::filesystem::path PathFromText(const std::string& text);

// The file type named by a path's extension; Error (Code::Open) when none.
FileType TypeFromPath(const std::filesystem::path& path);

// The header of an open file object as a plain value.
Header ReadHeaderValue(FileType type, const EngineFile& file);

// A channel number of the API as the library's, checked.
std::int16_t ChannelNumber(int number, const std::filesystem::path& path);

}  // namespace qtx::api
