// The in-memory file backend: the same refusals and codes as the disk
// (exclusive opens, held and read-only files, seeks past the end), and open
// files that keep the backend they came from.
#include "platform/MemoryFileSystem.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"

namespace qtx::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

class MemoryFiles : public ::testing::Test {
protected:
    MemoryFiles() { files.SetFile("a", {1, 2, 3, 4}); }
    MemoryFileSystem files;
};

TEST_F(MemoryFiles, ReadsWritesAndSeeksThroughAnOpenFile) {
    File h(files, files.Open("a", AccessReadWrite));
    ASSERT_TRUE(h.valid());
    std::uint8_t got[8] = {};
    EXPECT_EQ(h.Read(got, 8).Value, 4);  // a short read at the end
    EXPECT_EQ(h.Read(got, 8).Value, 0);
    EXPECT_EQ(h.Seek(6, SeekOrigin::Begin).Value, 6);  // past the end
    EXPECT_EQ(h.Write("\x09", 1).Value, 1);
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2, 3, 4, 0, 0, 9}));  // the gap reads as zeros
    EXPECT_EQ(h.Seek(-2, SeekOrigin::End).Value, 5);
    const PositionResult before = h.Seek(-6, SeekOrigin::Current);
    EXPECT_EQ(before.Value, -1);
    EXPECT_EQ(before.Error, ErrorNegativeSeek);
    EXPECT_TRUE(h.SetLength(2));
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2}));
    h.Close();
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
        {"open of a missing file", [this] { return files.Open("none", AccessRead).Error; }, ErrorFileNotFound},
        {"open of a held file", [this] { return files.Open("held", AccessRead).Error; }, ErrorSharingViolation},
        {"create over a held file", [this] { return files.Create("held").Error; }, ErrorSharingViolation},
        {"delete of a held file", [this] { return files.Delete("held").Error; }, ErrorSharingViolation},
        {"rename over a held file", [this] { return files.Rename("a", "held").Error; }, ErrorSharingViolation},
        {"open to write a read-only file", [this] { return files.Open("ro", AccessReadWrite).Error; },
         ErrorAccessDenied},
        {"create over a read-only file", [this] { return files.Create("ro").Error; }, ErrorAccessDenied},
        {"rename over a read-only file", [this] { return files.Rename("a", "ro").Error; }, ErrorAccessDenied},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), c.code) << c.what;
    EXPECT_EQ(files.Content("held"), Bytes{1});
    EXPECT_EQ(files.Content("ro"), Bytes{1});
    EXPECT_EQ(files.Content("a"), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST_F(MemoryFiles, ReadersShareAWriterIsAloneAndAReadOnlyHandleDoesNotWrite) {
    File first(files, files.Open("a", AccessRead));
    ASSERT_TRUE(first.valid());
    File second(files, files.Open("a", AccessRead));
    EXPECT_TRUE(second.valid());
    const OpenResult writer = files.Open("a", AccessReadWrite);
    EXPECT_EQ(writer.Value, InvalidHandle);
    EXPECT_EQ(writer.Error, ErrorSharingViolation);
    EXPECT_EQ(files.Create("a").Error, ErrorSharingViolation);
    const CountResult written = first.Write("x", 1);
    EXPECT_EQ(written.Value, -1);
    EXPECT_EQ(written.Error, ErrorAccessDenied);
    EXPECT_FALSE(files.Rename("a", "b"));
    second.Close();
    EXPECT_FALSE(files.Rename("a", "b"));  // the first reader still has it
    first.Close();
    {
        File alone(files, files.Open("a", AccessReadWrite));
        ASSERT_TRUE(alone.valid());
        EXPECT_EQ(files.Open("a", AccessRead).Error, ErrorSharingViolation);
    }
    EXPECT_TRUE(files.Rename("a", "b"));
    EXPECT_FALSE(files.Exists("a"));
    EXPECT_EQ(files.Content("b"), (Bytes{1, 2, 3, 4}));
    const CountResult none = files.Read(12345, nullptr, 0);
    EXPECT_EQ(none.Value, -1);
    EXPECT_EQ(none.Error, ErrorInvalidHandle);
}

// A handle means something only to the backend that gave it: an open file
// keeps that backend when it is moved, and closes through it.
TEST_F(MemoryFiles, AnOpenFileClosesThroughItsOwnBackend) {
    MemoryFileSystem other;
    other.SetFile("a", {7});
    File mine(files, files.Open("a", AccessRead));
    File theirs(other, other.Open("a", AccessRead));
    ASSERT_EQ(mine.get(), theirs.get());  // the same number in both
    File moved(std::move(mine));
    EXPECT_FALSE(mine.valid());
    EXPECT_EQ(moved.Backend(), &files);
    mine.Close();  // a moved-from file closes nothing
    EXPECT_EQ(files.OpenHandles(), 1u);
    theirs = std::move(moved);  // closes its own handle in other first
    EXPECT_EQ(other.OpenHandles(), 0u);
    std::uint8_t got = 0;
    EXPECT_EQ(theirs.Read(&got, 1).Value, 1);
    EXPECT_EQ(got, 1);  // from files, not from other
    theirs.Close();
    EXPECT_EQ(files.OpenHandles(), 0u);
    EXPECT_EQ(theirs.Read(&got, 1).Error, ErrorInvalidHandle);
    EXPECT_EQ(File().Seek(0, SeekOrigin::Begin).Error, ErrorInvalidHandle);
    EXPECT_FALSE(SystemFiles().Exists("a"));  // the system's files are not these
}

}  // namespace
}  // namespace qtx::platform
