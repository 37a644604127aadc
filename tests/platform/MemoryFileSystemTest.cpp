// The in-memory file backend behind the file calls: the same refusals and
// codes as the disk (exclusive opens, held and read-only files, seeks past
// the end), and a backend installed for one thread and scope only.
#include "platform/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "platform/FileLength.h"
#include "platform/FileSystem.h"

namespace qtx::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryFiles : public ::testing::Test {
protected:
    MemoryFiles() : install_(files) { files.SetFile("a", {1, 2, 3, 4}); }
    MemoryFileSystem files;

private:
    ScopedFileBackend install_;
};

TEST_F(MemoryFiles, ReadsWritesAndSeeksThroughTheFileCalls) {
    FileGuard h(FileOpen("a", AccessReadWrite));
    ASSERT_TRUE(h.valid());
    std::uint8_t got[8] = {};
    EXPECT_EQ(FileRead(h.get(), got, 8).Value, 4);  // a short read at the end
    EXPECT_EQ(FileRead(h.get(), got, 8).Value, 0);
    EXPECT_EQ(FileSeek(h.get(), 6, SeekOrigin::Begin).Value, 6);  // past the end
    EXPECT_EQ(FileWrite(h.get(), "\x09", 1).Value, 1);
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2, 3, 4, 0, 0, 9}));  // the gap reads as zeros
    EXPECT_EQ(FileSeek(h.get(), -2, SeekOrigin::End).Value, 5);
    const PositionResult before = FileSeek(h.get(), -6, SeekOrigin::Current);
    EXPECT_EQ(before.Value, -1);
    EXPECT_EQ(before.Error, ErrorNegativeSeek);
    EXPECT_TRUE(FileSetLength(h.get(), 2));
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2}));
    h.reset();
    EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST_F(MemoryFiles, RefusesAsTheDiskDoes) {
    struct Case {
        const char* what;
        std::function<std::uint32_t()> call;  // the code of the refusal
        std::uint32_t code;
    };
    files.SetFile("ro", {1});
    files.SetReadOnly("ro", true);
    files.SetFile("held", {1});
    files.SetHeld("held", true);
    const std::vector<Case> cases = {
        {"open of a missing file", [] { return FileOpen("none", AccessRead).Error; }, ErrorFileNotFound},
        {"open of a held file", [] { return FileOpen("held", AccessRead).Error; }, ErrorSharingViolation},
        {"create over a held file", [] { return FileCreate("held").Error; }, ErrorSharingViolation},
        {"delete of a held file", [] { return DeleteFile("held").Error; }, ErrorSharingViolation},
        {"rename over a held file", [] { return RenameFile("a", "held").Error; }, ErrorSharingViolation},
        {"open to write a read-only file", [] { return FileOpen("ro", AccessReadWrite).Error; }, ErrorAccessDenied},
        {"create over a read-only file", [] { return FileCreate("ro").Error; }, ErrorAccessDenied},
        {"rename over a read-only file", [] { return RenameFile("a", "ro").Error; }, ErrorAccessDenied},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(files.Content("held"), Bytes{1});
    EXPECT_EQ(files.Content("ro"), Bytes{1});
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST_F(MemoryFiles, ReadersShareAWriterIsAloneAndAReadOnlyHandleDoesNotWrite) {
    FileGuard first(FileOpen("a", AccessRead));
    ASSERT_TRUE(first.valid());
    FileGuard second(FileOpen("a", AccessRead));
    EXPECT_TRUE(second.valid());
    const OpenResult writer = FileOpen("a", AccessReadWrite);
    EXPECT_EQ(writer.Value, InvalidHandle);
    EXPECT_EQ(writer.Error, ErrorSharingViolation);
    EXPECT_EQ(FileCreate("a").Error, ErrorSharingViolation);
    const CountResult written = FileWrite(first.get(), "x", 1);
    EXPECT_EQ(written.Value, -1);
    EXPECT_EQ(written.Error, ErrorAccessDenied);
    EXPECT_FALSE(RenameFile("a", "b"));
    second.reset();
    EXPECT_FALSE(RenameFile("a", "b"));  // the first reader still has it
    first.reset();
    {
        FileGuard alone(FileOpen("a", AccessReadWrite));
        ASSERT_TRUE(alone.valid());
        EXPECT_EQ(FileOpen("a", AccessRead).Error, ErrorSharingViolation);
    }
    EXPECT_TRUE(RenameFile("a", "b"));
    EXPECT_FALSE(FileExists("a"));
    EXPECT_EQ(files.Content("b"), (Bytes{1, 2, 3, 4}));
    const CountResult none = FileRead(12345, nullptr, 0);
    EXPECT_EQ(none.Value, -1);
    EXPECT_EQ(none.Error, ErrorInvalidHandle);
}

TEST_F(MemoryFiles, ServesOnlyTheThreadAndScopeThatInstalledIt) {
    EXPECT_TRUE(FileExists("a"));
    bool otherThreadSees = true;
    std::thread([&] { otherThreadSees = FileExists("a"); }).join();
    EXPECT_FALSE(otherThreadSees);
    {
        MemoryFileSystem inner;
        const ScopedFileBackend nested(inner);
        EXPECT_FALSE(FileExists("a"));
    }
    EXPECT_TRUE(FileExists("a"));
}

}  // namespace
}  // namespace qtx::platform
