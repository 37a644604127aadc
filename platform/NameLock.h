// The exclusive lock on a file name for the length of a delete, rename or
// replace, so that a file another open holds is refused with 32 (as Windows
// refuses to delete or replace a file opened without sharing) and nobody can
// open it while the name goes away.
#pragma once

#include <string>

namespace qtx::platform {

// Only a regular file is ever opened for the lock: the name is looked at
// without following a link first, so that a link to a device or a pipe is
// never opened (which could block or act on the device).  A name that is
// absent or not a regular file gives no lock and no error: the call that
// follows reports why.
class NameLock {
public:
    explicit NameLock(const std::string& path);
    ~NameLock() { release(); }
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
    // Another open holds the file.
    bool HeldElsewhere() const { return held_; }

private:
    void release();
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace qtx::platform
