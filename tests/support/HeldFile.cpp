#include "support/HeldFile.h"

#include <stdexcept>

#ifdef _WIN32
#include <cstdint>

#include "platform/Win32.h"

#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qtx::test {

#ifdef _WIN32

namespace {

platform::FileHandle OpenToHold(const std::string& path, const HeldByOtherProcess::Opener& open) {
    if (open) return open(path);
    // Held as a writer that lets others read along: every open of the
    // library, none of which shares writing, is refused all the same, while
    // the test can still read what the file holds (as it can on Linux, where
    // the holds do not concern plain reads).
    HANDLE h = ::CreateFileW(platform::win32::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    return h == INVALID_HANDLE_VALUE ? platform::InvalidHandle
                                     : static_cast<platform::FileHandle>(reinterpret_cast<std::intptr_t>(h));
}

}  // namespace

HeldByOtherProcess::HeldByOtherProcess(const std::string& path, const Opener& open) {
    handle_ = OpenToHold(path, open);
    held_ = handle_ != platform::InvalidHandle;
}

void HeldByOtherProcess::Release() {
    if (handle_ != platform::InvalidHandle) platform::SystemFiles().Close(handle_);
    handle_ = platform::InvalidHandle;
    held_ = false;
}

#else

namespace {

platform::FileHandle OpenToHold(const std::string& path, const HeldByOtherProcess::Opener& open) {
    return open ? open(path) : platform::SystemFiles().Open(path, platform::AccessReadWrite).Value;
}

}  // namespace

HeldByOtherProcess::HeldByOtherProcess(const std::string& path, const Opener& open) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("pipe");
    }
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // The child's copies of the parent's ends would keep the pipes open.
        ::close(ready[0]);
        ::close(release[1]);
        const platform::FileHandle h = OpenToHold(path, open);
        const char status = h == platform::InvalidHandle ? 'E' : 'K';
        if (::write(ready[1], &status, 1) != 1) ::_exit(2);
        char go = 0;
        [[maybe_unused]] const auto n = ::read(release[0], &go, 1);
        platform::SystemFiles().Close(h);
        ::_exit(0);
    }
    pid_ = pid;
    ::close(ready[1]);
    ::close(release[0]);
    releaseFd_ = release[1];
    char status = 0;
    held_ = ::read(ready[0], &status, 1) == 1 && status == 'K';
    ::close(ready[0]);
}

void HeldByOtherProcess::Release() {
    if (pid_ <= 0) return;
    ::close(releaseFd_);
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid_), &status, 0);
    pid_ = -1;
    held_ = false;
}

#endif

}  // namespace qtx::test
