// What the public API needs from the library underneath: the file classes by
// type, boxes turned into texts, and engine exceptions turned into qtx::Error.
#pragma once

#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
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

// Keeps every box text on one line; a confirmation is answered No (nothing
// behind the API ever asks for one: it reads, or writes new frames only).
class CollectingDialogs : public platform::IDialogs {
public:
    std::vector<std::string> Texts;
    void ErrorBox(const std::string& text) override { Texts.push_back(platform::BoxTextAsLine(text)); }
    bool ConfirmBox(const std::string& text) override {
        Texts.push_back(platform::BoxTextAsLine(text) + " (answered No)");
        return false;
    }
};

// The boxes are installed process-wide, so calls into the library take turns.
std::mutex& LibraryLock();

// One of the two file classes, owned.
class EngineFile {
public:
    EngineFile() = default;
    EngineFile(FileType type, std::int16_t mode, const std::filesystem::path& path);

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

// Runs fn with the library's boxes collected into texts (appended to Boxes).
// Engine exceptions become Error with the given code and path; an exception
// that fn throws as Error passes unchanged, and so does running out of memory.
template <class Fn>
decltype(auto) Guarded(std::vector<std::string>& Boxes, Error::Code code, const std::filesystem::path& path, Fn&& fn) {
    std::lock_guard lock(LibraryLock());
    CollectingDialogs boxes;
    platform::ScopedDialogs use(boxes);
    struct Keep {
        std::vector<std::string>& to;
        CollectingDialogs& from;
        ~Keep() { to.insert(to.end(), from.Texts.begin(), from.Texts.end()); }
    } keep{Boxes, boxes};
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

// The file type named by a path's extension; Error (Code::Open) when none.
FileType TypeFromPath(const std::filesystem::path& path, std::vector<std::string>& boxes);

// The header of an open file object as a plain value.
Header ReadHeaderValue(FileType type, const EngineFile& file);

// A channel number of the API as the library's, checked.
std::int16_t ChannelNumber(int number, const std::filesystem::path& path);

}  // namespace qtx::api
