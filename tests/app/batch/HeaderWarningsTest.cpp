// Recordings whose header contradicts itself: each row gets a warning naming
// the contradiction, and is exported (or not) exactly as without the check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/batch/BatchExport.h"
#include "support/TestSupport.h"

namespace qtx::batch {
namespace {

namespace fs = std::filesystem;

// One object fills both interface parameters of Process: it ignores the progress texts and the
// start button, since these tests look only at the rows and the files.
struct Quiet : IProgressSink, IStartCommand {
    void ShowProgress(const std::string&) override {}
    void SetStartEnabled(bool) override {}
};

// Where a value goes in a copy of a shared recording: at a byte offset, or
// right after the first record with this tag behind the preamble.
struct Patch {
    std::uint16_t Tag;  // 0: Offset is the byte offset
    // Read only when Tag is 0; with a tag, Apply works out the position itself.
    std::size_t Offset;
    std::vector<std::uint8_t> Value;
};

// Copies the value's bytes as they stand in memory, so the result is little-endian on a
// little-endian host: Le<std::int16_t>(5) gives 05 00. T has to be trivially copyable.
template <class T>
std::vector<std::uint8_t> Le(T v) {
    std::vector<std::uint8_t> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

// Overwrites bytes in place and never changes the length, so everything behind the patched value
// keeps its position.
void Apply(std::vector<std::uint8_t>& bytes, const Patch& p) {
    std::size_t at = p.Offset;
    if (p.Tag != 0) {
        // The tag is searched for with its low byte first: 0x20C8 becomes C8 20.
        const std::uint8_t tag[2] = {static_cast<std::uint8_t>(p.Tag & 0xFF), static_cast<std::uint8_t>(p.Tag >> 8)};
        // Starting behind the 136 bytes of the preamble keeps an equal byte pair in there from
        // being taken for the record.
        const auto it = std::search(bytes.begin() + 136, bytes.end(), tag, tag + 2);
        ASSERT_NE(it, bytes.end()) << "no tag " << p.Tag;
        // The 2 steps over the tag itself, so that the value lands directly behind it.
        at = static_cast<std::size_t>(it - bytes.begin()) + 2;
    }
    ASSERT_LE(at + p.Value.size(), bytes.size());
    std::copy(p.Value.begin(), p.Value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// One row of the run. The extension of Name decides which class reads the copy, whatever header
// Source brought along; that is how the first two rows contradict themselves without a patch.
struct Case {
    const char* Source;  // a shared recording
    const char* Name;    // the crafted copy
    std::vector<Patch> Patches;
    std::string Warning;
};

// The order counts: row i of a run belongs to Cases()[i], and the test's last checks take rows 0
// and 1 for the two swapped formats. The stems must differ too, because each MAT-file is named
// after its recording.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"format1.QTX",
         "qtx_header.QTD",
         {},
         "the header is a QTX header, read as QTD (sample rate and sample format as QTD)"},
        {"plain.QTD",
         "qtd_header.QTX",
         {},
         "the header is a QTD header, read as QTX (sample rate and sample format as QTX)"},
        {"plain.QTD",
         "format5.QTD",
         {{0, 82, Le<std::int16_t>(5)}},
         "the header's format code 5 is neither QTD's nor QTX's, read as QTD"},
        {"plain.QTD",
         "channels.QTD",
         {{0x20C8, 0, Le<std::int16_t>(-3)}},
         "the header gives a negative channel count (-3)"},
        {"format1.QTX",
         "samples.QTX",
         {{0x50FB, 0, Le<std::int64_t>(-5)}},
         "the header gives a negative sample count (-5)"},
        {"plain.QTD",
         "events.QTD",
         {{0x212C, 0, Le<std::int16_t>(-1)}},
         "the header gives a negative event count (-1)"},
        {"plain.QTD",
         "offset.QTD",
         {{0x5065, 0, Le<std::int64_t>(100)}},
         "the data offset 100 lies in front of the end of the header (22144 bytes)"},
        {"format1.QTX",
         "format7.QTX",
         {{0x2069, 0, Le<std::int16_t>(7)}},
         "sample format 7 is not known to the QTX class"},
        {"format1.QTX",
         "format-2.QTX",
         {{0x2069, 0, Le<std::int16_t>(-2)}},
         "sample format -2 is not known to the QTX class"},
    };
    return cases;
}

class HeaderWarnings : public ::testing::Test {
protected:
    void SetUp() override {
        inputs = fs::path(test::TestDataDir()) / "inputs";
        // A skip in SetUp also keeps the test body from running, so no test meets a missing
        // folder.
        if (!fs::exists(inputs / "plain.QTD")) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
    }
    // Runs the rows with the library's services, the header check on or off.
    TRowVector Run(const std::vector<std::string>& Paths, bool Check) {
        TRowVector rows(Paths);
        TExportServices services = LibraryServices();
        // An empty service switches the check off. All else stays the same, so any difference
        // between two runs comes from the check.
        if (!Check) services.HeaderContradictions = nullptr;
        Quiet ui;
        test::RecordingDialogs boxes;
        TBatchExport run(services);
        run.Process(rows, ui, ui, boxes);
        return rows;
    }
    fs::path inputs;
    test::TempDir dir;
};

// Runs the same crafted copies twice, with and without the check, and compares MAT-files, messages
// and causes; only the warnings may differ.
TEST_F(HeaderWarnings, EachContradictionIsNamedAndTheExportStaysAsItWas) {
    std::vector<std::string> paths;
    for (const Case& c : Cases()) {
        std::vector<std::uint8_t> bytes = test::ReadAll((inputs / c.Source).string());
        for (const Patch& p : c.Patches) Apply(bytes, p);
        test::WriteAll(dir.File(c.Name), bytes);
        paths.push_back(dir.File(c.Name));
    }
    // Collects the MAT-file of each row and deletes it, so that the second run cannot pass on
    // files the first one left behind.
    const auto mats = [&] {
        std::vector<std::vector<std::uint8_t>> out;
        for (const std::string& p : paths) {
            const std::string mat = fs::path(p).replace_extension(".MAT").string();
            // A row without a MAT-file gives an empty vector, so "not exported" is compared as
            // well.
            out.push_back(fs::exists(mat) ? test::ReadAll(mat) : std::vector<std::uint8_t>{});
            fs::remove(mat);
        }
        return out;
    };
    const TRowVector checked = Run(paths, true);
    const auto checkedMats = mats();
    const TRowVector unchecked = Run(paths, false);
    EXPECT_EQ(checkedMats, mats());
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        SCOPED_TRACE(Cases()[i].Name);
        // The whole list is compared: a second warning on a row fails just as a missing one does.
        EXPECT_EQ(checked.Rows[i].Warnings, std::vector<std::string>{Cases()[i].Warning});
        EXPECT_TRUE(unchecked.Rows[i].Warnings.empty());
        EXPECT_EQ(checked.Rows[i].Message, unchecked.Rows[i].Message);
        EXPECT_EQ(checked.Rows[i].Cause, unchecked.Rows[i].Cause);
    }
    // The recordings read by the other format's class are exported as before.
    EXPECT_EQ(checked.Rows[0].Message, MsgExported);
    EXPECT_EQ(checked.Rows[1].Message, MsgExported);
}

TEST_F(HeaderWarnings, SharedRecordingsContradictNothing) {
    std::vector<std::string> paths;
    for (const auto& e : fs::directory_iterator(inputs)) {
        // The run writes MAT-files beside the recordings, so it works on copies and leaves the
        // shared folder as it is.
        fs::copy_file(e.path(), dir.Path() / e.path().filename());
        paths.push_back((dir.Path() / e.path().filename()).string());
    }
    for (const TBatchRow& row : Run(paths, true).Rows) EXPECT_TRUE(row.Warnings.empty()) << row.Path;
}

}  // namespace
}  // namespace qtx::batch
