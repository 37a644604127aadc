// The platform layer on Windows, through its portable functions: the system's
// sharing rules and error texts, paths in any script and beyond 260
// characters, reserved device names, and the durable replace.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/FileSystem.h"

namespace qtx::platform {
namespace {

namespace fs = std::filesystem;

// u8string() gives UTF-8 whatever the system code page is, but in char8_t, so the bytes are copied
// one by one into an ordinary string.
std::string Utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return {s.begin(), s.end()};
}
// The char8_t string tells path that the bytes are UTF-8; on Windows a plain std::string would be
// read in the active code page and names in other scripts would change.
fs::path FromUtf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
// The same path where the length limit does not apply, for the test's own setup.
fs::path Unlimited(const fs::path& p) { return fs::path(L"\\\\?\\" + p.wstring()); }

// Gives each test a folder of its own under the system's temporary folder. Paths go to the
// platform layer as plain UTF-8 from In(), while the fixture itself uses the Unlimited() form
// where a path may be long, so its own work does not depend on the layer under test.
class Win32Files : public ::testing::Test {
protected:
    void SetUp() override {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        Folder_ = fs::temp_directory_path() / ("qtx-windows-" + std::to_string(tick));
        fs::create_directories(Folder_);
    }
    // Windows does not delete a read-only file, so a test that stopped between setting and
    // clearing the attribute would leave its folder behind. Write permission is therefore added to
    // the folder's direct entries before everything is removed.
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Unlimited(Folder_), ec))
            fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add, ec);
        fs::remove_all(Unlimited(Folder_), ec);
    }
    std::string In(const std::string& name) const { return Utf8(Folder_) + "\\" + name; }

    // A failed ASSERT here ends only this helper, not the calling test, which then goes on with a
    // missing or incomplete file.
    static void Write(const std::string& path, const std::string& text) {
        const OpenResult created = SystemFiles().Create(path);
        ASSERT_TRUE(created.Ok()) << path << ": " << SysErrorMessage(created.Error);
        // The handle has to be released by the time the helper returns: the tests reopen the same
        // path at once, and a created file shares with nobody.
        const File guard(SystemFiles(), created);
        ASSERT_EQ(SystemFiles().Write(guard.get(), text.data(), static_cast<std::int32_t>(text.size())).Value,
                  static_cast<std::int32_t>(text.size()));
    }
    // A failed open comes back as its message in angle brackets, so a comparison with the expected
    // content fails and shows the cause. At most 4096 bytes are read, and a failed read gives an
    // empty string.
    static std::string Read(const std::string& path) {
        const OpenResult opened = SystemFiles().Open(path, AccessRead);
        if (!opened.Ok()) return "<" + SysErrorMessage(opened.Error) + ">";
        const File guard(SystemFiles(), opened);
        std::string text(4096, '\0');
        const CountResult n = SystemFiles().Read(guard.get(), text.data(), static_cast<std::int32_t>(text.size()));
        text.resize(n.Ok() ? static_cast<std::size_t>(n.Value) : 0);
        return text;
    }
    // Lists direct entries only, in no guaranteed order, so a comparison with more than one
    // expected name would need sorting first.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Unlimited(Folder_))) names.push_back(Utf8(e.path().filename()));
        return names;
    }

    fs::path Folder_;
};

// Readers share with readers only; a writer or a create shares with nobody,
// and the refusal is the system's own sharing violation.
TEST_F(Win32Files, OpensShareAsTheEngineRulesSay) {
    struct Case {
        int first, second;
        std::uint32_t error;
    } const cases[] = {
        {AccessRead, AccessRead, ErrorSuccess},
        {AccessRead, AccessReadWrite, ErrorSharingViolation},
        {AccessReadWrite, AccessRead, ErrorSharingViolation},
        {AccessReadWrite, AccessReadWrite, ErrorSharingViolation},
    };
    const std::string path = In("shared.qtd");
    Write(path, "recording");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " then " + std::to_string(c.second));
        // The first handle lives until the end of the iteration, so the second open meets it; both
        // are released before the next pair starts.
        const File first(SystemFiles(), SystemFiles().Open(path, c.first));
        ASSERT_TRUE(first.valid());
        const OpenResult second = SystemFiles().Open(path, c.second);
        // Takes over the handle in the one case where the second open succeeds; left open, it
        // would make the next pair fail for the wrong reason.
        const File keep(SystemFiles(), second);
        EXPECT_EQ(second.Error, c.error);
    }
    // A create over a held file fails before it empties the file.
    {
        const File reader(SystemFiles(), SystemFiles().Open(path, AccessRead));
        const OpenResult create = SystemFiles().Create(path);
        const File keep(SystemFiles(), create);
        EXPECT_EQ(create.Error, ErrorSharingViolation);
        // A reader is enough to block delete and rename too, not only opens for writing.
        EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorSharingViolation);
        EXPECT_EQ(SystemFiles().Rename(path, In("moved.qtd")).Error, ErrorSharingViolation);
    }
    // Shows that none of the refused calls truncated, moved or removed the file.
    EXPECT_EQ(Read(path), "recording");
}

TEST_F(Win32Files, PathsInAnyScriptAndBeyondTheOldLimit) {
    // Three names of 100 characters with their separators pass 300 characters before the temporary
    // folder is even counted, while each single name stays below the 255 that NTFS allows.
    const std::string longFolder =
        In(std::string(100, 'a') + "\\" + std::string(100, 'b') + "\\" + std::string(100, "c"[0]));
    fs::create_directories(Unlimited(FromUtf8(longFolder)));
    const std::string names[] = {
        In("plain.qtd"),
        In("Mess\xC3\xBCng \xCE\x94\xCE\xBF\xCE\xBA \xE6\xB8\xAC\xE8\xA9\xA6.qtd"),  // German, Greek, Chinese
        In("emoji \xF0\x9F\x93\x88.qtd"),                                            // beyond the BMP
        longFolder + "\\long.qtd",
        Utf8(Folder_) + "/forward/../forward.qtd",
    };
    // The last path enters this folder and leaves it again by "..", with forward slashes after a
    // native folder name, so it means forward.qtd directly in Folder_.
    fs::create_directories(Folder_ / "forward");
    for (const std::string& path : names) {
        SCOPED_TRACE(path);
        ASSERT_GT(path.size(), 0u);
        Write(path, "content");
        EXPECT_TRUE(SystemFiles().Exists(path));
        EXPECT_EQ(Read(path), "content");
        EXPECT_TRUE(SystemFiles().SetReadOnly(path, true).Ok());
        EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorAccessDenied);
        // The attribute must go before the last step, or the delete of the renamed file would be
        // refused as the one above was.
        EXPECT_TRUE(SystemFiles().SetReadOnly(path, false).Ok());
        EXPECT_TRUE(SystemFiles().Rename(path, path + ".moved").Ok());
        EXPECT_FALSE(SystemFiles().Exists(path));
        EXPECT_TRUE(SystemFiles().Delete(path + ".moved").Ok());
    }
    EXPECT_GT(longFolder.size(), 300u);
    // A missing folder and a missing file in an existing folder are told apart by their codes.
    EXPECT_EQ(SystemFiles().Open(In("absent\\x.qtd"), AccessRead).Error, ErrorPathNotFound);
    EXPECT_EQ(SystemFiles().Open(In("absent.qtd"), AccessRead).Error, ErrorFileNotFound);
}

// A device name is refused in every folder, with and without an extension;
// names that only look alike are ordinary files.
TEST_F(Win32Files, ReservedDeviceNamesAreRefused) {
    // The names vary in case, in the number of extensions and in a space before the dot, since
    // none of these makes a device name ordinary.
    for (const char* name : {"NUL", "con.mat", "Com1", "lpt9.QTD", "aux .MAT", "PRN.x.y", "CONOUT$"}) {
        SCOPED_TRACE(name);
        const std::string path = In(name);
        const OpenResult created = SystemFiles().Create(path);
        // Owns the handle should a create succeed against expectation, so that the checks after it
        // do not meet a held file.
        const File keep(SystemFiles(), created);
        EXPECT_EQ(created.Error, 123u);
        EXPECT_FALSE(SysErrorMessage(created.Error).empty());
        EXPECT_FALSE(SystemFiles().Exists(path));
        const std::vector<std::uint8_t> data{1, 2, 3};
        const FileStatus replaced = ReplaceFile(path, data);
        // ReplaceFile reports the name as a fault of its own with a fixed text, where Create
        // passes on a numeric code.
        EXPECT_EQ(replaced.Fault, FileFault::NotRegular);
        EXPECT_EQ(replaced.Cause(), "not a regular file");
    }
    // Neither the refused creates nor the refused replacements may leave a file, a temporary
    // included.
    EXPECT_TRUE(Names().empty());
    // Near misses: more characters after a device name (CONSOLE, nul_x), the digit 0, and a number
    // of two digits.
    for (const char* name : {"CONSOLE.mat", "COM0", "nul_x.qtd", "lpt10"}) {
        SCOPED_TRACE(name);
        Write(In(name), "ok");
        EXPECT_EQ(Read(In(name)), "ok");
    }
}

// The steps build on each other: the target goes from "old" to "new", must still be "new" after a
// refusal for a reader and one for the read-only attribute, and becomes "1" through the group.
TEST_F(Win32Files, DurableReplaceKeepsWhatItMayNotTouch) {
    const std::string target = In("export \xC3\xA9.MAT");
    const std::vector<std::uint8_t> next{'n', 'e', 'w'};
    Write(target, "old");
    EXPECT_TRUE(ReplaceFile(target, next).Ok());
    EXPECT_EQ(Read(target), "new");

    {  // held by a reader: refused, content kept, no temporary left
        const File reader(SystemFiles(), SystemFiles().Open(target, AccessRead));
        const FileStatus held = ReplaceFile(target, std::vector<std::uint8_t>{'x'});
        EXPECT_EQ(held.Fault, FileFault::Held);
        EXPECT_EQ(held.Code(), ErrorSharingViolation);
        // The wording is fixed for this fault; here the holder is in fact the test's own process.
        EXPECT_EQ(held.Cause(), "held by another process");
    }
    EXPECT_EQ(Read(target), "new");
    ASSERT_TRUE(SystemFiles().SetReadOnly(target, true).Ok());
    EXPECT_EQ(ReplaceFile(target, std::vector<std::uint8_t>{'x'}).Fault, FileFault::ReadOnly);
    // Cleared so that the group below can replace the target.
    ASSERT_TRUE(SystemFiles().SetReadOnly(target, false).Ok());
    EXPECT_EQ(Read(target), "new");
    // One name in the folder means that the successful replacement and both refused ones removed
    // their temporaries.
    EXPECT_EQ(Names(), std::vector<std::string>{"export \xC3\xA9.MAT"});

    // A group: every file or, where refused, the old content.
    AtomicGroup group;
    // Stage fills these with the position of each file's status in the vector that Commit returns.
    std::size_t a = 0, b = 0;
    const std::string other = In("other.MAT");
    ASSERT_TRUE(group.Stage(target, std::vector<std::uint8_t>{'1'}, a).Ok());
    ASSERT_TRUE(group.Stage(other, std::vector<std::uint8_t>{'2'}, b).Ok());
    const std::vector<FileStatus> results = group.Commit();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[a].Ok() && results[b].Ok());
    EXPECT_EQ(Read(target), "1");
    EXPECT_EQ(Read(other), "2");
}

// The leftovers of a killed run go with the next save into their folder;
// a temporary that a living writer holds stays.
TEST_F(Win32Files, LeftoverTemporariesAreSweptUnlessHeld) {
    // The first two names have sixteen hex digits between prefix and extension. The third has only
    // four, so it counts as somebody else's file and must survive.
    const std::string leftover = In(".~qtx0123456789abcdef.tmp");
    const std::string living = In(".~qtxfedcba9876543210.tmp");
    const std::string lookalike = In(".~qtx0123.tmp");
    Write(leftover, "half");
    Write(living, "busy");
    Write(lookalike, "mine");
    {
        const File writer(SystemFiles(), SystemFiles().Open(living, AccessReadWrite));
        // The count is 1 because only the leftover goes: the living file is held open for writing
        // and the lookalike does not match.
        EXPECT_EQ(RemoveLeftoverTemporaries(Utf8(Folder_)), 1u);
    }
    EXPECT_FALSE(SystemFiles().Exists(leftover));
    EXPECT_TRUE(SystemFiles().Exists(living));
    EXPECT_TRUE(SystemFiles().Exists(lookalike));
}

// Lent temporaries: a writer that still holds its file at the commit has not
// finished it, and the target stays as it was.
TEST_F(Win32Files, LentTemporaryStillOpenIsNotCommitted) {
    const std::string target = In("lent.MAT");
    Write(target, "old");
    AtomicGroup group;
    std::string temp;
    std::size_t ticket = 0;
    // Lend hands out the path of a temporary for the caller to write itself, and the ticket that
    // finds its status after the commit.
    ASSERT_TRUE(group.Lend(target, temp, ticket).Ok());
    Write(temp, "new");
    // Write has already closed the file, so it is opened again to play the unfinished writer.
    // Being declared after the group, this handle is also released before the group is destroyed.
    const File writer(SystemFiles(), SystemFiles().Open(temp, AccessReadWrite));
    const std::vector<FileStatus> results = group.Commit();
    EXPECT_EQ(results.at(ticket).Fault, FileFault::Held);
    EXPECT_EQ(Read(target), "old");
}

TEST(Win32Names, FoldersAndExtensionsWithDrivesAndBackslashes) {
    struct Case {
        const char *path, *parent, *mat;
    } const cases[] = {
        {"C:\\data\\run.qtd", "C:\\data", "C:\\data\\run.MAT"},
        {"C:\\run.qtd", "C:\\", "C:\\run.MAT"},
        {"C:run.qtd", "C:", "C:run.MAT"},
        {"run.qtd", ".", "run.MAT"},
        {"D:/mixed\\sub/run.QTX", "D:/mixed\\sub", "D:/mixed\\sub/run.MAT"},
        {"C:\\with.dot\\run", "C:\\with.dot", "C:\\with.dot\\run.MAT"},
        {"\\\\server\\share\\run.qtd", "\\\\server\\share", "\\\\server\\share\\run.MAT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ParentFolder(c.path), c.parent);
        EXPECT_EQ(ChangeFileExt(c.path, ".MAT"), c.mat);
    }
}

TEST(Win32Errors, SystemCodesAndTextsTravelThroughTheStatus) {
    struct Case {
        int errnoValue;
        std::uint32_t code;
    } const cases[] = {{ENOENT, ErrorFileNotFound},
                       {EACCES, ErrorAccessDenied},
                       {ENOSPC, ErrorDiskFull},
                       {EROFS, ErrorWriteProtect},
                       {ENAMETOOLONG, ErrorFilenameTooLong}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // Starts from errno, as C library calls report it, and expects the matching Windows code
        // with that code's text.
        const FileStatus s = FileStatus::FromErrno(c.errnoValue);
        EXPECT_EQ(s.Code(), c.code);
        EXPECT_EQ(s.Cause(), SysErrorMessage(c.code));
        // The system's own words (they differ between Windows and wine), on one line.
        EXPECT_FALSE(s.Cause().empty());
        // System message texts usually end in a line break, which would split a one-line report.
        EXPECT_EQ(s.Cause().find_first_of("\r\n"), std::string::npos);
        // rfind with position 0 looks at the start only, so this rejects a cause that begins with
        // "System error" and no other.
        EXPECT_EQ(s.Cause().rfind("System error", 0), std::string::npos);
    }
}

}  // namespace
}  // namespace qtx::platform
