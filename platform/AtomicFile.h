// Replacing a file as a whole: the new content goes to a temporary file in the
// same folder, is made durable, and only then takes the final name by a
// rename.  After a crash, a kill or a power loss the final name holds either
// its old content or the complete new one, never a mix or an empty file.
//
// Temporary files are named ".~qtx<16 hex digits>.tmp": short, so that a final
// name of up to 255 bytes still has a temporary beside it, and recognisable,
// so that the leftovers of a killed run are removed the next time a file is
// saved into the same folder (only names of exactly that form, and only when
// no living process holds them).
//
// The refusals are those of the engine's file services: a target that is
// read-only, that the caller could not open for writing, or that another open
// holds (32) is not replaced; neither is a target that is not a regular file.
// The new file keeps the old one's permission bits, and its owner and group
// where the process may set them.
//
// Everything here runs over a file backend (FileSystem.h), the system's
// unless another is given: each backend does the steps its own way, the
// order of the steps and what a failure undoes are the same on all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"

namespace qtx::platform {

// Whether Path is a regular file that this process can open for reading now:
// the cause when it does not exist, is a folder, may not be read or is held.
FileStatus CheckReadable(const std::string& Path);

// A key that is equal for two paths naming the same entry of the same folder
// ("a/x.MAT" and "./a/../a/x.MAT"); the path itself when its folder is absent.
std::string NameKey(const std::string& Path);

// NameKey for many paths in a few folders: each folder is looked up once (a
// folder replaced under the same name meanwhile keeps its first key).
class NameKeys {
public:
    std::string operator()(const std::string& Path);

private:
    std::map<std::string, std::string> Folders_;  // folder path -> its key, "" when absent
};

// The temporary file of a file being staged, for content produced piece by
// piece (too large to hold in memory first).  Writes go to a given offset; a
// gap left behind reads as zero bytes.
class FileSink {
public:
    virtual ~FileSink() = default;
    // Writes all of Data at Offset; std::system_error on failure.
    virtual void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) = 0;
};

// Writes a file's whole content into the sink it is given.
using FileProducer = std::function<void(FileSink&)>;

// The producer of content held in memory (Data must outlive it).
FileProducer WholeContent(std::span<const std::uint8_t> Data);

// Files that are written now and replace their targets later, together: the
// temporaries of a whole group are made durable with one pass over their
// file systems instead of one sync per file, then renamed, then each folder
// is synced once.  A group that is destroyed before its commit removes its
// temporaries and leaves every target as it was.
class AtomicGroup {
public:
    // Stages and puts files in place through Files.
    explicit AtomicGroup(IFileBackend& Files = SystemFiles());
    ~AtomicGroup();
    AtomicGroup(const AtomicGroup&) = delete;
    AtomicGroup& operator=(const AtomicGroup&) = delete;

    // Writes Data to a new temporary beside Path.  Refuses at once what the
    // commit would refuse (see above).  On success Ticket numbers the file for
    // Discard and the results of Commit.
    FileStatus Stage(const std::string& Path, std::span<const std::uint8_t> Data, std::size_t& Ticket);
    // The same for content that Produce writes into the temporary.  When
    // Produce throws, the temporary goes and the target stays: a failed write
    // of the sink is returned as the status, any other exception is passed on.
    // A failed write also fails the stage when Produce swallowed its exception.
    FileStatus StageWith(const std::string& Path, const FileProducer& Produce, std::size_t& Ticket);
    // For a writer that works with file names: a new, empty temporary beside
    // Path, whose name goes to TempPath, for the caller to fill (recreating it
    // is fine).  The writer must have closed it by the commit, which makes it
    // durable and gives it the old file's permission bits and owner.  Until
    // then it is not locked by the group: while nothing holds it open, a sweep
    // of another process may take it for a leftover, and the commit then
    // fails with the target as it was.
    FileStatus Lend(const std::string& Path, std::string& TempPath, std::size_t& Ticket);
    // Drops a staged file: its temporary goes, its target stays as it was.
    void Discard(std::size_t Ticket) noexcept;
    // Staged files waiting for Commit.
    std::size_t Pending() const noexcept;

    // Makes every staged file durable and puts it in place, in the order of
    // staging (a later file for the same target wins).  One result per ticket
    // since the previous commit, in ticket order; tickets start again at 0.
    // A target that became read-only or held meanwhile is refused and keeps
    // its content.
    std::vector<FileStatus> Commit() noexcept;

private:
    struct Entry;
    IFileBackend& Files_;
    std::vector<Entry> Entries_;
};

// One file replaced on its own: a group of one, committed at once.
FileStatus ReplaceFile(const std::string& Path, std::span<const std::uint8_t> Data,
                       IFileBackend& Files = SystemFiles()) noexcept;
// The same for produced content; exceptions as for AtomicGroup::Stage.
FileStatus ReplaceFileWith(const std::string& Path, const FileProducer& Produce, IFileBackend& Files = SystemFiles());

// Removes the leftover temporaries of killed runs from Folder (done
// automatically once per folder and process by the first Stage there).
// Returns how many were removed.
std::size_t RemoveLeftoverTemporaries(const std::string& Folder, IFileBackend& Files = SystemFiles());

// Whether a file name has the exact form of this module's temporaries.
bool IsTemporaryName(const std::string& Name) noexcept;

}  // namespace qtx::platform
