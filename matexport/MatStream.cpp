#include "matexport/MatStream.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "platform/FileSystem.h"

namespace qtx {

namespace {

class TFdSink : public TMatFileSink {
public:
    explicit TFdSink(int fd) : fd_(fd) {}

    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        std::size_t done = 0;
        while (done < Data.size()) {
            const std::uint64_t at = Offset + done;
            if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
                throw std::system_error(EFBIG, std::generic_category(), "MAT-file write");
            const ssize_t n = ::pwrite(fd_, Data.data() + done, Data.size() - done, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "MAT-file write");
            done += static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

// A temporary file next to Path that did not exist before (an existing file
// of that name, e.g. left by a crash, is never reused or truncated).
int CreateTemporary(const std::string& Path, std::string& TempPath) {
    const std::string stem = Path + ".~" + std::to_string(::getpid());
    for (int i = 0; i < 100; ++i) {
        TempPath = i == 0 ? stem : stem + "-" + std::to_string(i);
        const int fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

bool SaveMatFileWith(const std::string& Path, const std::function<void(TMatFileSink&)>& Produce) noexcept {
    try {
        if (Path.empty()) return false;
        std::string tempPath;
        const int fd = CreateTemporary(Path, tempPath);
        if (fd < 0) return false;
        bool ok = true;
        try {
            TFdSink sink(fd);
            Produce(sink);
        } catch (...) {
            ok = false;
        }
        // Flushed before the rename: otherwise a crash right after it could
        // leave an empty file where the previous MAT-file stood.
        ok = ok && ::fsync(fd) == 0;
        if (::close(fd) != 0) ok = false;
        // The platform's rename refuses a read-only target and one that an
        // open holds, as creating over it would.
        if (ok) ok = platform::RenameFile(tempPath, Path);
        if (!ok) ::unlink(tempPath.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace qtx
