#include "platform/FileLength.h"

#include <cerrno>
#include <unistd.h>

namespace qtx::platform {

bool FileSetLength(FileHandle h, std::int64_t Length) {
    if (Length < 0) {
        SetLastError(ErrorInvalidParameter);
        return false;
    }
    while (::ftruncate(h, static_cast<off_t>(Length)) != 0) {
        if (errno == EINTR) continue;
        SetLastError(errno == EBADF ? ErrorInvalidHandle : errno == EINVAL ? ErrorAccessDenied : ErrorIoDevice);
        return false;
    }
    SetLastError(ErrorSuccess);
    return true;
}

}  // namespace qtx::platform
