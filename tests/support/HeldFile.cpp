#include "support/HeldFile.h"

#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace qtx::test {

HeldByOtherProcess::HeldByOtherProcess(const std::string& path, const Opener& open) {
    int ready[2], release[2];
    if (::pipe(ready) != 0) throw std::runtime_error("pipe");
    if (::pipe(release) != 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        throw std::runtime_error("pipe");
    }
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
        // The child's copies of the parent's ends would keep the pipes open.
        ::close(ready[0]);
        ::close(release[1]);
        const platform::FileHandle h =
            open ? open(path) : platform::SystemFiles().Open(path, platform::AccessReadWrite).Value;
        const char status = h == platform::InvalidHandle ? 'E' : 'K';
        if (::write(ready[1], &status, 1) != 1) ::_exit(2);
        char go = 0;
        [[maybe_unused]] const auto n = ::read(release[0], &go, 1);
        platform::SystemFiles().Close(h);
        ::_exit(0);
    }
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
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    held_ = false;
}

}  // namespace qtx::test
