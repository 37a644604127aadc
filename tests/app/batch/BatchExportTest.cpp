// The batch run against stand-in services: the order of its steps, the row
// messages, the progress texts, the boxes and the life of the file object.
#include "app/batch/BatchExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"
#include "tsfile/StdFileTS.h"

namespace qtx::batch {
namespace {

using Log = std::vector<std::string>;

// A row of the list as the user left it: a path and its last message.
TBatchRow Row(std::string path, std::string message) {
    TBatchRow row;
    row.Path = std::move(path);
    row.Message = std::move(message);
    return row;
}

bool Contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// Writes every call of the run into one log, so that the tests see the order.
struct Recorder : IRowList, IProgressSink, IStartCommand, platform::IDialogs {
    // The same log is given to the fake services and the fake file objects, so one sequence holds
    // the calls to the window side, the calls to the library side and the destructions. It is a
    // reference, so the test's log has to outlive the recorder.
    Log& log;
    std::vector<TBatchRow> rows;
    std::string progress;
    bool startEnabled = true;

    explicit Recorder(Log& l) : log(l) {}

    std::size_t Count() const override { return rows.size(); }
    std::string Path(std::size_t i) const override { return rows.at(i).Path; }
    void SetMessage(std::size_t i, const std::string& m) override {
        // An empty message is logged as "clear 0", others as "msg 0 exported". That keeps the
        // wiping of old messages before the run apart from the results in the expected logs.
        log.push_back(m.empty() ? "clear " + std::to_string(i) : "msg " + std::to_string(i) + " " + m);
        rows.at(i).Message = m;
    }
    void Repaint() override { log.push_back("repaint rows"); }
    void ShowProgress(const std::string& t) override {
        log.push_back("progress " + t);
        // The last text is kept beside the log, so that a test can check the final progress
        // without searching for it.
        progress = t;
    }
    void RepaintAll() override { log.push_back("repaint all"); }
    void SetStartEnabled(bool on) override {
        log.push_back(on ? "start on" : "start off");
        startEnabled = on;
    }
    void ErrorBox(const std::string& text) override { log.push_back("box " + text); }
    bool ConfirmBox(const std::string& text) override {
        // Refuses every question, but logs it first: a confirmation that a case does not expect
        // would make the comparison of the whole log fail.
        log.push_back("confirm " + text);
        return false;
    }
};

// A file object that tells when it goes.
class FakeFile : public TStdFileTS {
public:
    FakeFile(const std::string& name, Log& log, platform::IDialogs* boxes)
        : TStdFileTS(ModeRead, name, true, boxes), log_(log) {}
    // FileName belongs to the base class, which is destroyed after this body, so it can still be
    // read here. The log is written through a reference, so tests declare it before the run that
    // owns the file object.
    ~FakeFile() override { log_.push_back("destroy " + FileName); }

private:
    Log& log_;
};

// Stand-ins for the library.  Names decide the outcome: extension QTD/QTX/TEM
// (any case) is known; "throw-type", "throw-open", "throw-export" raise;
// "fail-export" makes the export give false.  The unknown-name box goes
// to the boxes the run gives, as the library's does.
TExportServices FakeServices(Log& log) {
    // The three lambdas keep a reference to the log, so the returned services, and a run built
    // from them, must not be used after the log is gone.
    TExportServices s;
    s.FileTypeFromName = [&log](const std::string& name, std::int16_t& type, bool show, platform::IDialogs* boxes) {
        // Logged before anything can throw, so a failing lookup still leaves its line. The case
        // with throw-type.QTD relies on it: its "type" line is followed directly by the epilogue.
        log.push_back("type " + name + (show ? " box" : " nobox"));
        if (Contains(name, "throw-type")) throw std::runtime_error("type");
        // Takes the last four characters, dot included: "c.qtx" gives ".qtx", which the loop below
        // turns into ".QTX". A name shorter than four characters gives an empty extension and so
        // counts as unknown.
        const std::string ext = name.size() >= 4 ? name.substr(name.size() - 4) : "";
        std::string up;
        for (char c : ext) up += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        if (up == ".TEM")
            type = 0;
        else if (up == ".QTD")
            type = 1;
        else if (up == ".QTX")
            type = 2;
        else {
            // An unknown extension leaves the type as the caller set it, which is why the expected
            // log has "type -1" at the open of b.txt. The boxes pointer is used unchecked and must
            // be set whenever show is true.
            if (show) boxes->ErrorBox("unknown " + name);
            return false;
        }
        return true;
    };
    s.OpenTimeSeriesFile = [&log](std::unique_ptr<TStdFileTS>& obj, const std::string& name, std::int16_t type,
                                  std::int16_t mode, bool show, platform::IDialogs* boxes, platform::IFileBackend&) {
        log.push_back("open " + name + " type " + std::to_string(type) + " mode " + std::to_string(mode) +
                      (show ? " show" : " quiet"));
        // The previous object goes first, before the type check and the throw. So "destroy a.QTD"
        // comes right after the "open" line even when the open then fails or raises, and the
        // caller is left with an empty pointer.
        obj.reset();
        // Type 0 (.TEM) and the untouched -1 stop here without an object. The export is still
        // called afterwards and logs "of none".
        if (type != 1 && type != 2) return false;
        if (Contains(name, "throw-open")) throw EFileTS("open");
        obj = std::make_unique<FakeFile>(name, log, boxes);
        return true;
    };
    s.ExportHeader = [&log](const std::string& name, TStdFileTS* file, const qtx::TExportOptions& options,
                            platform::IDialogs*, TMatStaging*) {
        // The row's name and the name inside the file object are logged separately, so an export
        // that got the object of another row would show up as "export b.QTD of a.QTD".
        log.push_back("export " + name + " of " + (file ? file->FileName : std::string("none")) +
                      (options.Extended ? " extended" : ""));
        if (Contains(name, "throw-export")) throw std::runtime_error("export");
        // A missing file object gives false just as a failed export does, and the run turns both
        // into "Processing error".
        return file != nullptr && !Contains(name, "fail-export");
    };
    return s;
}

// The steps every run makes before its first file, for n rows.
Log Prologue(int n) {
    // All rows are cleared before the first file is touched. For n = 2 the steps are "clear 0",
    // "clear 1", the progress text, "start off" and "repaint all".
    Log l;
    for (int i = 0; i < n; ++i) l.push_back("clear " + std::to_string(i));
    l.insert(l.end(), {"progress exporting...", "start off", "repaint all"});
    return l;
}

// The steps after each file.
Log Epilogue(int i, int n, const std::string& message) {
    // The row index counts from 0 and the progress from 1: Epilogue(1, 3, "Fatal error") gives
    // "msg 1 Fatal error" and then "progress File 2 of 3 exported". A failed file is counted in
    // the progress as well, and "start on" comes after each file, not just after the last.
    return {"msg " + std::to_string(i) + " " + message,
            "progress File " + std::to_string(i + 1) + " of " + std::to_string(n) + " exported", "start on",
            "repaint rows"};
}

// Joins the parts in the order given. A braced list of strings can stand beside a Prologue or
// Epilogue call, because each part is converted to a Log.
Log Cat(std::initializer_list<Log> parts) {
    Log out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The expected messages are compared only when there are paths.
struct RunCase {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::string> expectedMessages;
    Log expectedLog;
};

// A non-empty case is a Prologue, then for each file its own steps and an Epilogue. An object's
// "destroy" line belongs to the steps of a later file, since the next open releases it. After
// throw-open.QTD the following open has no such line: a.QTD was already released and nothing took
// its place.
std::vector<RunCase> RunCases() {
    return {
        {"EmptyListShowsOnlyTheBox", {}, {}, {"box File list is empty!"}},
        {"OneRecording",
         {"a.QTD"},
         {"exported"},
         Cat({Prologue(1),
              {"type a.QTD box", "open a.QTD type 1 mode 1 show", "export a.QTD of a.QTD"},
              Epilogue(0, 1, "exported")})},
        {"UnknownExtensionInTheMiddle",
         {"a.QTD", "b.txt", "c.qtx"},
         {"exported", "Processing error", "exported"},
         Cat({Prologue(3),
              {"type a.QTD box", "open a.QTD type 1 mode 1 show", "export a.QTD of a.QTD"},
              Epilogue(0, 3, "exported"),
              // No type is passed on: the open only releases the previous object.
              {"type b.txt box", "box unknown b.txt", "open b.txt type -1 mode 1 show", "destroy a.QTD",
               "export b.txt of none"},
              Epilogue(1, 3, "Processing error"),
              {"type c.qtx box", "open c.qtx type 2 mode 1 show", "export c.qtx of c.qtx"},
              Epilogue(2, 3, "exported")})},
        {"BaseClassExtensionCreatesNoObject",
         {"a.tem"},
         {"Processing error"},
         Cat({Prologue(1),
              {"type a.tem box", "open a.tem type 0 mode 1 show", "export a.tem of none"},
              Epilogue(0, 1, "Processing error")})},
        {"ExportFailure",
         {"fail-export.QTD", "b.QTD"},
         {"Processing error", "exported"},
         Cat({Prologue(2),
              {"type fail-export.QTD box", "open fail-export.QTD type 1 mode 1 show",
               "export fail-export.QTD of fail-export.QTD"},
              Epilogue(0, 2, "Processing error"),
              {"type b.QTD box", "open b.QTD type 1 mode 1 show", "destroy fail-export.QTD", "export b.QTD of b.QTD"},
              Epilogue(1, 2, "exported")})},
        {"ExceptionInOpenIsFatalAndTheRunGoesOn",
         {"a.QTD", "throw-open.QTD", "c.QTD"},
         {"exported", "Fatal error", "exported"},
         Cat({Prologue(3),
              {"type a.QTD box", "open a.QTD type 1 mode 1 show", "export a.QTD of a.QTD"},
              Epilogue(0, 3, "exported"),
              {"type throw-open.QTD box", "open throw-open.QTD type 1 mode 1 show", "destroy a.QTD"},
              Epilogue(1, 3, "Fatal error"),
              {"type c.QTD box", "open c.QTD type 1 mode 1 show", "export c.QTD of c.QTD"},
              Epilogue(2, 3, "exported")})},
        {"ExceptionInExportIsFatal",
         {"throw-export.QTX"},
         {"Fatal error"},
         Cat({Prologue(1),
              {"type throw-export.QTX box", "open throw-export.QTX type 2 mode 1 show",
               "export throw-export.QTX of throw-export.QTX"},
              Epilogue(0, 1, "Fatal error")})},
        {"ExceptionInTypeLookupIsFatal",
         {"throw-type.QTD", "b.QTD"},
         {"Fatal error", "exported"},
         Cat({Prologue(2),
              {"type throw-type.QTD box"},
              Epilogue(0, 2, "Fatal error"),
              {"type b.QTD box", "open b.QTD type 1 mode 1 show", "export b.QTD of b.QTD"},
              Epilogue(1, 2, "exported")})},
        {"SameFileTwiceIsExportedTwice",
         {"a.QTD", "a.QTD"},
         {"exported", "exported"},
         Cat({Prologue(2),
              {"type a.QTD box", "open a.QTD type 1 mode 1 show", "export a.QTD of a.QTD"},
              Epilogue(0, 2, "exported"),
              {"type a.QTD box", "open a.QTD type 1 mode 1 show", "destroy a.QTD", "export a.QTD of a.QTD"},
              Epilogue(1, 2, "exported")})},
    };
}

class BatchRunTable : public ::testing::TestWithParam<RunCase> {};

TEST_P(BatchRunTable, StepsMessagesAndProgress) {
    const RunCase& c = GetParam();
    Log log;
    Recorder ui(log);
    // Each row starts with a leftover message, as after an earlier run, so the run has something
    // to clear.
    for (const auto& p : c.paths) ui.rows.push_back(Row(p, "old"));
    ui.progress = "before";
    {
        // The run lives in its own block, so that its last file object is destroyed, and logged,
        // before the log is compared.
        TBatchExport run(FakeServices(log));
        run.Process(ui, ui, ui, ui);
        EXPECT_EQ(run.FileCount, static_cast<std::int32_t>(c.paths.size()));
    }
    // Drop what the destructor of the run logged.
    while (!log.empty() && log.back().rfind("destroy ", 0) == 0) log.pop_back();

    // Compares the whole log, so an extra, missing or swapped step fails the case, not just a
    // wrong result.
    EXPECT_EQ(log, c.expectedLog);
    std::vector<std::string> messages;
    for (const auto& r : ui.rows) messages.push_back(r.Message);
    if (c.paths.empty()) {
        // With no rows the run stops after its box, so the progress text from before is still
        // there.
        EXPECT_EQ(ui.progress, "before");
    } else {
        EXPECT_EQ(messages, c.expectedMessages);
        // The last text is "File n of n exported" whatever became of the files: a single row that
        // ends in "Fatal error" still gives "File 1 of 1 exported".
        EXPECT_EQ(ui.progress,
                  ProgressText(static_cast<std::int32_t>(c.paths.size()), static_cast<std::int32_t>(c.paths.size())));
    }
    // For an empty list this is the initial value, as the run never switches the command off.
    // Otherwise the last epilogue has switched it on again.
    EXPECT_TRUE(ui.startEnabled);
}

INSTANTIATE_TEST_SUITE_P(Cases, BatchRunTable, ::testing::ValuesIn(RunCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BatchRun, FileObjectLivesUntilTheNextOpenOrRelease) {
    Log log;
    Recorder ui(log);
    ui.rows = {Row("a.QTD", ""), Row("b.QTX", "")};
    // Declared after the log and the recorder, so it is destroyed before them; the file object it
    // still holds writes its last line into the log.
    TBatchExport run(FakeServices(log));
    run.Process(ui, ui, ui, ui);

    ASSERT_NE(run.CurrentFile, nullptr);
    EXPECT_EQ(run.CurrentFile->FileName, "b.QTX");
    EXPECT_EQ(run.CurrentName, "b.QTX");
    // Opening b.QTX released a.QTD, but the end of the run releases nothing, so the last object
    // stays available to the caller.
    EXPECT_EQ(std::count(log.begin(), log.end(), "destroy b.QTX"), 0);

    // A second run keeps the object until its first open replaces it.
    ui.rows = {Row("c.QTD", "exported")};
    log.clear();
    run.Process(ui, ui, ui, ui);
    const Log expected =
        Cat({Prologue(1),
             {"type c.QTD box", "open c.QTD type 1 mode 1 show", "destroy b.QTX", "export c.QTD of c.QTD"},
             Epilogue(0, 1, "exported")});
    EXPECT_EQ(log, expected);

    log.clear();
    run.ReleaseFile();
    EXPECT_EQ(log, Log{"destroy c.QTD"});
    EXPECT_EQ(run.CurrentFile, nullptr);
}

TEST(BatchRun, EmptyListLeavesThePreviousObjectAndCount) {
    Log log;
    Recorder ui(log);
    ui.rows = {Row("a.QTD", "")};
    TBatchExport run(FakeServices(log));
    run.Process(ui, ui, ui, ui);
    // The second run finds no rows. It sets FileCount to 0 but returns before any open, so the
    // object of a.QTD from the first run survives.
    ui.rows.clear();
    log.clear();
    run.Process(ui, ui, ui, ui);
    EXPECT_EQ(log, Log{"box File list is empty!"});
    ASSERT_NE(run.CurrentFile, nullptr);
    EXPECT_EQ(run.CurrentFile->FileName, "a.QTD");
    EXPECT_EQ(run.FileCount, 0);
}

TEST(BatchRun, LibraryBoxesGoToTheRunsDialogsOnlyDuringTheRun) {
    test::DialogScope outer;  // what was installed before the run
    Log log;
    Recorder ui(log);
    ui.rows = {Row("x.dat", "")};
    TBatchExport run(FakeServices(log));
    run.Process(ui, ui, ui, ui);
    // The box for the unknown extension must reach the recorder that was passed to Process; the
    // next checks make sure that it did not also go to the boxes installed outside, and that those
    // are still the process default.
    EXPECT_NE(std::find(log.begin(), log.end(), "box unknown x.dat"), log.end());
    EXPECT_TRUE(outer.Boxes.Errors.empty());
    EXPECT_EQ(&platform::Dialogs(), &outer.Boxes);
    // Outside a run they go to the idle boxes, or the process default without them.
    run.FileDialogs().ErrorBox("after the run");
    EXPECT_EQ(outer.Boxes.Errors, std::vector<std::string>{"after the run"});
    test::RecordingDialogs idle;
    run.SetIdleDialogs(&idle);
    // Once idle boxes are set they take the text alone: the outer list keeps its single entry from
    // before.
    run.FileDialogs().ErrorBox("idle");
    EXPECT_EQ(idle.Errors, std::vector<std::string>{"idle"});
    EXPECT_EQ(outer.Boxes.Errors.size(), 1u);
}

TEST(BatchRun, ExportOptionsReachEveryExportOfTheRun) {
    Log log;
    Recorder ui(log);
    ui.rows = {Row("a.QTD", ""), Row("b.QTX", "")};
    TBatchExport run(FakeServices(log));
    // Set on the run and not passed to Process; the fake export adds " extended" to its line when
    // the option arrives.
    run.ExportOptions.Extended = true;
    run.Process(ui, ui, ui, ui);
    EXPECT_NE(std::find(log.begin(), log.end(), "export a.QTD of a.QTD extended"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "export b.QTX of b.QTX extended"), log.end());
}

TEST(BatchRun, MissingServiceIsRefused) {
    Log log;
    for (int missing = 0; missing < 3; ++missing) {
        TExportServices s = FakeServices(log);
        // Assigning nullptr empties the std::function. The constructor has to refuse it, so the
        // gap shows up before a run starts and not at the first call in the middle of a list.
        if (missing == 0) s.FileTypeFromName = nullptr;
        if (missing == 1) s.OpenTimeSeriesFile = nullptr;
        if (missing == 2) s.ExportHeader = nullptr;
        // The braces matter: TBatchExport(s) as a statement would declare a new variable called s
        // instead of building a run from these services.
        EXPECT_THROW(TBatchExport{s}, std::invalid_argument) << missing;
    }
}

TEST(BatchRun, RowVectorKeepsOrderAndChecksIndex) {
    // The repeated "b" must stay a row of its own, since the same file may be listed twice. Index
    // 3 equals Count and is the first one out of range.
    TRowVector rows({"b", "a", "b"});
    ASSERT_EQ(rows.Count(), 3u);
    EXPECT_EQ(rows.Path(0), "b");
    EXPECT_EQ(rows.Path(1), "a");
    EXPECT_EQ(rows.Path(2), "b");
    EXPECT_THROW(rows.Path(3), std::out_of_range);
    EXPECT_THROW(rows.SetMessage(3, "x"), std::out_of_range);
}

TEST(BatchRun, ProgressTextFillsBothNumbers) {
    EXPECT_EQ(ProgressText(1, 3), "File 1 of 3 exported");
    // Numbers of different lengths show that each one is inserted whole and in the right place.
    EXPECT_EQ(ProgressText(12, 345), "File 12 of 345 exported");
}

}  // namespace
}  // namespace qtx::batch
