// Replacing files as a whole: content, refusals, kept permissions, temporary
// names and the cleaning of leftovers, groups.
#include "platform/AtomicFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/AtomicFileParts.h"
#include "platform/FileSystem.h"
#include "platform/MemoryFileSystem.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::platform {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// The lengths differ on purpose of the check: writing "new" over these 11 bytes in place would
// leave "new content", which equals neither array.
const ByteVec OldBytes = {'o', 'l', 'd', ' ', 'c', 'o', 'n', 't', 'e', 'n', 't'};
const ByteVec NewBytes = {'n', 'e', 'w'};

// Names in a folder, so that a test sees every temporary left behind.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order. Expected lists in the tests must therefore be given
    // sorted as well.
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
// Uses lstat, so a link is judged by itself. The mask keeps the set-id and sticky bits along with
// the nine permission bits; a failed call gives 0, which equals none of the modes tested.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
#endif

class AtomicFileTest : public ::testing::Test {
protected:
    // Must stay declared before target, whose initialiser calls dir.File: members are initialised
    // in the order of declaration.
    test::TempDir dir;
    std::string target = dir.File("out.MAT");
};

TEST_F(AtomicFileTest, ReplacesWholeContentAndLeavesNoTemporary) {
    test::WriteAll(target, ByteVec(5000, 0xAA));  // longer than the new content
    ASSERT_TRUE(ReplaceFile(target, NewBytes).Ok());
    EXPECT_EQ(test::ReadAll(target), NewBytes);
    // No file of this name exists yet, so the same call must also create one, here with no
    // content.
    ASSERT_TRUE(ReplaceFile(dir.File("fresh.MAT"), {}).Ok());
    EXPECT_TRUE(test::ReadAll(dir.File("fresh.MAT")).empty());
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"fresh.MAT", "out.MAT"}));
}

// Each refusal keeps the target's content and leaves no temporary behind.
struct RefusalCase {
    const char* What;
    std::function<void(const std::string& target)> Prepare;
    FileFault Fault;
    // Zero in the rows whose fault is found by a check of the target's kind or mode; only the
    // System rows carry a number.
    int Errno;
    // The rows all expect access denied here, so the fault and the cause are what tell them apart.
    std::uint32_t Code;
    const char* Cause;  // null: the system's words for Code
};

class Refusal : public AtomicFileTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusal, KeepsTheTargetAndGivesTheCause) {
    const RefusalCase& c = GetParam();
    c.Prepare(target);
    // Taken after Prepare, so the list already holds the target in whatever form the case gave it.
    const auto before = Names(dir.Path());
    // Only a regular file is read: opening a pipe for reading would wait for a writer that never
    // comes.
    const ByteVec content = fs::is_regular_file(target) ? test::ReadAll(target) : ByteVec{};

    // Content in memory, and a temporary lent to a writer that needs a name.
    const std::function<FileStatus()> doors[] = {
        [&] { return ReplaceFile(target, NewBytes); },
        [&] {
            AtomicGroup group;
            std::string temp;
            std::size_t ticket = 0;
            return group.Lend(target, temp, ticket);
        },
    };
    // Both ways in run against the same target, so the second also shows that the first refusal
    // changed nothing.
    for (const auto& door : doors) {
        const FileStatus s = door();
        EXPECT_EQ(s.Fault, c.Fault);
        EXPECT_EQ(s.Errno, c.Errno);
        EXPECT_EQ(s.Code(), c.Code);
        EXPECT_EQ(s.Cause(), c.Cause != nullptr ? std::string(c.Cause) : SysErrorMessage(c.Code));
        EXPECT_EQ(Names(dir.Path()), before);
        // symlink_status looks at the name itself, so a link is not followed and read here.
        if (fs::is_regular_file(fs::symlink_status(target))) {
            EXPECT_EQ(test::ReadAll(target), content);
        }
    }
}

const RefusalCase kRefusals[] = {
    {"ReadOnly",
     [](const std::string& t) {
         test::WriteAll(t, OldBytes);
         // Mode 0444 has no write bit for anyone, which is refused as read-only. A file with 0644
         // that belongs to another user gives EACCES instead, as a later test shows.
         fs::permissions(t, fs::perms(0444));
     },
     FileFault::ReadOnly, 0, ErrorAccessDenied, "read-only"},
#ifdef _WIN32
    {"Folder", [](const std::string& t) { fs::create_directory(t); }, FileFault::System, EISDIR, ErrorAccessDenied,
     nullptr},
#else
    {"Folder", [](const std::string& t) { fs::create_directory(t); }, FileFault::System, EISDIR, ErrorAccessDenied,
     "Is a directory"},
    {"Pipe", [](const std::string& t) { ::mkfifo(t.c_str(), 0666); }, FileFault::NotRegular, 0, ErrorAccessDenied,
     "not a regular file"},
    {"LinkToDevice", [](const std::string& t) { fs::create_symlink("/dev/null", t); }, FileFault::NotRegular, 0,
     ErrorAccessDenied, "not a regular file"},
#endif
};

INSTANTIATE_TEST_SUITE_P(All, Refusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.What); });

TEST_F(AtomicFileTest, MissingFolderIsRefused) {
    const FileStatus s = ReplaceFile(dir.File("nowhere/out.MAT"), NewBytes);
#ifdef _WIN32
    EXPECT_EQ(s.Code(), ErrorPathNotFound);
#else
    EXPECT_EQ(s.Errno, ENOENT);
#endif
    // A save does not create the folders missing from its path.
    EXPECT_FALSE(fs::exists(dir.File("nowhere")));
}

TEST_F(AtomicFileTest, TargetHeldByAnotherProcessIsRefusedWith32) {
    test::WriteAll(target, OldBytes);
    test::HeldByOtherProcess holder(target);
    ASSERT_TRUE(holder.Held());
    const FileStatus s = ReplaceFile(target, NewBytes);
    EXPECT_EQ(s.Fault, FileFault::Held);
    EXPECT_EQ(s.Code(), ErrorSharingViolation);
    EXPECT_EQ(s.Cause(), "held by another process");
    // The holder lets go before the content is read back, so that the read does not meet the hold.
    holder.Release();
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
}

TEST_F(AtomicFileTest, NewFileKeepsTheOldPermissionBitsAndOwner) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows files have no permission bits nor owner ids to keep";
#else
    // The content arrives in a new file, which would otherwise have the mode it was created with.
    // Four different modes make sure that no single default can pass.
    for (const mode_t mode : {0600, 0640, 0664, 0755}) {
        test::WriteAll(target, OldBytes);
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(ReplaceFile(target, NewBytes).Ok());
        EXPECT_EQ(ModeOf(target), mode) << std::oct << mode;
    }
    // The skip comes after the loop, so an ordinary user still has the permission bits checked.
    if (::geteuid() != 0) GTEST_SKIP() << "owner change needs root";
    // Root creates the new file, so without an explicit change of owner it would belong to root
    // and the ids below would differ.
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    ASSERT_TRUE(ReplaceFile(target, OldBytes).Ok());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
#endif
}

// A folder that lets anyone rename, a MAT-file that only its owner may write:
// another user must not replace it.
TEST_F(AtomicFileTest, FileTheCallerCannotWriteIsNotReplaced) {
#ifdef _WIN32
    GTEST_SKIP() << "acting as another user takes a second account on Windows";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    // Everyone may create and rename in this folder, so a refusal can only come from the mode of
    // the file itself. With a closed folder the test would pass for the wrong reason.
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    test::WriteAll(target, OldBytes);
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
    // The ids are given up in a child process, because the test process needs root again to read
    // back and clean up. The child leaves by _exit, so it neither runs the destructor of dir nor
    // goes on with the other tests.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user id is no longer root, setgid would be refused. Exit
        // code 3 tells a failed change of ids from a wrong status, which gives 1.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const FileStatus s = ReplaceFile(target, NewBytes);
        ::_exit(s.Errno == EACCES && s.Cause() == "Permission denied" ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal has no exit code to look at, so this must hold before the next
    // line.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
#endif
}

TEST_F(AtomicFileTest, NameOf255BytesIsReplaced) {
    // 251 letters and ".MAT" make 255 bytes, the usual limit for one name. A temporary named by
    // adding to the target's name would be too long; the temporary form has 25 bytes whatever the
    // target is called.
    const std::string longName = std::string(251, 'n') + ".MAT";
    ASSERT_EQ(longName.size(), 255u);
    const std::string path = dir.File(longName);
    test::WriteAll(path, OldBytes);
    ASSERT_TRUE(ReplaceFile(path, NewBytes).Ok());
    EXPECT_EQ(test::ReadAll(path), NewBytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{longName});
}

TEST(TemporaryName, OnlyTheExactFormCounts) {
    // The form is ".~qtx", sixteen lower-case hexadecimal digits and ".tmp".
    EXPECT_TRUE(IsTemporaryName(".~qtx0123456789abcdef.tmp"));
    // Near misses: upper-case digits, fifteen digits, seventeen digits, text after the form, text
    // before it, a different form, a "g" among the digits, and the empty name. The sweep deletes
    // by this test, so accepting one of them could cost a user's file.
    for (const char* other : {".~qtx0123456789ABCDEF.tmp", ".~qtx0123456789abcde.tmp", ".~qtx0123456789abcdef0.tmp",
                              ".~qtx0123456789abcdef.tmp.keep", "x.~qtx0123456789abcdef.tmp", "out.MAT.~1234",
                              ".~qtx0123456789abcdeg.tmp", ""})
        EXPECT_FALSE(IsTemporaryName(other)) << other;
}

TEST_F(AtomicFileTest, LeftoversGoButHeldTemporariesAndOtherNamesStay) {
    // No two names differ only in case: Windows would take them for one.
    const std::vector<std::string> kept = {".~qtx89ABCDEF01234567.tmp", ".~qtx0123.tmp", "out.MAT.~1234",
                                           ".~qtxfedcba9876543210.tmp.keep", "notes.tmp"};
    for (const auto& name : kept) test::WriteAll(dir.File(name), OldBytes);
    test::WriteAll(dir.File(".~qtx0123456789abcdef.tmp"), OldBytes);
    test::WriteAll(dir.File(".~qtxaaaaaaaaaaaaaaaa.tmp"), {});
    const std::string live = dir.File(".~qtxbbbbbbbbbbbbbbbb.tmp");
    test::WriteAll(live, OldBytes);
    // The other process opens the file for reading only, through the same file layer. That is
    // enough to count as held, so a temporary in use survives the sweep.
    test::HeldByOtherProcess writer(live, [](const std::string& p) { return SystemFiles().Open(p, AccessRead).Value; });
    ASSERT_TRUE(writer.Held());

    // Two go, one with content and one empty. Both were written a moment ago, so being new does
    // not keep a leftover.
    EXPECT_EQ(RemoveLeftoverTemporaries(dir.Path().string()), 2u);
    std::vector<std::string> expected = kept;
    expected.push_back(".~qtxbbbbbbbbbbbbbbbb.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.Path()), expected);
}

TEST_F(AtomicFileTest, FirstSaveIntoAFolderRemovesItsLeftovers) {
    const fs::path sub = dir.Path() / "killed-run";
    fs::create_directory(sub);
    test::WriteAll((sub / ".~qtx00000000deadbeef.tmp").string(), OldBytes);
    // The new folder may have the identity of one removed earlier in this run.
    staging::ForgetSweptFolders();
    // An ordinary save sets off the sweep; the cleaning function is not called here. It happens
    // once per folder, which is why the memory of swept folders is cleared first.
    ASSERT_TRUE(ReplaceFile((sub / "a.MAT").string(), NewBytes).Ok());
    EXPECT_EQ(Names(sub), std::vector<std::string>{"a.MAT"});
}

TEST_F(AtomicFileTest, GroupCommitsInOrderAndLaterFileForOneTargetWins) {
    test::WriteAll(target, OldBytes);
    AtomicGroup group;
    // Starting from 9 shows that each call really sets its ticket, the 0 of the first included.
    std::size_t t0 = 9, t1 = 9, t2 = 9, t3 = 9;
    ASSERT_TRUE(group.Stage(target, ByteVec{1}, t0).Ok());
    ASSERT_TRUE(group.Stage(dir.File("b.MAT"), ByteVec{2}, t1).Ok());
    ASSERT_TRUE(group.Stage(target, ByteVec{3}, t2).Ok());
    ASSERT_TRUE(group.Stage(dir.File("c.MAT"), ByteVec{4}, t3).Ok());
    EXPECT_EQ((std::vector<std::size_t>{t0, t1, t2, t3}), (std::vector<std::size_t>{0, 1, 2, 3}));
    // Discarding lowers the pending count to 3 but keeps the slot: the commit still returns four
    // results, and the one at t3 is not Ok. Tickets given out earlier therefore remain valid
    // indexes.
    group.Discard(t3);
    EXPECT_EQ(group.Pending(), 3u);
    // Nothing is in place before the commit.
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_FALSE(fs::exists(dir.File("b.MAT")));

    const std::vector<FileStatus> results = group.Commit();
    ASSERT_EQ(results.size(), 4u);
    // The first file for target counts as a success too, although the third replaces it straight
    // away: {1} is put in place, then {3}.
    EXPECT_TRUE(results[0].Ok() && results[1].Ok() && results[2].Ok());
    EXPECT_FALSE(results[3].Ok());
    EXPECT_EQ(test::ReadAll(target), ByteVec{3});
    EXPECT_EQ(test::ReadAll(dir.File("b.MAT")), ByteVec{2});
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"b.MAT", "out.MAT"}));
    EXPECT_EQ(group.Pending(), 0u);

    // Tickets start again after a commit.
    std::size_t again = 9;
    ASSERT_TRUE(group.Stage(target, NewBytes, again).Ok());
    EXPECT_EQ(again, 0u);
}

TEST_F(AtomicFileTest, CommitRefusesATargetThatBecameReadOnlyOrHeldMeanwhile) {
    const std::string other = dir.File("held.MAT");
    test::WriteAll(target, OldBytes);
    test::WriteAll(other, OldBytes);
    AtomicGroup group;
    std::size_t a = 0, b = 0, c = 0;
    ASSERT_TRUE(group.Stage(target, NewBytes, a).Ok());
    ASSERT_TRUE(group.Stage(other, NewBytes, b).Ok());
    ASSERT_TRUE(group.Stage(dir.File("free.MAT"), NewBytes, c).Ok());
    // Both targets could be replaced when they were staged and change only now, so the refusals
    // must come from a second check made by the commit.
    fs::permissions(target, fs::perms(0444));
    test::HeldByOtherProcess holder(other);
    ASSERT_TRUE(holder.Held());

    const std::vector<FileStatus> results = group.Commit();
    holder.Release();
    // The files of a group succeed or fail one by one: two refusals do not stop free.MAT from
    // being put in place. The results are indexed by ticket.
    EXPECT_EQ(results.at(a).Fault, FileFault::ReadOnly);
    EXPECT_EQ(results.at(b).Fault, FileFault::Held);
    EXPECT_TRUE(results.at(c).Ok());
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_EQ(test::ReadAll(other), OldBytes);
    // The temporaries of the two refused files are gone as well.
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"free.MAT", "held.MAT", "out.MAT"}));
}

TEST_F(AtomicFileTest, GroupDroppedWithoutCommitLeavesEverythingAsItWas) {
    test::WriteAll(target, OldBytes);
    {
        // The inner scope ends the group without a commit, so its destructor has to remove both
        // temporaries.
        AtomicGroup group;
        std::size_t t = 0;
        ASSERT_TRUE(group.Stage(target, NewBytes, t).Ok());
        ASSERT_TRUE(group.Stage(dir.File("new.MAT"), NewBytes, t).Ok());
        EXPECT_EQ(Names(dir.Path()).size(), 3u);  // the target and two temporaries
    }
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
}

// A producer that fails leaves the target and no temporary.  A failed write
// is the stage's status, even when the producer swallowed its exception; any
// other exception is the producer's and passes on.
TEST_F(AtomicFileTest, FailedProducerLeavesTheTargetAndNoTemporary) {
    // 2^63 is one more than the largest signed 64-bit file offset, so the write fails on any disk,
    // however much space is free. The status expected for it is EFBIG.
    const std::uint64_t beyondAnyFile = std::uint64_t{1} << 63;
    struct Case {
        const char* What;
        FileProducer Produce;
        bool Throws;
    };
    const Case cases[] = {
        {"own exception after writing",
         [](FileSink& sink) {
             // Something is written before the exception, so there is a temporary with content to
             // clean up.
             sink.WriteAt(0, NewBytes);
             throw std::runtime_error("source unreadable");
         },
         true},
        {"failed write", [&](FileSink& sink) { sink.WriteAt(beyondAnyFile, NewBytes); }, false},
        {"failed write swallowed",
         [&](FileSink& sink) {
             sink.WriteAt(0, NewBytes);
             // The producer returns normally here, as if all were well. Only a failure remembered
             // by the sink can still turn this stage into a refusal; without it a file with
             // missing bytes would be committed.
             try {
                 sink.WriteAt(beyondAnyFile, NewBytes);
             } catch (const std::system_error&) {
             }
         },
         false},
    };
    test::WriteAll(target, OldBytes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        AtomicGroup group;
        std::size_t ticket = 0;
        if (c.Throws) {
            // The exception is the producer's own and reaches the caller unchanged, so callers of
            // StageWith must be ready for it as well as for a bad status.
            EXPECT_THROW(group.StageWith(target, c.Produce, ticket), std::runtime_error);
        } else {
            EXPECT_EQ(group.StageWith(target, c.Produce, ticket).Errno, EFBIG);
        }
        // A failed stage leaves no entry behind, so a later commit would have nothing to do for
        // it.
        EXPECT_EQ(group.Pending(), 0u);
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
        EXPECT_EQ(test::ReadAll(target), OldBytes);
    }
}

TEST_F(AtomicFileTest, ProducedFileIsStagedWithOthersInOneGroup) {
    test::WriteAll(target, OldBytes);
    AtomicGroup group;
    std::size_t small = 9, streamed = 9;
    ASSERT_TRUE(group.Stage(dir.File("a.MAT"), NewBytes, small).Ok());
    // Writes out of order land where they were aimed; the gap reads as zeros.
    ASSERT_TRUE(group
                    .StageWith(
                        target,
                        [](FileSink& sink) {
                            // Bytes 3 and 4 come first and byte 0 after them; bytes 1 and 2 are
                            // never written. The file read back is {5, 0, 0, 9, 9}.
                            sink.WriteAt(3, ByteVec{9, 9});
                            sink.WriteAt(0, ByteVec{5});
                        },
                        streamed)
                    .Ok());
    EXPECT_EQ(group.Pending(), 2u);
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_FALSE(fs::exists(dir.File("a.MAT")));

    const std::vector<FileStatus> results = group.Commit();
    ASSERT_EQ(results.size(), 2u);
    // Content held in memory and produced content share one run of tickets and one commit.
    EXPECT_TRUE(results.at(small).Ok() && results.at(streamed).Ok());
    EXPECT_EQ(test::ReadAll(target), (ByteVec{5, 0, 0, 9, 9}));
    EXPECT_EQ(test::ReadAll(dir.File("a.MAT")), NewBytes);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"a.MAT", "out.MAT"}));
}

// A writer that works with names may delete and recreate the lent temporary;
// the commit puts whatever it holds then in place, with the old file's mode.
TEST_F(AtomicFileTest, LentTemporaryIsFilledByNameAndReplacesTheTarget) {
    test::WriteAll(target, OldBytes);
#ifndef _WIN32
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
#endif
    AtomicGroup group;
    std::string temp;
    std::size_t ticket = 9;
    ASSERT_TRUE(group.Lend(target, temp, ticket).Ok());
    EXPECT_EQ(ticket, 0u);
    // The temporary lies in the target's own folder, so the move stays within one file system and
    // can replace the name in one step.
    EXPECT_EQ(fs::path(temp).parent_path(), fs::path(target).parent_path());
    EXPECT_TRUE(IsTemporaryName(fs::path(temp).filename().string()));
    // The file already exists, empty, when its name is handed out, and it counts as pending before
    // anything is written.
    EXPECT_EQ(test::ReadAll(temp), ByteVec{});
    EXPECT_EQ(group.Pending(), 1u);

    // The recreated file is a different one with a default mode. The commit must therefore go by
    // the name and set the old mode itself, rather than rely on what was prepared when lending.
    ASSERT_TRUE(fs::remove(temp));
    test::WriteAll(temp, NewBytes);
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_TRUE(group.Commit().at(ticket).Ok());
    EXPECT_EQ(test::ReadAll(target), NewBytes);
#ifndef _WIN32
    EXPECT_EQ(ModeOf(target), 0640u);
#endif
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
}

// A lent temporary that is not committed, or still open in its writer at the
// commit, goes; the target stays.
TEST_F(AtomicFileTest, LentTemporaryNotCommittedOrStillOpenGoes) {
    test::WriteAll(target, OldBytes);
    {
        AtomicGroup group;
        std::string temp;
        std::size_t ticket = 0;
        ASSERT_TRUE(group.Lend(target, temp, ticket).Ok());
        test::WriteAll(temp, NewBytes);
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});

    AtomicGroup group;
    std::string temp;
    std::size_t ticket = 0;
    ASSERT_TRUE(group.Lend(target, temp, ticket).Ok());
    // Opened under the lent name and kept open across the commit, as by a writer that has not
    // finished.
    const FileHandle writer = SystemFiles().Create(temp).Value;
    ASSERT_NE(writer, InvalidHandle);
    // The writer is in this same process, yet its open handle counts as a hold: moving the file
    // now could put half-written content in place.
    EXPECT_EQ(group.Commit().at(ticket).Fault, FileFault::Held);
    SystemFiles().Close(writer);
#ifdef _WIN32
    // Windows deletes no open file: the temporary is a leftover, which the
    // next save into the folder sweeps.
    EXPECT_EQ(RemoveLeftoverTemporaries(dir.Path().string()), 1u);
#endif
    EXPECT_EQ(test::ReadAll(target), OldBytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.MAT"});
}

TEST_F(AtomicFileTest, ReadableCheckNamesTheCause) {
    test::WriteAll(target, OldBytes);
    EXPECT_TRUE(CheckReadable(target).Ok());
#ifdef _WIN32
    EXPECT_EQ(CheckReadable(dir.File("absent.QTD")).Cause(), SysErrorMessage(ErrorFileNotFound));
    EXPECT_EQ(CheckReadable(dir.Path().string()).Cause(), SysErrorMessage(ErrorAccessDenied));
    EXPECT_EQ(CheckReadable(dir.File("NUL")).Cause(), "not a regular file");
#else
    EXPECT_EQ(CheckReadable(dir.File("absent.QTD")).Cause(), "No such file or directory");
    EXPECT_EQ(CheckReadable(dir.Path().string()).Cause(), "Is a directory");
    // An ordinary open of a pipe for reading waits for a writer, so a check that did this would
    // hang here instead of naming the cause.
    ASSERT_EQ(::mkfifo(dir.File("pipe.QTD").c_str(), 0666), 0);
    EXPECT_EQ(CheckReadable(dir.File("pipe.QTD")).Cause(), "not a regular file");
#endif
    // Comes last, since the same file had to pass as readable at the top.
    test::HeldByOtherProcess holder(target);
    ASSERT_TRUE(holder.Held());
    EXPECT_EQ(CheckReadable(target).Cause(), "held by another process");
}

TEST_F(AtomicFileTest, NameKeyIsTheSameForEveryPathToOneName) {
    fs::create_directory(dir.Path() / "a");
    NameKeys keys;
    // One NameKeys object is asked about several folders in turn, going back and forth, and must
    // agree with the free function each time. The last path lies in a folder that does not exist.
    for (const std::string& p : {dir.File("a/x.MAT"), dir.File("a/../a/x.MAT"), dir.File("a/y.MAT"), dir.File("x.MAT"),
                                 dir.File("absent/x.MAT")})
        EXPECT_EQ(keys(p), NameKey(p)) << p;
    // The way through ".." leads to the same folder, so both spellings give one key. Comparing the
    // path texts would take them for two files.
    EXPECT_EQ(NameKey(dir.File("a/x.MAT")), NameKey(dir.File("a/../a/x.MAT")));
    EXPECT_NE(NameKey(dir.File("a/x.MAT")), NameKey(dir.File("a/y.MAT")));
    EXPECT_NE(NameKey(dir.File("a/x.MAT")), NameKey(dir.File("x.MAT")));
    // Without a folder to identify, the path serves as its own key, unchanged.
    EXPECT_EQ(NameKey(dir.File("absent/x.MAT")), dir.File("absent/x.MAT"));
}

// The lock taken around a delete looks at the name itself: removing a link
// must not be refused because the file it points to is held.
TEST_F(AtomicFileTest, NameLockDoesNotFollowLinks) {
#ifdef _WIN32
    GTEST_SKIP() << "a symbolic link takes a privilege on Windows, and its delete is the system's own";
#endif
    test::WriteAll(target, OldBytes);
    const std::string link = dir.File("link.MAT");
    fs::create_symlink(target, link);
    test::HeldByOtherProcess holder(target);
    ASSERT_TRUE(holder.Held());
    // The link is removed while the file it points to is still held.
    EXPECT_TRUE(SystemFiles().Delete(link));
    // Shows that the hold was real: deleting the file itself is refused, so the success above is
    // due to the link.
    EXPECT_EQ(SystemFiles().Delete(target).Error, ErrorSharingViolation);
}

// ---- over files kept in memory ---------------------------------------------------

using Step = MemoryFileSystem::Step;

const std::string MemoryTarget = "run/out.MAT";

// Each step of the replace failing: the failure is reported with the step's
// own number, no temporary stays and nothing stays open.  Up to the move the
// target keeps its old content; a failed folder sync comes after the move and
// only says that the new name may not survive a crash.
struct FailedStepCase {
    const char* Name;
    Step Failing;
    int Errno;
    // Tells whether the new content is expected in place in spite of the failure; of the four
    // steps this is so for the folder sync only.
    bool Moved;
};

class FailedStepTest : public ::testing::TestWithParam<FailedStepCase> {};

TEST_P(FailedStepTest, IsReportedAndLeavesNoTemporary) {
    const FailedStepCase& c = GetParam();
    MemoryFileSystem files;
    files.SetFile(MemoryTarget, OldBytes);
    // The step goes on failing until it is reset with 0 near the end, so the single save and both
    // files of the group all meet it.
    files.FailStep(c.Failing, c.Errno);

    const FileStatus alone = ReplaceFile(MemoryTarget, NewBytes, files);
    EXPECT_EQ(alone.Fault, FileFault::System);
    EXPECT_EQ(alone.Errno, c.Errno);
    EXPECT_EQ(files.Content(MemoryTarget), c.Moved ? NewBytes : OldBytes);
    EXPECT_EQ(files.Paths(), std::vector<std::string>{MemoryTarget});
    EXPECT_EQ(files.OpenHandles(), 0u);

    // Two files in one group fail alike, each with its own result.
    files.SetFile(MemoryTarget, OldBytes);
    AtomicGroup group(files);
    std::vector<FileStatus> results;
    // The test leaves open whether a step fails while staging or at the commit. Failures of
    // staging are collected here, and the commit runs only if there were none; if just one file
    // failed to stage, the count of two below is missed.
    for (const std::string& path : {MemoryTarget, std::string("run/second.MAT")}) {
        std::size_t ticket = 0;
        const FileStatus staged = group.Stage(path, NewBytes, ticket);
        if (!staged.Ok()) results.push_back(staged);
    }
    if (results.empty()) results = group.Commit();
    ASSERT_EQ(results.size(), 2u);
    for (const FileStatus& r : results) EXPECT_EQ(r.Errno, c.Errno);
    EXPECT_EQ(files.Content(MemoryTarget), c.Moved ? NewBytes : OldBytes);
    std::vector<std::string> expected = {MemoryTarget};
    // The second file had no old content, so its name exists only if the move took place.
    if (c.Moved) expected.push_back("run/second.MAT");
    EXPECT_EQ(files.Paths(), expected);
    EXPECT_EQ(files.OpenHandles(), 0u);

    files.FailStep(c.Failing, 0);
    // With the failure lifted, a save to the same name works again: the failed attempts left
    // nothing that blocks it.
    EXPECT_TRUE(ReplaceFile(MemoryTarget, OldBytes, files).Ok());
    EXPECT_EQ(files.Content(MemoryTarget), OldBytes);
}

INSTANTIATE_TEST_SUITE_P(Memory, FailedStepTest,
                         ::testing::Values(FailedStepCase{"write", Step::Write, ENOSPC, false},
                                           FailedStepCase{"sync", Step::Sync, EIO, false},
                                           FailedStepCase{"move", Step::Move, EACCES, false},
                                           FailedStepCase{"folder_sync", Step::FolderSync, EIO, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A target that may not be replaced is refused before any temporary exists,
// and at the commit when it became so meanwhile.
TEST(AtomicFileMemory, RefusesReadOnlyAndHeldTargets) {
    struct Case {
        const char* Name;
        std::function<void(MemoryFileSystem&)> Spoil;
        FileFault Fault;
    };
    const std::vector<Case> cases = {
        {"read-only", [](MemoryFileSystem& f) { (void)f.SetReadOnly(MemoryTarget, true); }, FileFault::ReadOnly},
        {"held", [](MemoryFileSystem& f) { f.SetHeld(MemoryTarget, true); }, FileFault::Held},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        MemoryFileSystem files;
        files.SetFile(MemoryTarget, OldBytes);
        AtomicGroup group(files);
        std::size_t ticket = 0;
        // Staged while the target could still be replaced, so that one case covers both moments:
        // the new save meets the refusal at its start, the staged one at its commit.
        ASSERT_TRUE(group.Stage(MemoryTarget, NewBytes, ticket).Ok());
        c.Spoil(files);
        EXPECT_EQ(ReplaceFile(MemoryTarget, NewBytes, files).Fault, c.Fault);
        const std::vector<FileStatus> results = group.Commit();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Fault, c.Fault);
        EXPECT_EQ(files.Content(MemoryTarget), OldBytes);
        // The group's temporary was there until the commit; its refusal must have removed it.
        EXPECT_EQ(files.Paths(), std::vector<std::string>{MemoryTarget});
    }
}

// A writer that fills its temporary by name, as one that works with file
// names does: taken back at the commit, or dropped while still open.
TEST(AtomicFileMemory, LentTemporaryIsTakenBackOnlyOnceItsWriterClosedIt) {
    MemoryFileSystem files;
    files.SetFile(MemoryTarget, OldBytes);
    AtomicGroup group(files);
    std::string closed, open;
    std::size_t first = 0, second = 0;
    ASSERT_TRUE(group.Lend(MemoryTarget, closed, first).Ok());
    ASSERT_TRUE(group.Lend("run/open.MAT", open, second).Ok());
    EXPECT_EQ(ParentFolder(closed), "run");
    // The four characters dropped are "run/", since the name test takes a bare file name.
    EXPECT_TRUE(IsTemporaryName(closed.substr(4)));
    {
        // The inner scope closes the writer before the commit, which is the condition for taking
        // the file back.
        const File writer(files, files.Create(closed));
        ASSERT_TRUE(writer.Write(NewBytes.data(), 3).Ok());
    }
    // Lives to the end of the test, so the second temporary is still open when the commit looks at
    // it.
    const File stillOpen(files, files.Create(open));
    const std::vector<FileStatus> results = group.Commit();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].Ok());
    EXPECT_EQ(results[1].Fault, FileFault::Held);
    EXPECT_EQ(files.Content(MemoryTarget), NewBytes);
    // The second temporary is gone although its writer is still open, and run/open.MAT was never
    // created.
    EXPECT_EQ(files.Paths(), std::vector<std::string>{MemoryTarget});
}

// Only unheld files of the exact temporary name form, in the folder swept.
TEST(AtomicFileMemory, SweepRemovesOnlyUnheldLeftoversOfTheExactForm) {
    MemoryFileSystem files;
    const std::vector<std::string> kept = {"run/.~qtx89ABCDEF01234567.tmp",
                                           "run/.~qtx0123.tmp",
                                           "run/out.MAT.~1234",
                                           "run/.~qtxfedcba9876543210.tmp.keep",
                                           "other/.~qtx0123456789abcdef.tmp",
                                           "run/.~qtxbbbbbbbbbbbbbbbb.tmp"};
    for (const std::string& path : kept) files.SetFile(path, OldBytes);
    // Has the exact form and lies in the swept folder; the hold alone keeps it. The file under
    // "other" also has the exact form and stays because its folder is not swept.
    files.SetHeld("run/.~qtxbbbbbbbbbbbbbbbb.tmp", true);
    files.SetFile("run/.~qtx0123456789abcdef.tmp", OldBytes);
    files.SetFile("run/.~qtxaaaaaaaaaaaaaaaa.tmp", {});
    // An open reader protects a leftover just as the hold above does. Of the two files just added
    // only one is therefore removed, and this one joins the expected names.
    const File reader(files, files.Open("run/.~qtxaaaaaaaaaaaaaaaa.tmp", AccessRead));

    EXPECT_EQ(RemoveLeftoverTemporaries("run", files), 1u);
    std::vector<std::string> expected = kept;
    expected.push_back("run/.~qtxaaaaaaaaaaaaaaaa.tmp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files.Paths(), expected);

    // The first save into a folder sweeps it.
    files.SetFile("fresh/.~qtx00000000deadbeef.tmp", OldBytes);
    // The sweep of "run" above does not count for "fresh", which is cleaned by its own first save.
    ASSERT_TRUE(ReplaceFile("fresh/a.MAT", NewBytes, files).Ok());
    EXPECT_FALSE(files.Exists("fresh/.~qtx00000000deadbeef.tmp"));
    EXPECT_EQ(files.Content("fresh/a.MAT"), NewBytes);
}

}  // namespace
}  // namespace qtx::platform
