#include "platform/NameLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qtx::platform {

NameLock::NameLock(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // O_NOFOLLOW and the second look close the gap in which the name could
    // turn into a link after the first one.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd_ < 0) return;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        release();
        return;
    }
    held_ = ::flock(fd_, LOCK_EX | LOCK_NB) != 0;
    if (held_) release();
}

void NameLock::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qtx::platform
