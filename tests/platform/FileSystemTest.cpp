/*
 * Checks the file layer that gives Windows error codes and Windows sharing rules on every system.
 * SystemFiles() opens, reads, writes, deletes and renames; each call returns its value together
 * with its own error code, and a File guard closes the handle at the end of its scope. Readers
 * share a file, while a writer or a create needs it alone, and this is tried within one process
 * and against a second one. Most tests start from the same ten-byte file in a folder of their own.
 * Scopes and Close calls decide when a hold ends, so their order matters throughout.
 */
#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::platform {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Ten bytes, a length that many tests below write out as 10. The first byte is 'r', which the
// reading tests look for.
const std::vector<std::uint8_t> Content = {'r', 'e', 'c', 'o', 'r', 'd', 'i', 'n', 'g', '!'};

// The ways the library opens a file; each must be exclusive against every
// other, except two read-only opens, which share the file.
enum class How { OpenRead, OpenReadWrite, Create };

// The one rule that the sharing tests take their expectation from: of the nine ordered pairs only
// read with read may share.
bool Shared(How a, How b) { return a == How::OpenRead && b == How::OpenRead; }

const char* Name(How h) {
    switch (h) {
        case How::OpenRead: return "OpenRead";
        case How::OpenReadWrite: return "OpenReadWrite";
        case How::Create: return "Create";
    }
    return "?";
}

// Gives the raw result, so the caller has to put Value into a File or close it. The tests pass the
// whole result on and can still report its Error.
OpenResult OpenAs(How how, const std::string& path) {
    switch (how) {
        case How::OpenRead: return SystemFiles().Open(path, AccessRead);
        case How::OpenReadWrite: return SystemFiles().Open(path, AccessReadWrite);
        case How::Create: return SystemFiles().Create(path);
    }
    // No enumerator gets here, as each case returns. An added How needs its own case here and in
    // Name.
    return {};
}

class FileSystemTest : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer uses it: members are initialized in the
    // order of their declaration. gtest builds a new fixture for each test, so no test sees the
    // file that another one changed.
    TempDir dir;
    std::string path = dir.File("data.QTD");
    void SetUp() override { WriteAll(path, Content); }
};

// ---- exclusive opens within this process -----------------------------------------

struct HoldCase {
    How first, second;
};

// FileSystemTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ExclusiveInProcess : public FileSystemTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(ExclusiveInProcess, SecondOpenFailsWithSharingViolationUntilTheFirstCloses) {
    const auto [first, second] = GetParam();
    {
        const OpenResult opened = OpenAs(first, path);
        File held(SystemFiles(), opened);
        ASSERT_TRUE(held.valid()) << opened.Error;
        if (first == How::Create) {
            // Create has just emptied the file, so the ten bytes are written back. The length and
            // content checks below then hold for all three ways of opening.
            ASSERT_EQ(SystemFiles().Write(held.get(), Content.data(), 10).Value, 10);
        }

        const OpenResult refused = OpenAs(second, path);
        // Takes over the second handle if there is one, so that it closes at the end of this
        // block. After a refusal it merely holds InvalidHandle.
        File alongside(SystemFiles(), refused);
        if (Shared(first, second)) {
            // Readers never keep each other out; a writer still waits for both.
            EXPECT_TRUE(refused.Ok()) << refused.Error;
            // Two read holds exist at this point, and the read that follows shows that the second
            // handle really works and was not just handed out.
            EXPECT_EQ(SystemFiles().Open(path, AccessReadWrite).Error, ErrorSharingViolation);
            char c = 0;
            EXPECT_EQ(SystemFiles().Read(alongside.get(), &c, 1).Value, 1);
            EXPECT_EQ(c, 'r');
        } else {
            EXPECT_EQ(refused.Value, InvalidHandle);
            EXPECT_EQ(refused.Error, ErrorSharingViolation);
        }
        // A refused create must not have emptied the file that the first open holds.
        EXPECT_EQ(SystemFiles().Seek(held.get(), 0, SeekOrigin::End).Value, 10);
    }
    // Has to come before the reopening below, because a second open of kind Create empties the
    // file.
    EXPECT_EQ(ReadAll(path), Content);
    const OpenResult reopened = OpenAs(second, path);
    File again(SystemFiles(), reopened);
    EXPECT_TRUE(again.valid()) << reopened.Error;
    EXPECT_EQ(reopened.Error, ErrorSuccess);
}

std::vector<HoldCase> AllPairs() {
    std::vector<HoldCase> cases;
    // Gives all nine ordered pairs. Order counts, since a reader after a writer and a writer after
    // a reader are different cases.
    for (How a : {How::OpenRead, How::OpenReadWrite, How::Create})
        for (How b : {How::OpenRead, How::OpenReadWrite, How::Create}) cases.push_back({a, b});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(AllPairs, ExclusiveInProcess, ::testing::ValuesIn(AllPairs()), [](const auto& info) {
    // gtest wants unique test names made of letters, digits and underscores; a pair becomes, for
    // example, "OpenRead_then_Create".
    return std::string(Name(info.param.first)) + "_then_" + Name(info.param.second);
});

// ---- exclusive opens against another process -------------------------------------

struct CrossCase {
    How child;
    How parent;
};

class ExclusiveAcrossProcesses : public FileSystemTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(ExclusiveAcrossProcesses, OpenFailsWhileAnotherProcessHoldsTheFile) {
    const auto [child, parent] = GetParam();
    // The function does the open for the other process and gives back the handle, by which the
    // holder knows whether it got the file. The capture is written child = child because a
    // structured binding cannot be captured by name before C++20.
    test::HeldByOtherProcess holder(path, [child = child](const std::string& p) { return OpenAs(child, p).Value; });
    ASSERT_TRUE(holder.Held());

    const OpenResult refused = OpenAs(parent, path);
    File alongside(SystemFiles(), refused);
    if (Shared(child, parent)) {
        EXPECT_TRUE(refused.Ok()) << refused.Error;
        // The file now has a reader in each process, and a create must be refused without emptying
        // it.
        EXPECT_EQ(SystemFiles().Create(path).Error, ErrorSharingViolation);
    } else {
        EXPECT_EQ(refused.Value, InvalidHandle);
        EXPECT_EQ(refused.Error, ErrorSharingViolation);
    }
    // Closed before the other process lets go, so that the last open of this test meets no hold
    // left over from this process.
    alongside.Close();

    holder.Release();
    // A child that opened with Create has emptied the file, so its old contents can only be
    // expected in the other cases.
    if (child != How::Create) {
        EXPECT_EQ(ReadAll(path), Content);
    }
    const OpenResult opened = OpenAs(parent, path);
    File h(SystemFiles(), opened);
    EXPECT_TRUE(h.valid()) << opened.Error;
}

// Each pair has a reader on at least one side. Writers against writers are tried in the suite
// within one process.
INSTANTIATE_TEST_SUITE_P(
    Pairs, ExclusiveAcrossProcesses,
    ::testing::Values(CrossCase{How::OpenRead, How::OpenRead}, CrossCase{How::OpenRead, How::OpenReadWrite},
                      CrossCase{How::OpenReadWrite, How::OpenRead}, CrossCase{How::OpenRead, How::Create},
                      CrossCase{How::Create, How::OpenRead}),
    [](const auto& info) {
        return std::string("child_") + Name(info.param.child) + "_parent_" + Name(info.param.parent);
    });

TEST_F(FileSystemTest, CreateOnAFileHeldByAnotherProcessKeepsItsContents) {
    test::HeldByOtherProcess holder(path, [](const std::string& p) { return OpenAs(How::OpenRead, p).Value; });
    ASSERT_TRUE(holder.Held());
    const OpenResult refused = SystemFiles().Create(path);
    EXPECT_EQ(refused.Value, InvalidHandle);
    EXPECT_EQ(refused.Error, ErrorSharingViolation);
    // The error code alone would not show this: the create has to get its hold before it empties
    // the file, or a refused call would already have destroyed the recording.
    EXPECT_EQ(ReadAll(path), Content);
}

TEST_F(FileSystemTest, DeleteAndReplaceRefuseAFileHeldByAnotherProcess) {
    const std::string other = dir.File("other.QTD");
    WriteAll(other, {1, 2, 3});
    test::HeldByOtherProcess holder(path, [](const std::string& p) { return OpenAs(How::OpenRead, p).Value; });
    ASSERT_TRUE(holder.Held());

    EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorSharingViolation);
    // Here the target is held and the source is free. The refusal must leave both files in place,
    // as the next two checks show.
    EXPECT_EQ(SystemFiles().Rename(other, path).Error, ErrorSharingViolation);
    EXPECT_EQ(ReadAll(path), Content);
    EXPECT_TRUE(SystemFiles().Exists(other));
}

TEST_F(FileSystemTest, AnotherProcessIsRefusedWhileThisOneHoldsTheFile) {
    // The lock belongs to the open, so a child process that opens the file
    // itself is refused like any other process: a writer while this one
    // reads, a reader while this one writes.
    {
        File held(SystemFiles(), SystemFiles().Open(path, AccessRead));
        ASSERT_TRUE(held.valid());
        // Held() is false when the open in the other process was refused, which is the expected
        // outcome here.
        test::HeldByOtherProcess writer(path, [](const std::string& p) { return OpenAs(How::OpenReadWrite, p).Value; });
        EXPECT_FALSE(writer.Held());
    }
    // The block above has to end first: its read hold would refuse this open too, although it
    // belongs to the same process.
    File held(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
    ASSERT_TRUE(held.valid());
    test::HeldByOtherProcess reader(path, [](const std::string& p) { return OpenAs(How::OpenRead, p).Value; });
    EXPECT_FALSE(reader.Held());
}

// A hold given up and taken again is the hold of the open: shared for a
// reader, alone for a writer.
TEST_F(FileSystemTest, AHoldTakenAgainIsTheHoldOfItsOpen) {
    // Hold with false gives up the hold but keeps the handle open, and with true it tries to take
    // it again. HoldReader does the same for a reader. Both readers start with a hold of their
    // own.
    File a(SystemFiles(), SystemFiles().Open(path, AccessRead));
    File b(SystemFiles(), SystemFiles().Open(path, AccessRead));
    ASSERT_TRUE(a.valid() && b.valid());
    ASSERT_TRUE(SystemFiles().Hold(a.get(), false));
    EXPECT_TRUE(SystemFiles().Hold(a.get(), true));  // beside the other reader
    EXPECT_EQ(SystemFiles().Open(path, AccessReadWrite).Error, ErrorSharingViolation);
    // The same by the reader's own hold.
    ASSERT_TRUE(SystemFiles().HoldReader(a.get(), false));
    ASSERT_TRUE(SystemFiles().Hold(b.get(), false));
    // With both readers' holds given up, a writer gets in. The temporary File closes at the end of
    // the statement, so the next line can take the reader's hold again.
    EXPECT_TRUE(File(SystemFiles(), SystemFiles().Open(path, AccessReadWrite)).valid());
    EXPECT_TRUE(SystemFiles().HoldReader(a.get(), true));
    // Only the first reader has a hold at this point, and that one is enough to refuse the writer.
    EXPECT_EQ(SystemFiles().Open(path, AccessReadWrite).Error, ErrorSharingViolation);
    ASSERT_TRUE(SystemFiles().HoldReader(a.get(), false));
    {
        File writer(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
        ASSERT_TRUE(writer.valid());
        // Taking a hold again can fail, as another open may have taken the file meanwhile. The
        // handle stays usable and may try again later.
        EXPECT_EQ(SystemFiles().Hold(a.get(), true).Error, ErrorSharingViolation);
#ifndef _WIN32
        // Windows fixes a writer's sharing at its open (the library gives up
        // the holds of readers only).
        ASSERT_TRUE(SystemFiles().Hold(writer.get(), false));
        EXPECT_TRUE(SystemFiles().Hold(a.get(), true));
        // The roles are now reversed: the reader got in while the writer had let go, and the
        // writer needs the file alone.
        EXPECT_EQ(SystemFiles().Hold(writer.get(), true).Error, ErrorSharingViolation);
#endif
    }
    // Given up, a reader's hold keeps no writer out; taken again, it holds
    // the file it reads.
    ASSERT_TRUE(SystemFiles().Hold(a.get(), false));
    {
        File writer(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
        ASSERT_TRUE(writer.valid());
        // Changes the first byte from 'r' to 'R', a mark by which the reads below recognize this
        // very file.
        EXPECT_EQ(writer.Write("R", 1).Value, 1);
    }
    EXPECT_TRUE(SystemFiles().Hold(a.get(), true));
    std::vector<std::uint8_t> buf(10);
    // Nothing was read through this handle before, so it starts at offset 0 and sees the byte that
    // the other handle wrote.
    EXPECT_EQ(a.Read(buf.data(), 10).Value, 10);
    EXPECT_EQ(buf[0], 'R');
#ifndef _WIN32
    // Nor a replace of its name (Windows replaces no open file).
    ASSERT_TRUE(SystemFiles().Hold(a.get(), false));
    // This hold was already given up further above. Giving it up once more still succeeds.
    ASSERT_TRUE(SystemFiles().Hold(b.get(), false));
    const std::string other = dir.File("other.QTD");
    WriteAll(other, {1, 2, 3});
    ASSERT_TRUE(SystemFiles().Rename(other, path));
    // The handle still belongs to the replaced file, not to the new one under that name. The hold
    // is therefore free to take, and the read gives 'R' again and not the byte 1 of the other
    // file.
    EXPECT_TRUE(SystemFiles().Hold(a.get(), true));
    EXPECT_EQ(a.Seek(0, SeekOrigin::Begin).Value, 0);
    EXPECT_EQ(a.Read(buf.data(), 10).Value, 10);
    EXPECT_EQ(buf[0], 'R');
#endif
}

// ---- error codes -----------------------------------------------------------------

struct ErrorCase {
    // One row of the table of failing opens; name becomes the last part of the test's name.
    const char* name;
    // A function and not a path, because the rows are built before any test runs and its temporary
    // folder exists. An empty result makes the test skip the row.
    std::function<std::string(const TempDir&)> prepare;  // gives the path to open
    How how;
    std::uint32_t code;
};

std::string MissingFile(const TempDir& d) { return d.File("missing.QTD"); }
std::string MissingFolder(const TempDir& d) { return d.File("no-such-folder/file.QTD"); }
// The path leads through a regular file as if it were a folder. That counts as a missing path, not
// as a missing file or a denied access.
std::string FileAsFolder(const TempDir& d) {
    WriteAll(d.File("plain"), Content);
    return d.File("plain/file.QTD");
}
std::string ReadOnlyFile(const TempDir& d) {
    const std::string p = d.File("readonly.QTD");
    WriteAll(p, Content);
    // Throws if the file cannot be made read-only, since the open that follows would then test
    // something else.
    if (!SystemFiles().SetReadOnly(p, true)) throw std::runtime_error("chmod");
    return p;
}
// The folder carries a file's extension, so only its kind can be the reason for the refusal.
std::string Folder(const TempDir& d) {
    std::filesystem::create_directory(d.Path() / "sub.QTD");
    return d.File("sub.QTD");
}
// A pipe with no writer: opening it must neither wait nor succeed.  (Windows
// keeps its pipes out of the folders: none to make; empty then.)
std::string Fifo(const TempDir& d) {
#ifdef _WIN32
    (void)d;
    return {};
#else
    const std::string p = d.File("pipe.QTD");
    if (::mkfifo(p.c_str(), 0666) != 0) throw std::runtime_error("mkfifo");
    return p;
#endif
}

// Not built on FileSystemTest: each row prepares its own folder, and some need the file to be
// missing.
class OpenErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(OpenErrors, GiveTheWindowsCode) {
    const ErrorCase& c = GetParam();
    TempDir d;
    const std::string p = c.prepare(d);
    if (p.empty()) GTEST_SKIP() << "no such file on this system";
    const OpenResult opened = OpenAs(c.how, p);
    EXPECT_EQ(opened.Value, InvalidHandle);
    // Closing InvalidHandle does nothing. Should an open succeed unexpectedly, this frees the file
    // before the checks below read it.
    SystemFiles().Close(opened.Value);
    EXPECT_EQ(opened.Error, c.code);
    // A failed create never leaves a file behind, nor changes the one that is there.
    if (c.code == ErrorAccessDenied && SystemFiles().Exists(p)) {
        // Exists is true for regular files only, so among the denied rows this compares the
        // read-only file and passes over folders and pipes.
        EXPECT_EQ(ReadAll(p), Content);
    }
    if (c.code == ErrorFileNotFound) {
        EXPECT_FALSE(SystemFiles().Exists(p));
    }
}

// The system may report one reason where two codes are wanted: a missing last name gives
// ErrorFileNotFound, a missing folder before it ErrorPathNotFound. A missing file has no row for
// Create, because Create makes it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenErrors,
    ::testing::Values(ErrorCase{"MissingFileRead", MissingFile, How::OpenRead, ErrorFileNotFound},
                      ErrorCase{"MissingFileReadWrite", MissingFile, How::OpenReadWrite, ErrorFileNotFound},
                      ErrorCase{"MissingFolderRead", MissingFolder, How::OpenRead, ErrorPathNotFound},
                      ErrorCase{"MissingFolderReadWrite", MissingFolder, How::OpenReadWrite, ErrorPathNotFound},
                      ErrorCase{"MissingFolderCreate", MissingFolder, How::Create, ErrorPathNotFound},
                      ErrorCase{"FileAsFolderRead", FileAsFolder, How::OpenRead, ErrorPathNotFound},
                      ErrorCase{"FileAsFolderCreate", FileAsFolder, How::Create, ErrorPathNotFound},
                      ErrorCase{"ReadOnlyFileReadWrite", ReadOnlyFile, How::OpenReadWrite, ErrorAccessDenied},
                      ErrorCase{"ReadOnlyFileCreate", ReadOnlyFile, How::Create, ErrorAccessDenied},
                      ErrorCase{"FolderRead", Folder, How::OpenRead, ErrorAccessDenied},
                      ErrorCase{"FolderReadWrite", Folder, How::OpenReadWrite, ErrorAccessDenied},
                      ErrorCase{"FolderCreate", Folder, How::Create, ErrorAccessDenied},
                      ErrorCase{"FifoRead", Fifo, How::OpenRead, ErrorAccessDenied},
                      ErrorCase{"FifoReadWrite", Fifo, How::OpenReadWrite, ErrorAccessDenied},
                      ErrorCase{"FifoCreate", Fifo, How::Create, ErrorAccessDenied}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemTest, ReadOnlyFileOpensForReading) {
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, true));
    EXPECT_TRUE(SystemFiles().IsReadOnly(path));
    const OpenResult opened = SystemFiles().Open(path, AccessRead);
    File h(SystemFiles(), opened);
    ASSERT_TRUE(h.valid()) << opened.Error;
    std::vector<std::uint8_t> buf(10);
    EXPECT_EQ(SystemFiles().Read(h.get(), buf.data(), 10).Value, 10);
    EXPECT_EQ(buf, Content);
    // Writing through a read-only handle is refused as on Windows.
    const CountResult written = SystemFiles().Write(h.get(), buf.data(), 1);
    // A count of 0 would be a valid result, so failure is told by -1 and the code says why.
    EXPECT_EQ(written.Value, -1);
    EXPECT_EQ(written.Error, ErrorAccessDenied);

    // The read hold would refuse the open for writing at the end of this test, so it is given up
    // first.
    h.Close();
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, false));
    EXPECT_FALSE(SystemFiles().IsReadOnly(path));
    File rw(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
    EXPECT_TRUE(rw.valid());
}

TEST_F(FileSystemTest, AnyOtherAccessValueOpensForReadingAndWriting) {
    File h(SystemFiles(), SystemFiles().Open(path, 7));
    ASSERT_TRUE(h.valid());
    // Only a handle opened for writing accepts this; the read-only one in the test before gets
    // ErrorAccessDenied.
    EXPECT_EQ(SystemFiles().Write(h.get(), "X", 1).Value, 1);
    h.Close();
    EXPECT_EQ(ReadAll(path)[0], 'X');
}

TEST_F(FileSystemTest, ExistenceIsForRegularFilesOnly) {
    EXPECT_TRUE(SystemFiles().Exists(path));
    EXPECT_FALSE(SystemFiles().Exists(dir.Path().string()));
    EXPECT_FALSE(SystemFiles().Exists(dir.File("missing")));
    EXPECT_FALSE(SystemFiles().Exists(""));
    // A missing file counts as not read-only; the question has no failure result of its own.
    EXPECT_FALSE(SystemFiles().IsReadOnly(dir.File("missing")));
}

TEST(SysErrorMessage, NamedCodesGiveReadableTexts) {
    const std::uint32_t codes[] = {
        ErrorSuccess,          ErrorFileNotFound,    ErrorPathNotFound, ErrorTooManyOpenFiles, ErrorAccessDenied,
        ErrorInvalidHandle,    ErrorNotEnoughMemory, ErrorWriteProtect, ErrorSharingViolation, ErrorFileExists,
        ErrorInvalidParameter, ErrorDiskFull,        ErrorNegativeSeek, ErrorFilenameTooLong,  ErrorIoDevice};
    // A number without a name of its own; outside Windows its text must at least contain that
    // number.
    const std::string generic = SysErrorMessage(999999);
    for (std::uint32_t code : codes) {
        SCOPED_TRACE(code);
        const std::string text = SysErrorMessage(code);
#ifdef _WIN32
        // The system's own words, as short as its version makes them.
        ASSERT_FALSE(text.empty());
#else
        ASSERT_GE(text.size(), 10u);
#endif
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(text[0])));
        // Printable characters only, which also rules out line breaks at the end. The cast is
        // needed because isprint and isupper are undefined for negative char values.
        for (char ch : text) EXPECT_TRUE(std::isprint(static_cast<unsigned char>(ch))) << text;
        EXPECT_EQ(text.find("System error"), std::string::npos) << text;
    }
#ifndef _WIN32
    EXPECT_NE(SysErrorMessage(ErrorSharingViolation).find("being used by another process"), std::string::npos);
    EXPECT_NE(SysErrorMessage(ErrorAccessDenied).find("denied"), std::string::npos);
    EXPECT_NE(generic.find("999999"), std::string::npos);
#endif
}

// A failure to open says why in the operating system's own words, from the
// number the system gave with that very failure.
TEST_F(FileSystemTest, OpenFailuresSayWhyInTheSystemsWords) {
    struct Case {
        std::string Path;
        std::uint32_t Error;
        std::string Text;
        // Zero where the system reported no error of its own, as when the library itself refuses a
        // pipe or a held file.
        int Number;  // the system's, when the text is its own (POSIX; Windows gives none)
    };
    std::filesystem::create_directory(dir.Path() / "folder.QTD");
#ifdef _WIN32
    // Windows has its own words for the same failures.
    const Case cases[] = {
        {dir.File("missing.QTD"), ErrorFileNotFound, SysErrorMessage(ErrorFileNotFound), 0},
        {dir.File("nowhere/missing.QTD"), ErrorPathNotFound, SysErrorMessage(ErrorPathNotFound), 0},
        {dir.File("folder.QTD"), ErrorAccessDenied, SysErrorMessage(ErrorAccessDenied), 0},
        {path, ErrorSharingViolation, "held by another process", 0},
    };
#else
    ASSERT_EQ(::mkfifo(dir.File("pipe.QTD").c_str(), 0600), 0);
    // A link that points to itself, so that following it never arrives at a file and the system
    // gives ELOOP.
    std::filesystem::create_symlink("loop.QTD", dir.Path() / "loop.QTD");
    // Code and number do not map one to one: ENOENT stands behind both ErrorFileNotFound and
    // ErrorPathNotFound, and ErrorAccessDenied covers a folder, a pipe and a device, which only
    // the text tells apart.
    const Case cases[] = {
        {dir.File("missing.QTD"), ErrorFileNotFound, "No such file or directory", ENOENT},
        {dir.File("nowhere/missing.QTD"), ErrorPathNotFound, "No such file or directory", ENOENT},
        {dir.File("folder.QTD"), ErrorAccessDenied, "Is a directory", EISDIR},
        {dir.File("pipe.QTD"), ErrorAccessDenied, "not a regular file", 0},
        {"/dev/zero", ErrorAccessDenied, "not a regular file", 0},
        {dir.File("loop.QTD"), ErrorIoDevice, "Too many levels of symbolic links", ELOOP},
        {path, ErrorSharingViolation, "held by another process", 0},
    };
#endif
    // Needed by the last row alone, where path must be held by a writer for a read-only open to
    // fail. It stays held through the whole loop.
    test::HeldByOtherProcess writer(path, [](const std::string& p) { return OpenAs(How::OpenReadWrite, p).Value; });
    ASSERT_TRUE(writer.Held());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Path);
        const OpenResult r = SystemFiles().Open(c.Path, AccessRead);
        EXPECT_EQ(r.Value, InvalidHandle);
        EXPECT_EQ(r.Error, c.Error);
        EXPECT_EQ(FailureText(r), c.Text);
        EXPECT_FALSE(c.Text.empty());
#ifndef _WIN32
        EXPECT_EQ(FailureNumber(r.Error, r.Errno), c.Number);
#endif
    }
    // A default result means no failure and so has no text.
    EXPECT_EQ(FailureText(OpenResult{}), "");
    // Without a number from the system, the code's own text.
    EXPECT_EQ(FailureText(ErrorDiskFull, 0), SysErrorMessage(ErrorDiskFull));
}

TEST_F(FileSystemTest, AFailuresCodeStaysWithItsResult) {
    // Calls in between, in this thread and in another, succeed or fail with
    // codes of their own and leave the first result as it was.
    File held(SystemFiles(), SystemFiles().Open(path, AccessRead));
    // Refused because held is still open. Its code is looked at only at the end, after an open
    // that succeeds here and one that fails in another thread.
    const OpenResult refused = SystemFiles().Open(path, AccessReadWrite);
    held.Close();
    File later(SystemFiles(), SystemFiles().Open(path, AccessRead));
    std::uint32_t other = 0;
    // The join comes before other is read, so the two threads never touch it at the same time.
    std::thread([&] { other = SystemFiles().Open(dir.File("missing"), AccessRead).Error; }).join();
    EXPECT_TRUE(later.valid());
    EXPECT_EQ(other, ErrorFileNotFound);
    EXPECT_EQ(refused.Error, ErrorSharingViolation);
    EXPECT_FALSE(refused.Ok());
}

// ---- reading, writing, seeking -------------------------------------------------------

TEST_F(FileSystemTest, ReadWriteAndSeekFromEveryOrigin) {
    File h(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
    ASSERT_TRUE(h.valid());
    // The fill value does not occur in the file, so a read that reports bytes without delivering
    // them cannot pass on the first one.
    std::vector<std::uint8_t> buf(16, 0xEE);

    struct Step {
        std::int64_t offset;
        SeekOrigin origin;
        std::int64_t position;   // expected result of the seek
        std::int32_t want, got;  // bytes asked for and read
        std::uint8_t first;      // first byte read (when got > 0)
    };
    // Each row goes on from where the one before stopped. The first read ends at 4, so 2 from the
    // current position gives 6, where 'i' stands; its two bytes lead to 8. Three before the end is
    // 7, where 16 bytes are asked for and 3 are left. The last two rows show that a seek to 25 is
    // allowed, reads nothing and leaves the length at 10.
    const Step steps[] = {
        {0, SeekOrigin::Begin, 0, 4, 4, 'r'}, {2, SeekOrigin::Current, 6, 2, 2, 'i'},
        {-3, SeekOrigin::End, 7, 16, 3, 'n'}, {0, SeekOrigin::Current, 10, 4, 0, 0},
        {-10, SeekOrigin::End, 0, 1, 1, 'r'}, {-1, SeekOrigin::Current, 0, 10, 10, 'r'},
        {25, SeekOrigin::Begin, 25, 4, 0, 0}, {0, SeekOrigin::End, 10, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.position);
        EXPECT_EQ(SystemFiles().Seek(h.get(), s.offset, s.origin).Value, s.position);
        EXPECT_EQ(SystemFiles().Read(h.get(), buf.data(), s.want).Value, s.got);
        if (s.got > 0) {
            EXPECT_EQ(buf[0], s.first);
        }
    }

    // Reads at an offset, from anywhere and in any order.
    const Step at[] = {{7, SeekOrigin::Begin, 7, 16, 3, 'n'},
                       {0, SeekOrigin::Begin, 0, 2, 2, 'r'},
                       {10, SeekOrigin::Begin, 10, 4, 0, 0},
                       {25, SeekOrigin::Begin, 25, 4, 0, 0}};
    for (const Step& s : at) {
        SCOPED_TRACE(s.position);
        // Only the offset is used here, not the origin or the position of the row. A read that
        // starts at or past the end gives 0 bytes, which is no failure.
        EXPECT_EQ(SystemFiles().ReadAt(h.get(), s.offset, buf.data(), s.want).Value, s.got);
        if (s.got > 0) {
            EXPECT_EQ(buf[0], s.first);
        }
    }

    // Writing after a seek past the end extends the file with zeros.
    ASSERT_EQ(SystemFiles().Seek(h.get(), 12, SeekOrigin::Begin).Value, 12);
    // The file had 10 bytes and the position is 12, so bytes 10 and 11 become zeros and the length
    // 14.
    EXPECT_EQ(SystemFiles().Write(h.get(), "AB", 2).Value, 2);
    EXPECT_EQ(SystemFiles().Seek(h.get(), 0, SeekOrigin::End).Value, 14);
    EXPECT_EQ(SystemFiles().Seek(h.get(), 1, SeekOrigin::Begin).Value, 1);
    EXPECT_EQ(SystemFiles().Write(h.get(), "E", 1).Value, 1);
    // A seek by 0 from the current position just tells where it is: one byte written at offset 1
    // leaves it at 2. A write inside the file replaces bytes and does not insert any.
    EXPECT_EQ(SystemFiles().Seek(h.get(), 0, SeekOrigin::Current).Value, 2);
    h.Close();
    const std::vector<std::uint8_t> expected = {'r', 'E', 'c', 'o', 'r', 'd', 'i', 'n', 'g', '!', 0, 0, 'A', 'B'};
    EXPECT_EQ(ReadAll(path), expected);
}

TEST_F(FileSystemTest, FailedCallsGiveMinusOneAndACode) {
    File h(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
    ASSERT_TRUE(h.valid());
    char buf[4];

    // The parameter is auto so that one check serves Seek as well as Read and Write; all it needs
    // is a Value and an Error.
    const auto expectFailure = [](const char* name, auto result, std::uint32_t error) {
        SCOPED_TRACE(name);
        EXPECT_EQ(result.Value, -1);
        EXPECT_EQ(result.Error, error);
    };
    expectFailure("seek before the start", SystemFiles().Seek(h.get(), -1, SeekOrigin::Begin), ErrorNegativeSeek);
    // Eleven before the end of a ten-byte file is position -1.
    expectFailure("seek before the start from the end", SystemFiles().Seek(h.get(), -11, SeekOrigin::End),
                  ErrorNegativeSeek);
    EXPECT_EQ(SystemFiles().Seek(h.get(), 0, SeekOrigin::Current).Value, 0);  // position unchanged
    expectFailure("negative read", SystemFiles().Read(h.get(), buf, -1), ErrorInvalidParameter);
    // A negative offset is reported as ErrorNegativeSeek even for a read, and a negative count as
    // ErrorInvalidParameter.
    expectFailure("read before the start", SystemFiles().ReadAt(h.get(), -1, buf, 4), ErrorNegativeSeek);
    expectFailure("negative read at an offset", SystemFiles().ReadAt(h.get(), 0, buf, -1), ErrorInvalidParameter);
    expectFailure("read at an offset of no handle", SystemFiles().ReadAt(InvalidHandle, 0, buf, 4), ErrorInvalidHandle);
    expectFailure("negative write", SystemFiles().Write(h.get(), buf, -1), ErrorInvalidParameter);
    expectFailure("read of no handle", SystemFiles().Read(InvalidHandle, buf, 4), ErrorInvalidHandle);
    expectFailure("write of no handle", SystemFiles().Write(InvalidHandle, buf, 4), ErrorInvalidHandle);
    expectFailure("seek of no handle", SystemFiles().Seek(InvalidHandle, 0, SeekOrigin::Begin), ErrorInvalidHandle);
}

TEST_F(FileSystemTest, CreateReplacesAnUnheldFileWithAnEmptyOne) {
    File h(SystemFiles(), SystemFiles().Create(path));
    ASSERT_TRUE(h.valid());
    // Seeking to the end gives the length, so 0 means that Create has emptied the old file
    // already, before anything is written.
    EXPECT_EQ(SystemFiles().Seek(h.get(), 0, SeekOrigin::End).Value, 0);
    h.Close();
    EXPECT_TRUE(ReadAll(path).empty());

    const std::string fresh = dir.File("fresh.QTX");
    const OpenResult created = SystemFiles().Create(fresh);
    File n(SystemFiles(), created);
    ASSERT_TRUE(n.valid());
    // Creating a file that was not there is a plain success and leaves no code behind.
    EXPECT_EQ(created.Error, ErrorSuccess);
    EXPECT_EQ(SystemFiles().Write(n.get(), Content.data(), 10).Value, 10);
    // Created files are opened for reading as well.
    EXPECT_EQ(SystemFiles().Seek(n.get(), 0, SeekOrigin::Begin).Value, 0);
    char c = 0;
    EXPECT_EQ(SystemFiles().Read(n.get(), &c, 1).Value, 1);
    EXPECT_EQ(c, 'r');
}

TEST_F(FileSystemTest, GuardClosesWhenAnExceptionPasses) {
    try {
        File h(SystemFiles(), SystemFiles().Open(path, AccessReadWrite));
        ASSERT_TRUE(h.valid());
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    // A writer needs the file alone, so this open succeeds only if the guard closed its handle
    // while the exception passed through.
    const OpenResult reopened = SystemFiles().Open(path, AccessReadWrite);
    File again(SystemFiles(), reopened);
    EXPECT_TRUE(again.valid()) << reopened.Error;
}

TEST_F(FileSystemTest, GuardReleaseAndReset) {
    FileHandle raw = InvalidHandle;
    {
        File h(SystemFiles(), SystemFiles().Open(path, AccessRead));
        // The guard gives the handle away and no longer closes it; from here on the test must do
        // so.
        raw = h.release();
        EXPECT_FALSE(h.valid());
    }
    // Released: still held after the guard is gone.
    const OpenResult refused = SystemFiles().Open(path, AccessReadWrite);
    EXPECT_EQ(refused.Value, InvalidHandle);
    EXPECT_EQ(refused.Error, ErrorSharingViolation);
    // A File can also be made from a bare handle and then owns it, so the Close below ends the
    // hold.
    File owner(SystemFiles(), raw);
    owner.Close();
    File again(SystemFiles(), SystemFiles().Open(path, AccessRead));
    EXPECT_TRUE(again.valid());
    SystemFiles().Close(InvalidHandle);  // harmless
}

// ---- delete and rename ------------------------------------------------------------

TEST_F(FileSystemTest, DeleteRefusesReadOnlyHeldAndMissingFiles) {
    {
        File held(SystemFiles(), SystemFiles().Open(path, AccessRead));
        // A file held by this very process is refused as well, just as when another process holds
        // it.
        EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorSharingViolation);
    }
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, true));
    // Read-only protects the file from deletion on every system, although POSIX itself looks only
    // at the folder's permissions for that.
    EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorAccessDenied);
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, false));

    EXPECT_TRUE(SystemFiles().Delete(path));
    EXPECT_FALSE(SystemFiles().Exists(path));
    // Deleting what is already gone is a failure, again with separate codes for a missing file and
    // a missing folder.
    EXPECT_EQ(SystemFiles().Delete(path).Error, ErrorFileNotFound);
    EXPECT_EQ(SystemFiles().Delete(dir.File("nowhere/x.QTD")).Error, ErrorPathNotFound);
}

TEST_F(FileSystemTest, RenameReplacesOnlyAFreeWritableTarget) {
    const std::string source = dir.File("new.tmp");
    WriteAll(source, {1, 2, 3});

    {
        File held(SystemFiles(), SystemFiles().Open(path, AccessRead));
        // A held target and, in the next block, a held source are refused alike. Each block closes
        // its reader, so the next attempt meets one obstacle only.
        EXPECT_EQ(SystemFiles().Rename(source, path).Error, ErrorSharingViolation);
    }
    {
        File held(SystemFiles(), SystemFiles().Open(source, AccessRead));
        EXPECT_EQ(SystemFiles().Rename(source, path).Error, ErrorSharingViolation);
    }
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, true));
    EXPECT_EQ(SystemFiles().Rename(source, path).Error, ErrorAccessDenied);
    ASSERT_TRUE(SystemFiles().SetReadOnly(path, false));
    // After three refusals the target still has its old bytes, so none of them removed it before
    // failing.
    EXPECT_EQ(ReadAll(path), Content);

    EXPECT_TRUE(SystemFiles().Rename(source, path));
    EXPECT_FALSE(SystemFiles().Exists(source));
    EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(SystemFiles().Rename(path, path));  // onto itself: nothing to do
    // The source moved away with the successful rename, so a second attempt finds nothing to move,
    // although the target is there.
    EXPECT_EQ(SystemFiles().Rename(source, path).Error, ErrorFileNotFound);
}

}  // namespace
}  // namespace qtx::platform
