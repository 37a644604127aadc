// What the run reads of a row's recording: one file from its open to the end
// of its export, readers that do not keep each other out, the rows a folder
// stands for, and boxes that stay with their row.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/batch/BatchExport.h"
#include "formats/FileQTD.h"
#include "platform/FileSystem.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::batch {
namespace {

namespace fs = std::filesystem;
using ByteVec = std::vector<std::uint8_t>;

struct Quiet : IProgressSink, IStartCommand {
    void ShowProgress(const std::string&) override {}
    void SetStartEnabled(bool) override {}
};

class OneFileRun : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path inputs = fs::path(test::TestDataDir()) / "inputs";
        if (!fs::exists(inputs / "plain.QTD")) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
        plain = test::ReadAll((inputs / "plain.QTD").string());
    }
    // Exports Paths with the samples; Before runs just before each export,
    // after the recording was opened and its header read.
    std::vector<TBatchRow> Run(const std::vector<std::string>& paths, const std::function<void()>& before = {},
                               test::RecordingDialogs* shown = nullptr) {
        TExportServices services = LibraryServices();
        if (before) {
            services.ExportHeader = [before, real = services.ExportHeader](
                                        const std::string& name, TStdFileTS* file, const TExportOptions& options,
                                        platform::IDialogs* boxes, TMatStaging* staging) {
                before();
                return real(name, file, options, boxes, staging);
            };
        }
        TBatchExport run(services);
        run.ExportOptions.Extended = true;
        run.ExportOptions.Data = true;
        run.BoxesWithRows = shown != nullptr;
        TRowVector rows(paths);
        Quiet ui;
        test::RecordingDialogs boxes;
        run.Process(rows, ui, ui, shown ? *shown : boxes);
        run.ReleaseFile();
        return rows.Rows;
    }
    test::TempDir dir;
    ByteVec plain;
};

// The recording is replaced by rename (and then deleted) after its header was
// read: the MAT-file still holds that recording's header, samples and
// fingerprint only (a replacement whose header bytes and length differ shows a
// fingerprint taken from the new file).
TEST_F(OneFileRun, ARecordingReplacedDuringTheExportIsExportedAsOpened) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows replaces no file that is open";
#endif
    const std::string path = dir.File("run.QTD"), mat = dir.File("run.MAT");
    test::WriteAll(path, plain);
    ASSERT_EQ(Run({path})[0].Message, MsgExported);
    const ByteVec expected = test::ReadAll(mat);

    // The same header with other samples: read together, nothing would fail.
    ByteVec other = plain;
    for (std::size_t i = 26240; i < other.size(); ++i) other[i] = static_cast<std::uint8_t>(other[i] ^ 0x55);
    const std::string otherPath = dir.File("other.QTD");
    test::WriteAll(otherPath, other);
    ASSERT_EQ(Run({otherPath})[0].Message, MsgExported);
    ASSERT_NE(test::ReadAll(dir.File("other.MAT")), expected);

    const struct {
        const char* What;
        std::function<void()> Change;
    } cases[] = {
        {"replaced",
         [&] {
             test::WriteAll(dir.File("tmp"), other);
             fs::rename(dir.File("tmp"), path);
         }},
        {"deleted", [&] { fs::remove(path); }},
        {"replaced by another header",
         [&] {
             ByteVec longer = other;
             longer[20] = 'x';  // in the header region, past the signature
             longer.resize(longer.size() + 100, 0);
             test::WriteAll(dir.File("tmp"), longer);
             fs::rename(dir.File("tmp"), path);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        test::WriteAll(path, plain);
        fs::remove(mat);
        const std::vector<TBatchRow> rows = Run({path}, c.Change);
        EXPECT_EQ(rows[0].Message, MsgExported) << rows[0].Cause;
        EXPECT_EQ(test::ReadAll(mat), expected);
    }
}

// Another program reading the recording does not keep the export from it; one
// writing it does, and the row says so once.
TEST_F(OneFileRun, ReadersShareAWriterIsNamedOnce) {
    const std::string path = dir.File("run.QTD");
    test::WriteAll(path, plain);
    {
        test::HeldByOtherProcess reader(
            path, [](const std::string& p) { return platform::SystemFiles().Open(p, platform::AccessRead).Value; });
        ASSERT_TRUE(reader.Held());
        EXPECT_EQ(Run({path})[0].Message, MsgExported);
    }
    test::HeldByOtherProcess writer(path);
    ASSERT_TRUE(writer.Held());
    test::RecordingDialogs shown;
    const std::vector<TBatchRow> rows = Run({path}, {}, &shown);
    EXPECT_EQ(rows[0].Message, MsgProcessingError);
    EXPECT_EQ(rows[0].Cause, "held by another process");
    EXPECT_TRUE(rows[0].Boxes.empty());
    EXPECT_TRUE(shown.Errors.empty());
}

// With BoxesWithRows the library's boxes go to their row, not to the dialogs,
// where they tell more than the cause; without, they are shown as before.
TEST_F(OneFileRun, BoxesStayWithTheirRow) {
    const std::string good = dir.File("good.QTD"), cut = dir.File("cut.QTD"), odd = dir.File("odd.txt");
    test::WriteAll(good, plain);
    test::WriteAll(cut, ByteVec(plain.begin(), plain.end() - 100));  // the samples end early
    test::WriteAll(odd, plain);
    test::RecordingDialogs shown;
    const std::vector<TBatchRow> rows = Run({cut, good, odd}, {}, &shown);
    EXPECT_TRUE(shown.Errors.empty());
    EXPECT_EQ(rows[0].Cause, CauseSamples);
    EXPECT_FALSE(rows[0].Boxes.empty());
    EXPECT_EQ(rows[1].Message, MsgExported);
    EXPECT_TRUE(rows[1].Boxes.empty());
    // The name's box says what the cause says.
    EXPECT_EQ(rows[2].Cause, CauseUnknownExtension);
    EXPECT_TRUE(rows[2].Boxes.empty());

    TBatchExport run(LibraryServices());
    run.ExportOptions.Data = true;
    TRowVector plainRows({cut, odd});
    Quiet ui;
    test::RecordingDialogs dialogs;
    run.Process(plainRows, ui, ui, dialogs);
    EXPECT_EQ(dialogs.Errors.size(), rows[0].Boxes.size() + 1);
    EXPECT_TRUE(plainRows.Rows[0].Boxes.empty());
}

// A header value the library cannot hold stops the row as before ("Fatal
// error"), and its cause names the field and the value.
TEST_F(OneFileRun, AHeaderValueOutOfRangeIsNamedInTheCause) {
    const struct {
        const char* What;
        std::function<void(TFileQTD&)> Damage;
        const char* Cause;
    } cases[] = {
        {"257 channels", [](TFileQTD& f) { f.FHeader->Fields.ChannelCount = 257; },
         "Range check error: the header's channel count is 257, more than 256"},
        {"32767 channels", [](TFileQTD& f) { f.FHeader->Fields.ChannelCount = 32767; },
         "Range check error: the header's channel count is 32767, more than 256"},
        {"data offset 2^62", [](TFileQTD& f) { f.FHeader->Fields.DataOffset = std::int64_t{1} << 62; },
         "Range check error: the header's data offset is 4611686018427387904, past 2 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const std::string path = dir.File("bad.QTD");
        {
            TFileQTD w(ModeCreate, path, true);
            c.Damage(w);
            ASSERT_TRUE(w.FHeader->WriteHeader(true));
        }
        const std::vector<TBatchRow> rows = Run({path});
        EXPECT_EQ(rows[0].Message, MsgFatalError);
        EXPECT_EQ(rows[0].Cause, c.Cause);
    }
}

TEST(ExpandFolders, AFolderStandsForItsRecordingsSortedByName) {
    test::TempDir dir;
    const fs::path d = dir.Path();
    fs::create_directories(d / "runs" / "deeper");
    fs::create_directory(d / "empty");
    fs::create_directory(d / "runs" / "sub.QTD");
    for (const char* name : {"b.QTX", "A.qtd", "c.QTD", "notes.txt", "old.TEM", "deeper/x.QTD"})
        test::WriteAll((d / "runs" / name).string(), {1});
#ifdef _WIN32
    // A symbolic link takes a privilege on Windows: a second name of the file instead.
    fs::create_hard_link(d / "runs" / "c.QTD", d / "runs" / "link.QTD");
#else
    fs::create_symlink("c.QTD", d / "runs" / "link.QTD");
#endif
    const std::string runs = (d / "runs").string();
    const struct {
        std::vector<std::string> Given, Expected;
    } cases[] = {
        {{runs}, {runs + "/A.qtd", runs + "/b.QTX", runs + "/c.QTD", runs + "/link.QTD"}},
        {{runs + "/"}, {runs + "/A.qtd", runs + "/b.QTX", runs + "/c.QTD", runs + "/link.QTD"}},
        {{"x.QTD", runs + "/deeper", "y.txt"}, {"x.QTD", runs + "/deeper/x.QTD", "y.txt"}},
        {{(d / "empty").string(), ""}, {(d / "empty").string(), ""}},
        {{runs + "/sub.QTD"}, {runs + "/sub.QTD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Given.front());
        EXPECT_EQ(ExpandFolders(c.Given), c.Expected);
    }
}

}  // namespace
}  // namespace qtx::batch
