// The MAT export of the public API: the MAT-files it writes, the outcome and
// cause of each recording, and what a batch tells its caller while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "api/ExportRun.h"
#include "platform/FileSystem.h"
#include "qtx/Export.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::TempDir;

// Builds a path under the test data folder; the tests pass "inputs" for recordings and "expected"
// for the MAT-files to compare with. It only joins names and does not look at the disk, so a wrong
// name shows up later, in the copy or the comparison.
std::filesystem::path Shared(const std::string& folder, const std::string& name) {
    return std::filesystem::path(test::TestDataDir()) / folder / name;
}

// One recording stands for the whole data set. When plain.QTD is there the tests run and need the
// other files too, so a half-filled folder gives failures rather than skips.
bool HaveTestData() { return std::filesystem::exists(Shared("inputs", "plain.QTD")); }

// A copy of a shared recording in Dir, under its own name or another.
std::filesystem::path CopyInput(const TempDir& Dir, const std::string& name, const std::string& as = {}) {
    // The name in `as` matters for more than uniqueness, because the export goes by the extension:
    // plain.QTD copied as plain.txt is refused as an unknown extension.
    const std::filesystem::path to = Dir.Path() / (as.empty() ? name : as);
    // copy_file throws when the target exists, so one scratch folder takes each target name once.
    std::filesystem::copy_file(Shared("inputs", name), to);
    // The copy can inherit read-only permissions from the shared file. The write bit is added to
    // the others, not set in their place, so the copy stays readable.
    std::filesystem::permissions(to, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    return to;
}

// ---- the MAT-files -----------------------------------------------------------------------

TEST(ExportMatTest, StandardFilesEqualTheExpectedOnes) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    // The names on the two sides follow different patterns, so each pair is spelled out; a new
    // recording needs its own row here.
    const std::pair<const char*, const char*> cases[] = {
        {"plain.QTD", "plain_qtd.MAT"},
        {"format0.QTX", "qtx_format0.MAT"},
        {"format1.QTX", "qtx_format1.MAT"},
        {"format2.QTX", "qtx_format2.MAT"},
        {"format3.QTX", "qtx_format3.MAT"},
        {"comment40.QTD", "comment40.MAT"},
        {"gaps.QTD", "channel_gaps.MAT"},
        {"unknown_tags.QTX", "unknown_tags.MAT"},
        {"no_terminator.QTD", "no_terminator.MAT"},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        // Each case gets a new folder, so a MAT-file left by an earlier case cannot be mistaken
        // for this one's output.
        TempDir dir;
        const std::filesystem::path recording = CopyInput(dir, input);
        const ExportResult r = exportMat(recording);
        EXPECT_TRUE(r.exported()) << r.causeText;
        EXPECT_EQ(r.message(), "exported");
        EXPECT_EQ(r.cause, ExportCause::None);
        EXPECT_EQ(r.recording, recording);
        EXPECT_EQ(r.matFile, matPathFor(recording));
        // Whole files are compared byte for byte. The output must therefore depend on nothing but
        // the recording: a time, a path or a changed variable order would fail here.
        EXPECT_EQ(test::ReadAll(r.matFile.string()), test::ReadAll(Shared("expected", expected).string()));
    }
}

TEST(ExportMatTest, OptionsAddVariablesAfterTheStandardOnes) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::filesystem::path recording = CopyInput(dir, "format2.QTX");
    const std::vector<std::uint8_t> standard = test::ReadAll(Shared("expected", "qtx_format2.MAT").string());
    struct Case {
        const char* Name;
        ExportOptions Options;
    };
    // The order of the rows is part of the test: the size checks at the end use 0 for full, 1 for
    // data, 2 for double and 3 for full with data.
    const Case cases[] = {
        {"full", {.full = true}},
        {"data", {.data = true}},
        {"double", {.dataDouble = true}},  // implies data
        {"full data", {.full = true, .data = true}},
    };
    std::vector<std::size_t> sizes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ASSERT_TRUE(exportMat(recording, c.Options).exported());
        // All four passes write to the same MAT path, so the bytes must be read back before the
        // next pass replaces them.
        const std::vector<std::uint8_t> mat = test::ReadAll(matPathFor(recording).string());
        // This has to be an ASSERT. The std::equal below takes its length from the standard file
        // alone and would read past the end of a shorter MAT-file.
        ASSERT_GT(mat.size(), standard.size());
        EXPECT_TRUE(std::equal(standard.begin(), standard.end(), mat.begin()));
        sizes.push_back(mat.size());
    }
    // Doubles take more room than singles, and the full set more than the data alone.
    EXPECT_GT(sizes[2], sizes[1]);
    EXPECT_GT(sizes[3], sizes[1]);
    EXPECT_GT(sizes[3], sizes[0]);
}

// ---- failures ----------------------------------------------------------------------------

TEST(ExportMatTest, FailuresGiveTheirCauseAndLeaveNoMatFile) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    struct Case {
        const char* Name;
        std::string File;  // in the scratch folder
        // A plain function pointer, so the lambdas in the table can capture nothing. The scratch
        // folder is made only when the case runs and reaches them as the argument.
        void (*Prepare)(const TempDir&);
        ExportCause Cause;
        // A std::string and not a literal, because on Windows the expected text is asked of the
        // system at run time.
        std::string CauseText;
    };
    const Case cases[] = {
        {"unknown extension", "plain.txt", [](const TempDir& d) { CopyInput(d, "plain.QTD", "plain.txt"); },
         ExportCause::UnknownExtension, "unknown extension"},
#ifdef _WIN32
        {"missing recording", "absent.QTD", [](const TempDir&) {}, ExportCause::Recording,
         platform::SysErrorMessage(platform::ErrorFileNotFound)},
        {"recording is a folder", "folder.QTX",
         [](const TempDir& d) { std::filesystem::create_directory(d.Path() / "folder.QTX"); }, ExportCause::Recording,
         platform::SysErrorMessage(platform::ErrorAccessDenied)},
#else
        {"missing recording", "absent.QTD", [](const TempDir&) {}, ExportCause::Recording, "No such file or directory"},
        {"recording is a folder", "folder.QTX",
         [](const TempDir& d) { std::filesystem::create_directory(d.Path() / "folder.QTX"); }, ExportCause::Recording,
         "Is a directory"},
#endif
        {"file ends in its header", "short.QTD", [](const TempDir& d) { CopyInput(d, "short.QTD"); },
         ExportCause::HeaderTooShort, "header too short"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TempDir dir;
        c.Prepare(dir);
        const ExportResult r = exportMat(dir.Path() / c.File);
        EXPECT_EQ(r.outcome, ExportOutcome::ProcessingError);
        EXPECT_EQ(r.message(), "Processing error");
        EXPECT_EQ(r.cause, c.Cause);
        EXPECT_EQ(r.causeText, c.CauseText);
        // Applies to every row, also to short.QTD, where the recording opens and the failure comes
        // only while its header is read.
        EXPECT_FALSE(std::filesystem::exists(r.matFile));
    }
}

TEST(ExportMatTest, ReadOnlyMatFileIsKept) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::filesystem::path recording = CopyInput(dir, "plain.QTD");
    // matPathFor names the MAT-file without exporting, which lets the test put a file in its place
    // first.
    const std::string mat = matPathFor(recording).string();
    test::WriteAll(mat, {1, 2, 3});
    // 0444 takes away every write bit but keeps reading allowed, so the content can still be
    // checked after the refused export.
    std::filesystem::permissions(mat, std::filesystem::perms(0444));
    const ExportResult r = exportMat(recording);
    EXPECT_EQ(r.outcome, ExportOutcome::ProcessingError);
    EXPECT_EQ(r.cause, ExportCause::MatReadOnly);
    EXPECT_EQ(r.causeText, "MAT-file is read-only");
    EXPECT_EQ(test::ReadAll(mat), (std::vector<std::uint8_t>{1, 2, 3}));
}

// ---- a batch -----------------------------------------------------------------------------

// Every event as one line, in order.
class EventLog : public ExportEvents {
public:
    // The position in this vector is the only record of time; the order checks compare indexes
    // into it.
    std::vector<std::string> Lines;

    void started(std::size_t count) override { Lines.push_back("started " + std::to_string(count)); }
    void progress(const std::string& text) override { Lines.push_back("progress " + text); }
    void startEnabled(bool enabled) override { Lines.push_back(enabled ? "enabled" : "disabled"); }
    // The path is left out of the line, so that expected lines need not contain the name of a
    // scratch folder.
    void fileStarted(std::size_t index, const std::filesystem::path&) override {
        Lines.push_back("file " + std::to_string(index));
    }
    // Only the fact of a report is logged here; ReportLog below keeps the text as well.
    void report(const std::string&) override { Lines.push_back("report"); }
    void finished(std::size_t index, const ExportResult& result) override {
        Lines.push_back("finished " + std::to_string(index) + " " + result.message());
    }

    // Gives the position of the first matching line, or -1 if there is none. As -1 is less than
    // any real position, an order check means something only when the line is known to be present.
    std::ptrdiff_t At(const std::string& line) const {
        const auto it = std::find(Lines.begin(), Lines.end(), line);
        return it == Lines.end() ? -1 : it - Lines.begin();
    }
};

TEST(ExportBatchTest, RowsEndInListOrderWithEventsAsTheRunGoes) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    // bad.txt is never created. Its row still ends with UnknownExtension and not with a missing
    // file, so the name is judged before the disk is asked.
    const std::vector<std::filesystem::path> files = {CopyInput(dir, "plain.QTD"), dir.Path() / "bad.txt",
                                                      CopyInput(dir, "format1.QTX")};
    EventLog log;
    const std::vector<ExportResult> results = exportBatch(files, {}, &log);

    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(results[0].exported());
    EXPECT_EQ(results[1].cause, ExportCause::UnknownExtension);
    EXPECT_TRUE(results[2].exported());
    // The box of the unknown extension says no more than the row's cause, so
    // it is said once, by the cause; no box of a row goes to report().
    EXPECT_TRUE(results[0].reports.empty());
    EXPECT_TRUE(results[1].reports.empty());
    EXPECT_FALSE(results[1].causeText.empty());
    EXPECT_EQ(log.At("report"), -1);

    const std::vector<std::string> opening = {"started 3", "progress exporting...", "disabled", "file 0"};
    // Guards the std::equal below, which reads as many lines from the log as `opening` has.
    ASSERT_GE(log.Lines.size(), opening.size());
    EXPECT_TRUE(std::equal(opening.begin(), opening.end(), log.Lines.begin()));
    // Exactly one of each, so the position that At() finds for these lines is the only one. Rows
    // count from 0 in the events and from 1 in the progress text: the last row is "file 2" and
    // "File 3 of 3".
    for (const char* line : {"file 0", "file 1", "file 2", "progress File 3 of 3 exported", "finished 0 exported",
                             "finished 1 Processing error", "finished 2 exported"})
        EXPECT_EQ(std::count(log.Lines.begin(), log.Lines.end(), line), 1) << line;
    // A failure is final at once; an export once its group is durable.
    EXPECT_LT(log.At("finished 1 Processing error"), log.At("file 2"));
    EXPECT_GT(log.At("finished 0 exported"), log.At("progress File 1 of 3 exported"));
    EXPECT_GT(log.At("finished 2 exported"), log.At("progress File 3 of 3 exported"));
}

TEST(ExportBatchTest, EmptyListIsReportedAndGivesNoResult) {
    EventLog log;
    EXPECT_TRUE(exportBatch({}, {}, &log).empty());
    // The whole log is compared: one report, and no started or finished around it. No recording is
    // involved, so this test runs without the shared data.
    EXPECT_EQ(log.Lines, std::vector<std::string>{"report"});
}

TEST(ExportBatchTest, MatFileWrittenTwiceInOneBatchIsAWarning) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    // The two names differ only in their extension and lead to the same MAT-file.
    const std::vector<std::filesystem::path> files = {CopyInput(dir, "plain.QTD", "run.QTD"),
                                                      CopyInput(dir, "format0.QTX", "run.QTX")};
    const std::vector<ExportResult> results = exportBatch(files);
    ASSERT_EQ(results.size(), 2U);
    EXPECT_TRUE(results[0].warnings.empty());
    // The warning belongs to the row that overwrites, not to the one overwritten, and it names the
    // earlier recording. The ASSERT protects the index on the next line.
    ASSERT_EQ(results[1].warnings.size(), 1U);
    EXPECT_NE(results[1].warnings[0].find("run.QTD"), std::string::npos) << results[1].warnings[0];
    // The later recording's MAT-file is the one that stands.
    EXPECT_EQ(test::ReadAll(results[1].matFile.string()),
              test::ReadAll(Shared("expected", "qtx_format0.MAT").string()));
}

// ---- a session ---------------------------------------------------------------------------

// Reports with their text, for the boxes that a session passes on as they come.
class ReportLog : public EventLog {
public:
    std::vector<std::string> Reports;
    void report(const std::string& text) override {
        // The base class is called too, so that the report keeps its place among the other events.
        // Without it At("report") would give -1.
        EventLog::report(text);
        Reports.push_back(text);
    }
};

TEST(ExportSessionTest, RunsAsABatchWithBoxesAsTheyComeAndKeepsTheLastRecording) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::vector<std::filesystem::path> files = {CopyInput(dir, "plain.QTD"), dir.Path() / "bad.txt",
                                                      CopyInput(dir, "format1.QTX")};
    ExportSession session;
    ReportLog log;
    const std::vector<ExportResult> results = session.run(files, {}, log);

    ASSERT_EQ(results.size(), 3U);
    EXPECT_TRUE(results[0].exported());
    EXPECT_EQ(results[1].cause, ExportCause::UnknownExtension);
    EXPECT_TRUE(results[2].exported());
    EXPECT_EQ(test::ReadAll(results[2].matFile.string()),
              test::ReadAll(Shared("expected", "qtx_format1.MAT").string()));
    // The box of the unknown name reaches the caller while its row runs.
    ASSERT_EQ(log.Reports.size(), 1U);
    EXPECT_NE(log.Reports[0].find("bad.txt"), std::string::npos) << log.Reports[0];
    // Together with the next line this places the box between the start and the end of its own
    // row.
    EXPECT_LT(log.At("file 1"), log.At("report"));
    EXPECT_LT(log.At("report"), log.At("finished 1 Processing error"));

    // The address serves as identity: if it is the same after the move, the open recording was
    // handed over and not opened again.
    const TStdFileTS* kept = api::RunOf(session).CurrentFile.get();
    ASSERT_NE(kept, nullptr);
    ExportSession moved = std::move(session);
    EXPECT_EQ(api::RunOf(moved).CurrentFile.get(), kept);
    // release() lets the recording go while the session object lives on.
    moved.release();
    EXPECT_EQ(api::RunOf(moved).CurrentFile.get(), nullptr);
}

TEST(ExportSessionTest, TheRecordingLeftOpenReportsToTheIdleEvents) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    const std::vector<std::filesystem::path> files = {CopyInput(dir, "plain.QTD")};
    // Catches the boxes that reach the process default. It is declared before the session and so
    // outlives it.
    test::DialogScope process;
    ExportSession session;
    // `during` listens to the run and `idle` to what comes after. Both are destroyed before the
    // session, which is given no idle events again before the test ends.
    ReportLog during, idle;
    session.setIdleEvents(&idle);
    ASSERT_TRUE(session.run(files, {}, during).at(0).exported());
    TStdFileTS* kept = api::RunOf(session).CurrentFile.get();
    ASSERT_NE(kept, nullptr);

    // Raises a box on the recording that the session still holds, as later use of it might. It
    // must go to `idle`, although the run itself was given `during`.
    kept->Dialogs().ErrorBox("after the run");
    EXPECT_EQ(idle.Reports, std::vector<std::string>{"after the run"});
    EXPECT_TRUE(during.Reports.empty());
    // Without idle events, the process default has them.
    session.setIdleEvents(nullptr);
    kept->Dialogs().ErrorBox("nobody listens");
    EXPECT_EQ(process.Boxes.Errors, std::vector<std::string>{"nobody listens"});
    // Still the one report from before: after setIdleEvents(nullptr) the second box went to the
    // process default alone.
    EXPECT_EQ(idle.Reports.size(), 1U);
}

TEST(ExportSessionTest, EmptyListIsReportedAndKeepsTheRecording) {
    if (!HaveTestData()) GTEST_SKIP() << "no shared recordings";
    TempDir dir;
    ExportSession session;
    EventLog log;
    ASSERT_EQ(session.run(std::vector<std::filesystem::path>{CopyInput(dir, "plain.QTD")}, {}, log).size(), 1U);
    // Drops the events of the first run, so that the comparison below sees those of the empty run
    // only.
    log.Lines.clear();
    EXPECT_TRUE(session.run({}, {}, log).empty());
    EXPECT_EQ(log.Lines, std::vector<std::string>{"report"});
    // An empty run opens nothing in place of the old recording, so the one from the first run must
    // still be there.
    EXPECT_NE(api::RunOf(session).CurrentFile, nullptr);
}

}  // namespace
}  // namespace qtx
