// The batch run with the library's own functions over real recordings.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "app/batch/BatchExport.h"
#include "platform/MemoryFileSystem.h"
#include "support/TestSupport.h"

namespace qtx::batch {
namespace {

namespace fs = std::filesystem;

struct Quiet : IProgressSink, IStartCommand {
    // Holds just the latest text; each call replaces the one before.
    std::string progress;
    void ShowProgress(const std::string& t) override { progress = t; }
    void SetStartEnabled(bool) override {}
};

// Every test gets its own copies of the shared recordings, because the runs write their MAT-files
// next to them.
class LibraryRun : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path inputs = fs::path(test::TestDataDir()) / "inputs";
        if (!fs::exists(inputs / "plain.QTD")) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
        for (const auto& e : fs::directory_iterator(inputs)) {
            fs::copy_file(e.path(), dir.Path() / e.path().filename());
            // copy_file can carry over the permissions of a read-only source; the copy has to be
            // writable.
            fs::permissions(dir.Path() / e.path().filename(), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    // The reference files have names of their own, so callers pass those: plain.MAT is compared
    // with plain_qtd.MAT.
    std::vector<std::uint8_t> Expected(const std::string& name) {
        return test::ReadAll(test::TestDataDir() + "/expected/" + name);
    }
    test::TempDir dir;
};

TEST_F(LibraryRun, RowsGetTheirOutcomeAndFailuresWriteNothing) {
    // MAT-files already standing where the failing rows would write must survive.
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    test::WriteAll(dir.File("notes.MAT"), old);
    test::WriteAll(dir.File("short.MAT"), old);
    test::WriteAll(dir.File("absent.MAT"), old);
    test::WriteAll(dir.File("notes.txt"), old);

    // Good and failing rows alternate, which shows that a failure does not stop the rows behind
    // it. The failures differ: an extension the library does not take, a recording cut short, and
    // a file that does not exist.
    TRowVector rows({dir.File("plain.QTD"), dir.File("notes.txt"), dir.File("format1.QTX"), dir.File("short.QTD"),
                     dir.File("absent.QTD")});
    Quiet ui;
    test::RecordingDialogs boxes;
    TBatchExport run(LibraryServices());
    run.Process(rows, ui, ui, boxes);

    std::vector<std::string> messages;
    for (const auto& r : rows.Rows) messages.push_back(r.Message);
    EXPECT_EQ(messages, (std::vector<std::string>{"exported", "Processing error", "exported", "Processing error",
                                                  "Processing error"}));
    // The progress text counts rows that are done, failed ones included: row 5 fails and the text
    // still says "exported".
    EXPECT_EQ(ui.progress, "File 5 of 5 exported");
    EXPECT_EQ(test::ReadAll(dir.File("plain.MAT")), Expected("plain_qtd.MAT"));
    EXPECT_EQ(test::ReadAll(dir.File("format1.MAT")), Expected("qtx_format1.MAT"));
    for (const char* name : {"notes.MAT", "short.MAT", "absent.MAT"})
        EXPECT_EQ(test::ReadAll(dir.File(name)), old) << name;
    // Has to be an ASSERT, since front() on an empty vector is undefined.
    ASSERT_FALSE(boxes.Errors.empty());
    // plain.QTD raises no box, so the first one belongs to the second row, notes.txt.
    EXPECT_EQ(boxes.Errors.front(), "Invalid time series filename:\r" + dir.File("notes.txt") +
                                        "\rCheck the filename extension and the file type.");

    // The last row's object stays alive (its header could not be read).
    ASSERT_NE(run.CurrentFile, nullptr);
    EXPECT_EQ(run.CurrentFile->FileName, dir.File("absent.QTD"));
    EXPECT_FALSE(run.CurrentFile->IsOpen);
}

// A run over files kept in memory writes its MAT-files there; a commit whose
// sync fails gives its rows the cause and keeps the MAT-files they had.
TEST_F(LibraryRun, RunOverFilesInMemoryWritesItsMatFilesThere) {
    // Declared before the run that works on it, and so destroyed after it.
    platform::MemoryFileSystem files;
    for (const char* name : {"plain.QTD", "format1.QTX"})
        files.SetFile(std::string("run/") + name, test::ReadAll(dir.File(name)));
    // Old content under the target name shows that a successful export replaces it.
    files.SetFile("run/plain.MAT", {'o', 'l', 'd'});
    TRowVector rows({"run/plain.QTD", "run/format1.QTX"});
    Quiet ui;
    test::RecordingDialogs boxes;
    TBatchExport run(LibraryServices(), files);
    run.Process(rows, ui, ui, boxes);
    EXPECT_EQ(rows.Rows[0].Message, "exported");
    EXPECT_EQ(rows.Rows[1].Message, "exported");
    EXPECT_EQ(files.Content("run/plain.MAT"), Expected("plain_qtd.MAT"));
    EXPECT_EQ(files.Content("run/format1.MAT"), Expected("qtx_format1.MAT"));
    const std::vector<std::string> paths = {"run/format1.MAT", "run/format1.QTX", "run/plain.MAT", "run/plain.QTD"};
    // Comparing the full list also shows that no temporary file stays behind.
    EXPECT_EQ(files.Paths(), paths);

    // Only plain.MAT goes back to the old bytes. format1.MAT keeps the first run's result, so the
    // failing run has to preserve two different contents.
    files.SetFile("run/plain.MAT", {'o', 'l', 'd'});
    files.FailStep(platform::MemoryFileSystem::Step::Sync, EIO);
    // The same rows run again; their "exported" from the first run must give way to the new
    // outcome.
    run.Process(rows, ui, ui, boxes);
    for (const auto& row : rows.Rows) {
        EXPECT_EQ(row.Message, "Processing error");
        EXPECT_EQ(row.Cause, "cannot write the MAT-file: " + platform::FileStatus::FromErrno(EIO).Cause());
    }
    EXPECT_EQ(files.Content("run/plain.MAT"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(files.Content("run/format1.MAT"), Expected("qtx_format1.MAT"));
    EXPECT_EQ(files.Paths(), paths);
    // The run keeps the last row's file object after Process, so it is let go before the handles
    // are counted.
    run.ReleaseFile();
    EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST_F(LibraryRun, FailedRowCreatesNoMatFile) {
    TRowVector rows({dir.File("short.QTD"), dir.File("odd.dat")});
    // Writing the file after the rows were built is early enough: nothing is opened before
    // Process.
    test::WriteAll(dir.File("odd.dat"), {1, 2, 3});
    Quiet ui;
    test::RecordingDialogs boxes;
    TBatchExport run(LibraryServices());
    run.Process(rows, ui, ui, boxes);
    EXPECT_EQ(rows.Rows[0].Message, "Processing error");
    EXPECT_EQ(rows.Rows[1].Message, "Processing error");
    EXPECT_FALSE(fs::exists(dir.File("short.MAT")));
    EXPECT_FALSE(fs::exists(dir.File("odd.MAT")));
}

TEST_F(LibraryRun, SameFileTwiceAndLongPath) {
    fs::path folder = dir.Path();
    // Five folder names of 60 characters with their separators make 305 characters, which takes
    // the path past the classic Windows limit of 260 while each single name stays short.
    for (int i = 0; i < 5; ++i) folder /= std::string(60, static_cast<char>('k' + i));
    fs::create_directories(folder);
    const std::string longPath = (folder / "gaps.QTD").string();
    ASSERT_GT(longPath.size(), 300u);
    fs::copy_file(dir.File("gaps.QTD"), longPath);

    // Both format2 rows write the same MAT-file, so the second export has to replace the first
    // one's result without failing.
    TRowVector rows({dir.File("format2.QTX"), dir.File("format2.QTX"), longPath});
    Quiet ui;
    test::RecordingDialogs boxes;
    TBatchExport run(LibraryServices());
    run.Process(rows, ui, ui, boxes);
    for (const auto& r : rows.Rows) EXPECT_EQ(r.Message, "exported") << r.Path;
    EXPECT_EQ(test::ReadAll(dir.File("format2.MAT")), Expected("qtx_format2.MAT"));
    EXPECT_EQ(test::ReadAll((folder / "gaps.MAT").string()), Expected("channel_gaps.MAT"));
    EXPECT_TRUE(boxes.Errors.empty());
}

}  // namespace
}  // namespace qtx::batch
