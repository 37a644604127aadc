// Another process that holds a file open exclusively, for the paths that must
// react to a sharing violation.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

#include "platform/FileSystem.h"

namespace qtx::test {

// Forks a child that opens the file (read-write unless told otherwise) and
// holds it until Release or the end of the object; two pipes keep the
// processes in step.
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
    pid_t pid_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

}  // namespace qtx::test
