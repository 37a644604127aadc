// A reader's one open file: what it reads once its name is replaced or
// deleted, how it holds the file, and what it leaves to the backend below.
#include "platform/OneFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include "platform/Win32.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes Old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
const Bytes New = {'n', 'e', 'w', '!'};

// Reads count bytes from at.
std::string ReadAt(const File& f, std::int64_t at, std::int32_t count) {
    std::string s(static_cast<std::size_t>(count), '\0');
    if (f.Seek(at, SeekOrigin::Begin).Value != at) return "(seek failed)";
    const CountResult got = f.Read(s.data(), count);
    s.resize(got.Value < 0 ? 0 : static_cast<std::size_t>(got.Value));
    return s;
}

class OneFile : public ::testing::Test {
protected:
    test::TempDir dir;
    std::string path = dir.File("run.QTD");
    void SetUp() override { test::WriteAll(path, Old); }
};

TEST_F(OneFile, ANameReplacedOrDeletedStillReadsTheFileFirstOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows neither replaces nor deletes a file that is open: the name stays with the kept file";
#endif
    OneFileBackend source(path, SystemFiles());
    ASSERT_TRUE(source.Opened().Ok());
    const std::string replacement = dir.File("new.tmp");
    test::WriteAll(replacement, New);
    ASSERT_TRUE(SystemFiles().Rename(replacement, path));  // nobody holds it between operations

    {
        File a(source, source.Open(path, AccessRead));
        File b(source, source.Open(path, AccessRead));
        ASSERT_TRUE(a.valid() && b.valid());
        EXPECT_EQ(ReadAt(a, 4, 4), "file");
        // Each handle has its own position.
        EXPECT_EQ(ReadAt(b, 0, 3), "old");
        char c = 0;
        EXPECT_EQ(a.Read(&c, 1).Value, 0);  // at the end
        EXPECT_EQ(b.Seek(0, SeekOrigin::End).Value, 8);
        EXPECT_EQ(b.Seek(-9, SeekOrigin::Current).Error, ErrorNegativeSeek);
        // Reads only: no write, no new length.
        EXPECT_EQ(a.Write("x", 1).Error, ErrorAccessDenied);
    }
    ASSERT_TRUE(std::filesystem::remove(path));
    EXPECT_TRUE(source.Exists(path));
    File c(source, source.Open(path, AccessRead));
    EXPECT_EQ(ReadAt(c, 0, 8), "old file");
    EXPECT_EQ(source.Length().Value, 8);
}

TEST_F(OneFile, OtherPathsAndWritesGoToTheBackendBelow) {
    OneFileBackend source(path, SystemFiles());
    const std::string other = dir.File("other.QTD");
    test::WriteAll(other, New);
    const std::string replacement = dir.File("new.tmp");
    test::WriteAll(replacement, New);
#ifdef _WIN32
    // Windows replaces no file that is open: the new bytes go in place.
    test::WriteAll(path, New);
#else
    ASSERT_TRUE(SystemFiles().Rename(replacement, path));
#endif

    File o(source, source.Open(other, AccessRead));
    EXPECT_EQ(ReadAt(o, 0, 4), "new!");
    // A writer opens what the name names now.
    File w(source, source.Open(path, AccessReadWrite));
    ASSERT_TRUE(w.valid());
    EXPECT_EQ(ReadAt(w, 0, 4), "new!");
    EXPECT_FALSE(source.Exists(dir.File("missing.QTD")));
}

// The kept file is held, shared as readers hold it, only while an operation
// has it open: between operations a writer may replace it.
TEST_F(OneFile, HeldOnlyWhileAnOperationHasItOpen) {
    OneFileBackend source(path, SystemFiles());
    {
        File writer(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
        EXPECT_TRUE(writer.valid());  // no hold between operations
    }
    // Another process's reader, opened as readers open (not through the source).
    const auto otherReader = [](const std::string& p) {
#ifdef _WIN32
        // Windows: this process, past the source, straight to the system.
        return win32::FileBackend().Open(p, AccessRead).Value;
#else
        const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            ::close(fd);
            return InvalidHandle;
        }
        return fd;
#endif
    };
    {
        File a(source, source.Open(path, AccessRead));
        File b(source, source.Open(path, AccessRead));
        ASSERT_TRUE(a.valid() && b.valid());
        a.Close();
        test::HeldByOtherProcess writer(path);  // writes pass through the source
        EXPECT_FALSE(writer.Held());            // b still holds the file
        test::HeldByOtherProcess reader(path, otherReader);
        EXPECT_TRUE(reader.Held());  // readers share it
    }
    {
        test::HeldByOtherProcess writer(path);
        ASSERT_TRUE(writer.Held());
        // Another's writer keeps the operations out, as it keeps every reader out.
        const OpenResult refused = source.Open(path, AccessRead);
        EXPECT_EQ(refused.Error, ErrorSharingViolation);
        EXPECT_EQ(FailureText(refused), "held by another process");
    }
    test::HeldByOtherProcess reader(path, otherReader);
    ASSERT_TRUE(reader.Held());
    File a(source, source.Open(path, AccessRead));
    EXPECT_TRUE(a.valid());
}

TEST_F(OneFile, AFailedOpenServesNothingAndSaysWhy) {
    std::filesystem::create_directory(dir.Path() / "folder.QTD");
    const struct {
        std::string Path;
        std::string Text;
    } cases[] = {
#ifdef _WIN32
        {dir.File("missing.QTD"), SysErrorMessage(ErrorFileNotFound)},
        {dir.File("folder.QTD"), SysErrorMessage(ErrorAccessDenied)},
#else
        {dir.File("missing.QTD"), "No such file or directory"},
        {dir.File("folder.QTD"), "Is a directory"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        OneFileBackend source(c.Path, SystemFiles());
        EXPECT_FALSE(source.Opened().Ok());
        EXPECT_EQ(FailureText(source.Opened()), c.Text);
        EXPECT_EQ(source.Length().Value, -1);

        EXPECT_EQ(FailureText(source.Open(c.Path, AccessRead)), c.Text);
    }
}

}  // namespace
}  // namespace qtx::platform
