// The batch run's MAT-files: causes of failed rows, the warning for a MAT-file
// written twice, and "exported" only for a file that is in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "app/batch/BatchExport.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::batch {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

// Stands for the MAT-file of an earlier export. It is too short to be mistaken for a real one, so
// comparing bytes shows whether a failed run touched it.
const ByteVec OldMat = {'o', 'l', 'd'};

struct Quiet : IProgressSink, IStartCommand {
    std::string progress;
    void ShowProgress(const std::string& t) override { progress = t; }
    void SetStartEnabled(bool) override {}
};

bool HasTemporary(const fs::path& dir) {
    // Looks at the bare file name of each entry, subfolders included, so the name of the scratch
    // folder itself cannot cause a match.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (platform::IsTemporaryName(e.path().filename().string())) return true;
    return false;
}

class DurableRun : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path inputs = fs::path(test::TestDataDir()) / "inputs";
        // Skipping in SetUp also keeps the test body from running, so a checkout without
        // recordings reports skipped tests and not failures.
        if (!fs::exists(inputs / "plain.QTD")) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
        for (const char* name : {"plain.QTD", "short.QTD", "format0.QTX"}) {
            fs::copy_file(inputs / name, dir.Path() / name);
            // A copy can take over the read-only state of its source; the tests need files that
            // they can change and replace.
            fs::permissions(dir.Path() / name, fs::perms::owner_write, fs::perm_options::add);
        }
    }
    ByteVec Expected(const std::string& name) { return test::ReadAll(test::TestDataDir() + "/expected/" + name); }
    void Run(TRowVector& rows) {
        Quiet ui;
        test::RecordingDialogs boxes;
        TBatchExport run(LibraryServices());
        run.Process(rows, ui, ui, boxes);
        // The run keeps the last file object after Process, so it is released before the test
        // looks at the folder.
        run.ReleaseFile();
    }
    test::TempDir dir;
};

struct CauseCase {
    const char* What;
    const char* File;  // in the scratch folder
    // Runs after the old MAT-file has been written, so it can make that file read-only or put a
    // folder in its place.
    std::function<void(const test::TempDir&)> Prepare;
    std::string Cause;
};

// The system's words for a missing file and for a folder in a file's place.
#ifdef _WIN32
const std::string NoSuchFile = platform::SysErrorMessage(platform::ErrorFileNotFound);
// Opening a folder as a file is reported as denied access on Windows, while other systems have a
// message of their own for it.
const std::string IsAFolder = platform::SysErrorMessage(platform::ErrorAccessDenied);
#else
const std::string NoSuchFile = "No such file or directory";
const std::string IsAFolder = "Is a directory";
#endif

// Takes only the parameter interface, because DurableRun already brings the Test base class and
// TestWithParam would add a second one.
class Causes : public DurableRun, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(Causes, FailedRowCarriesItsCauseAndKeepsTheOldMatFile) {
    const CauseCase& c = GetParam();
    // The MAT-file takes the name of the recording with another extension: plain.QTD gives
    // plain.MAT in the same folder.
    const std::string mat = dir.File(fs::path(c.File).replace_extension(".MAT").string());
    test::WriteAll(mat, OldMat);
    c.Prepare(dir);
    TRowVector rows({dir.File(c.File)});
    Run(rows);
    EXPECT_EQ(rows.Rows[0].Message, MsgProcessingError);
    EXPECT_EQ(rows.Rows[0].Cause, c.Cause);
    // In the MatIsAFolder case a folder stands here, so there are no old bytes to compare.
    if (fs::is_regular_file(mat)) {
        fs::permissions(mat, fs::perms(0644));
        EXPECT_EQ(test::ReadAll(mat), OldMat);
    }
    EXPECT_FALSE(HasTemporary(dir.Path()));
}

INSTANTIATE_TEST_SUITE_P(
    All, Causes,
    ::testing::Values(CauseCase{"Missing", "absent.QTD", [](const test::TempDir&) {}, NoSuchFile},
                      CauseCase{"Folder", "adir.QTD",
                                [](const test::TempDir& d) { fs::create_directory(d.File("adir.QTD")); }, IsAFolder},
                      CauseCase{"Short", "short.QTD", [](const test::TempDir&) {}, "header too short"},
                      CauseCase{"UnknownExtension", "notes.txt",
                                [](const test::TempDir& d) { test::WriteAll(d.File("notes.txt"), OldMat); },
                                "unknown extension"},
                      CauseCase{"ReadOnlyMat", "plain.QTD",
                                [](const test::TempDir& d) { fs::permissions(d.File("plain.MAT"), fs::perms(0444)); },
                                "MAT-file is read-only"},
                      CauseCase{"MatIsAFolder", "format0.QTX",
                                [](const test::TempDir& d) {
                                    // The old MAT-file has to go first, since a folder cannot be
                                    // created under a name that a file still has.
                                    fs::remove(d.File("format0.MAT"));
                                    fs::create_directory(d.File("format0.MAT"));
                                },
                                "cannot write the MAT-file: " + IsAFolder}),
    [](const auto& info) { return std::string(info.param.What); });

TEST_F(DurableRun, HeldFilesAreNamedAsHeld) {
    test::WriteAll(dir.File("plain.MAT"), OldMat);
    {
        test::HeldByOtherProcess holder(dir.File("plain.MAT"));
        // Without a real hold the export would simply succeed, and the checks below would fail for
        // a misleading reason.
        ASSERT_TRUE(holder.Held());
        TRowVector rows({dir.File("plain.QTD")});
        Run(rows);
        EXPECT_EQ(rows.Rows[0].Cause, "MAT-file is held by another process");
    }
    // Now the recording is held and not the MAT-file, and the cause has no "MAT-file is" in front.
    // The first holder ended with its block, so it plays no part here.
    test::HeldByOtherProcess holder(dir.File("format0.QTX"));
    ASSERT_TRUE(holder.Held());
    TRowVector rows({dir.File("format0.QTX")});
    Run(rows);
    EXPECT_EQ(rows.Rows[0].Message, MsgProcessingError);
    EXPECT_EQ(rows.Rows[0].Cause, "held by another process");
    EXPECT_EQ(test::ReadAll(dir.File("plain.MAT")), OldMat);
}

TEST_F(DurableRun, SecondRecordingForOneMatFileIsExportedWithAWarning) {
    // Gives the second recording the stem "plain", so that plain.QTD and plain.QTX both lead to
    // plain.MAT.
    fs::copy_file(dir.File("format0.QTX"), dir.File("plain.QTX"));
    // The "/./" spells the same folder differently, so the clash can't be found by comparing the
    // paths as plain text. The warning quotes the path as the row gave it.
    TRowVector rows({dir.File("plain.QTD"), dir.File("plain.QTD"), dir.Path().string() + "/./plain.QTX"});
    Run(rows);
    for (const auto& r : rows.Rows) {
        EXPECT_EQ(r.Message, MsgExported);
        EXPECT_EQ(r.Cause, "");
    }
    // The same recording again loses nothing; another recording does.
    EXPECT_TRUE(rows.Rows[0].Warnings.empty());
    EXPECT_TRUE(rows.Rows[1].Warnings.empty());
    ASSERT_EQ(rows.Rows[2].Warnings.size(), 1u);
    EXPECT_EQ(rows.Rows[2].Warnings[0], "overwrites " + dir.Path().string() + "/./plain.MAT, exported from " +
                                            dir.File("plain.QTD") + " earlier in this run");
    // The last row wins: the MAT-file holds the export of the format0 recording.
    EXPECT_EQ(test::ReadAll(dir.File("plain.MAT")), Expected("qtx_format0.MAT"));
}

// "exported" is said only of a MAT-file that is in place, and a long run puts
// its first group in place before it ends.
class CommittedRows : public TRowVector {
public:
    using TRowVector::TRowVector;
    std::function<void(std::size_t)> OnExported;
    void SetMessage(std::size_t i, const std::string& m) override {
        // The message is stored before the callback runs, so the callback sees the row in its new
        // state.
        TRowVector::SetMessage(i, m);
        if (m == MsgExported && OnExported) OnExported(i);
    }
};

TEST_F(DurableRun, RowIsExportedOnlyOnceItsFileIsInPlace) {
    // More files than one group holds, so at least one group must be put in place while the run is
    // still going.
    const std::size_t count = GroupFiles + 20;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < count; ++i) {
        paths.push_back(dir.File("r" + std::to_string(i) + ".QTD"));
        fs::copy_file(dir.File("plain.QTD"), paths.back());
    }
    const ByteVec expected = Expected("plain_qtd.MAT");
    CommittedRows rows(paths);
    std::size_t inPlace = 0, beforeTheEnd = 0;
    Quiet ui;
    rows.OnExported = [&](std::size_t i) {
        // Reads the MAT-file at the very moment its row is called exported; a file that is put in
        // place later would not be counted.
        inPlace += test::ReadAll(dir.File("r" + std::to_string(i) + ".MAT")) == expected ? 1 : 0;
        // The progress reaches "File n of n" only with the last file, so a row reported under an
        // earlier text did not wait for the end. With 20 files more than a group, at least 20 rows
        // must count here.
        if (ui.progress != ProgressText(static_cast<std::int32_t>(count), static_cast<std::int32_t>(count)))
            ++beforeTheEnd;
    };
    test::RecordingDialogs boxes;
    TBatchExport run(LibraryServices());
    run.Process(rows, ui, ui, boxes);
    EXPECT_EQ(inPlace, count);
    // Groups close after GroupFiles files or GroupSeconds, so at most the
    // last GroupFiles rows can wait for the end of the run.
    EXPECT_GE(beforeTheEnd, count - GroupFiles);
    EXPECT_FALSE(HasTemporary(dir.Path()));
}

TEST(RunCauses, ExceptionGivesFatalErrorWithItsText) {
    TExportServices s;
    // The comma expression sets the type to 1 and then returns true, so the run goes on to the
    // open.
    s.FileTypeFromName = [](const std::string&, std::int16_t& t, bool, platform::IDialogs*) { return t = 1, true; };
    s.OpenTimeSeriesFile = [](std::unique_ptr<TStdFileTS>&, const std::string&, std::int16_t, std::int16_t, bool,
                              platform::IDialogs*, platform::IFileBackend&) {
        throw std::runtime_error("Header field outside its record");
        // Never reached, but it makes the lambda's result type bool; with the throw alone it would
        // be void.
        return false;
    };
    s.ExportHeader = [](const std::string&, TStdFileTS*, const TExportOptions&, platform::IDialogs*, TMatStaging*) {
        // Would report success, so a run that carried on after the exception would end in
        // "exported" and fail the check.
        return true;
    };
    TRowVector rows({"a.QTD"});
    Quiet ui;
    test::RecordingDialogs boxes;
    TBatchExport(s).Process(rows, ui, ui, boxes);
    EXPECT_EQ(rows.Rows[0].Message, MsgFatalError);
    EXPECT_EQ(rows.Rows[0].Cause, "Header field outside its record");
}

}  // namespace
}  // namespace qtx::batch
