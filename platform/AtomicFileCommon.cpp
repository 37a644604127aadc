#include <chrono>
#include <random>
#include <string_view>
#include <system_error>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

#include "platform/AtomicFile.h"
#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"

namespace qtx::platform {

namespace staging {

namespace {

#ifdef _WIN32
// A drive's own folder "C:" continues without a separator, as "C:\" does.
constexpr char Separators[] = "/\\:";
std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::_getpid()); }
#else
constexpr char Separators[] = "/";
std::uint64_t ProcessId() { return static_cast<std::uint64_t>(::getpid()); }
#endif

std::string KeyIn(const std::string& Folder, const std::string& Path) {
    return Folder.empty() ? Path : Folder + "/" + BaseName(Path);
}

}  // namespace

std::string BaseName(const std::string& Path) {
    const auto slash = Path.find_last_of(Separators);
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string InFolder(const std::string& Folder, const std::string& Name) {
    const bool closed = !Folder.empty() && std::string_view(Separators).find(Folder.back()) != std::string_view::npos;
    return closed ? Folder + Name : Folder + "/" + Name;
}

std::string TemporaryName() {
    thread_local std::mt19937_64 random = [] {
        std::uint64_t seed = static_cast<std::uint64_t>(ProcessId()) << 32;
        seed ^= static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            seed ^= (static_cast<std::uint64_t>(device()) << 32) | device();
        } catch (...) {
            // The clock and the process id alone still make a collision unlikely,
            // and the exclusive create refuses one.
        }
        return std::mt19937_64(seed);
    }();
    static constexpr char Hex[] = "0123456789abcdef";
    std::uint64_t bits = random();
    std::string name = TempPrefix;
    for (std::size_t i = 0; i < TempHexDigits; ++i, bits >>= 4) name += Hex[bits & 15];
    return name + TempSuffix;
}

}  // namespace staging

using namespace staging;

FileProducer WholeContent(std::span<const std::uint8_t> Data) {
    return [Data](FileSink& sink) { sink.WriteAt(0, Data); };
}

// ---- status ----------------------------------------------------------------------

std::uint32_t FileStatus::Code() const noexcept {
    switch (Fault) {
        case FileFault::None: return ErrorSuccess;
        case FileFault::Held: return ErrorSharingViolation;
        case FileFault::ReadOnly:
        case FileFault::NotRegular: return ErrorAccessDenied;
        case FileFault::System: break;
    }
    return ErrorFromErrno(Errno);
}

std::string FileStatus::Cause() const {
    switch (Fault) {
        case FileFault::None: return {};
        case FileFault::Held: return "held by another process";
        case FileFault::ReadOnly: return "read-only";
        case FileFault::NotRegular: return "not a regular file";
        case FileFault::System: break;
    }
#ifdef _WIN32
    // The system's own words for what it reported.
    return SysErrorMessage(Code());
#else
    return std::generic_category().message(Errno);
#endif
}

std::string NameKey(const std::string& Path) { return KeyIn(FolderKey(ParentFolder(Path)), Path); }

std::string NameKeys::operator()(const std::string& Path) {
    const std::string folder = ParentFolder(Path);
    auto it = Folders_.find(folder);
    if (it == Folders_.end()) it = Folders_.emplace(folder, FolderKey(folder)).first;
    return KeyIn(it->second, Path);
}

bool IsTemporaryName(const std::string& Name) noexcept {
    constexpr std::size_t prefix = sizeof TempPrefix - 1, suffix = sizeof TempSuffix - 1;
    if (Name.size() != prefix + TempHexDigits + suffix) return false;
    if (Name.compare(0, prefix, TempPrefix) != 0 || Name.compare(prefix + TempHexDigits, suffix, TempSuffix) != 0)
        return false;
    for (std::size_t i = prefix; i < prefix + TempHexDigits; ++i) {
        const char c = Name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

FileStatus ReplaceFileWith(const std::string& Path, const FileProducer& Produce) {
    AtomicGroup group;
    std::size_t ticket = 0;
    if (const FileStatus s = group.StageWith(Path, Produce, ticket); !s.Ok()) return s;
    return group.Commit().at(ticket);
}

FileStatus ReplaceFile(const std::string& Path, std::span<const std::uint8_t> Data) noexcept {
    try {
        return ReplaceFileWith(Path, WholeContent(Data));
    } catch (...) {
        return FileStatus::FromErrno(ENOMEM);
    }
}

}  // namespace qtx::platform
