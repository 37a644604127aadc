// Another process that holds a file open exclusively, for the paths that must
// react to a sharing violation.
#pragma once

#include <functional>
#include <string>

#include "platform/FileSystem.h"

namespace qtx::test {

// POSIX: forks a child that opens the file (read-write unless told otherwise)
// and holds it until Release or the end of the object; two pipes keep the
// processes in step.  Windows: the sharing rules hold between open handles,
// whichever process owns them, so a handle opened here is refused and refuses
// exactly as one in another process; the file is opened in this process
// (unless told otherwise, for writing and shared with readers only).
class HeldByOtherProcess {
public:
    using Opener = std::function<platform::FileHandle(const std::string&)>;
    explicit HeldByOtherProcess(const std::string& path, const Opener& open = {});
    ~HeldByOtherProcess() { Release(); }
    HeldByOtherProcess(const HeldByOtherProcess&) = delete;
    HeldByOtherProcess& operator=(const HeldByOtherProcess&) = delete;

    // The child opened the file and holds it.
    bool Held() const { return held_; }
    // Lets the child close the file and waits until it has gone.
    void Release();

private:
    long long pid_ = -1;                                     // POSIX: the child
    int releaseFd_ = -1;                                     // POSIX: the pipe whose end lets the child go
    platform::FileHandle handle_ = platform::InvalidHandle;  // Windows: the holding handle
    bool held_ = false;
};

}  // namespace qtx::test
