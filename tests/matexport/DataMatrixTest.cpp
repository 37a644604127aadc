// The samples matrix (qtx_data): read back from the MAT-file it equals the
// library's physical values frame by frame, after exactly the variables the
// export writes without it; one too large or a recording that ends early
// leaves no MAT-file and says why.
#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "MatTestSupport.h"
#include "formats/FileType.h"
#include "matexport/DataMatrix.h"
#include "matexport/ExportHeader.h"
#include "matexport/MatStream.h"
#include "matexport/MatWriter.h"
#include "platform/MemoryFileSystem.h"
#include "support/MatFile.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

namespace fs = std::filesystem;

struct RecordingCase {
    const char* Name;    // file name in the scratch folder
    const char* Shared;  // inputs/<Shared>, or null: made by qtx_kinds_recording
    int Format;          // for the generated ones
    int Frames;
};

// Every sample format, every channel kind, unrecorded channels, a recorded
// channel of kind 0 and frame positions out of channel-number order.
const std::vector<RecordingCase>& Recordings() {
    static const std::vector<RecordingCase> cases = {
        {"plain.QTD", "plain.QTD", 0, 0},     {"format0.QTX", "format0.QTX", 0, 0},
        {"format1.QTX", "format1.QTX", 0, 0}, {"format2.QTX", "format2.QTX", 0, 0},
        {"format3.QTX", "format3.QTX", 0, 0}, {"gaps.QTD", "gaps.QTD", 0, 0},
        {"kinds.QTD", nullptr, 0, 64},        {"kinds0.QTX", nullptr, 0, 300},
        {"kinds1.QTX", nullptr, 1, 300},      {"kinds2.QTX", nullptr, 2, 300},
        {"kinds3.QTX", nullptr, 3, 160000},  // more than one block of values
    };
    return cases;
}

std::unique_ptr<TStdFileTS> Open(const std::string& path) {
    std::int16_t type = -1;
    std::unique_ptr<TStdFileTS> f;
    if (!FileTypeFromName(path, type, true) || !OpenTimeSeriesFile(f, path, type, ModeRead, true) || !f->IsOpen)
        throw std::runtime_error("cannot open " + path);
    return f;
}

// The recording of a case in Dir; false when the shared data are missing.
bool Prepare(const RecordingCase& c, const TempDir& dir, std::string& path) {
    path = dir.File(c.Name);
    if (c.Shared) {
        const std::string source = TestDataDir() + "/inputs/" + c.Shared;
        if (!fs::exists(source)) return false;
        fs::copy_file(source, path);
        fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
        return true;
    }
    if (RunProgram("qtx_kinds_recording", {path, std::to_string(c.Format), std::to_string(c.Frames)}) != 0)
        throw std::runtime_error("qtx_kinds_recording failed for " + path);
    return true;
}

std::vector<std::int16_t> ExportedChannels(TStdFileTS& f) {
    std::vector<std::int16_t> out;
    for (int ch = 0; ch < f.MaxChannels; ++ch)
        if (f.GetChannelKind(static_cast<std::int16_t>(ch)) != KindNone) out.push_back(static_cast<std::int16_t>(ch));
    return out;
}

std::uint32_t Bits(float v) { return std::bit_cast<std::uint32_t>(v); }
std::uint64_t Bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct DataCase {
    RecordingCase Recording;
    bool Double;
    bool Extended;
};

std::vector<DataCase> DataCases() {
    std::vector<DataCase> cases;
    for (const auto& r : Recordings()) {
        cases.push_back({r, false, false});
        cases.push_back({r, true, true});
    }
    return cases;
}

class DataMatrixTest : public ::testing::TestWithParam<DataCase> {};

TEST_P(DataMatrixTest, EqualsThePhysicalSamplesAfterTheOtherVariables) {
    const DataCase& c = GetParam();
    TempDir dir;
    DialogScope boxes;
    std::string input;
    if (!Prepare(c.Recording, dir, input)) GTEST_SKIP() << "no shared test data at " << TestDataDir();

    const TExportOptions without{.Extended = c.Extended};
    const TExportOptions with{.Extended = c.Extended, .Data = true, .DataDouble = c.Double};
    auto exported = Open(input);
    ASSERT_TRUE(ExportHeader(input, exported.get(), without));
    const std::vector<std::uint8_t> variables = ReadAll(MatFileName(input));
    ASSERT_TRUE(ExportHeader(input, exported.get(), with)) << ::testing::PrintToString(boxes.Boxes.Errors);
    const std::vector<std::uint8_t> bytes = ReadAll(MatFileName(input));

    // The other variables byte for byte, then the matrix as the last one.
    ASSERT_GT(bytes.size(), variables.size());
    ASSERT_TRUE(std::equal(variables.begin(), variables.end(), bytes.begin()));
    const std::vector<MatVariable> vars = ParseMat(bytes);
    const MatVariable& m = vars.back();
    EXPECT_EQ(m.Offset, variables.size());
    EXPECT_EQ(m.Name, DataMatrixName);
    EXPECT_EQ(m.Type, c.Double ? MatTypeDouble : MatTypeSingle);

    // Compared with a fresh object, whose window has not been walked.
    auto reference = Open(input);
    const std::vector<std::int16_t> channels = ExportedChannels(*reference);
    ASSERT_EQ(m.Rows, reference->SampleCount);
    ASSERT_EQ(m.Columns, static_cast<std::int32_t>(channels.size()));
    const std::size_t rows = static_cast<std::size_t>(m.Rows);
    int mismatches = 0;
    for (std::size_t frame = 0; frame < rows; ++frame) {
        if (frame == 0)
            reference->SeekSample(0);
        else
            reference->SkipFrames(1);
        ASSERT_FALSE(reference->EndOfData) << frame;
        for (std::size_t k = 0; k < channels.size(); ++k) {
            const double want = reference->GetPhysicalSample(channels[k]);
            const std::size_t i = k * rows + frame;  // column after column
            // Bit for bit: the library's value, rounded to single for a single matrix.
            const bool same = c.Double ? Bits(m.Element<double>(i)) == Bits(want)
                                       : Bits(m.Element<float>(i)) == Bits(static_cast<float>(want));
            if (!same && ++mismatches <= 5) ADD_FAILURE() << "frame " << frame << " channel " << channels[k];
        }
    }
    EXPECT_EQ(mismatches, 0);
}

INSTANTIATE_TEST_SUITE_P(Recordings, DataMatrixTest, ::testing::ValuesIn(DataCases()), [](const auto& info) {
    std::string name = info.param.Recording.Name;
    name.erase(name.find('.'));
    name += name == "kinds" ? "QTD" : "";
    return name + (info.param.Double ? "_double_full" : "_single");
});

// The size limit of the format counts the whole file: the variables before
// the matrix, its record header and its elements.
TEST(DataMatrix, SizeLimitIsTheWholeFile) {
    struct Limit {
        std::int64_t Frames;
        bool Double;
        bool Refused;
    };
    // 29 bytes of record header ("qtx_data" and its zero byte) before the
    // elements: (2^31 - 1 - 29) / 4 and / 8 elements fit.
    const Limit limits[] = {
        {536870904, false, false}, {536870905, false, true}, {268435452, true, false},
        {268435453, true, true},   {0, true, false},
    };
    for (const Limit& l : limits) {
        TFakeFile f;
        f.SampleCount = l.Frames;
        TMatOutput out;
        if (l.Refused) {
            EXPECT_THROW(BeginDataMatrix(out, f, 1, l.Double), EDataExport) << l.Frames;
            EXPECT_TRUE(out.Bytes().empty()) << l.Frames;
        } else {
            const TDataMatrix m = BeginDataMatrix(out, f, 1, l.Double);
            EXPECT_EQ(m.Offset, 29u);
            EXPECT_EQ(out.Bytes().size(), 29u);
            EXPECT_EQ(m.Frames, l.Frames);
        }
    }
}

// Refused before anything is written: the MAT-file that stood there stays,
// no temporary file is left, and the box says why.
TEST(DataMatrix, TooLargeLeavesThePreviousFileAndSaysWhy) {
    TempDir dir;
    DialogScope boxes;
    TFakeFile file;
    file.ChannelCount = 1;
    file.Channels[0] = {KindLinear, "a", "V", -1.0, 1.0};
    file.SampleCount = 600'000'000;
    const std::string input = dir.File("rec.QTD");
    ASSERT_TRUE(ExportHeader(input, &file));
    const std::vector<std::uint8_t> before = ReadAll(MatFileName(input));

    EXPECT_FALSE(ExportHeader(input, &file, TExportOptions{.Data = true}));
    EXPECT_EQ(ReadAll(MatFileName(input)), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);
    ASSERT_EQ(boxes.Boxes.Errors.size(), 1u);
    EXPECT_NE(boxes.Boxes.Errors[0].find("600000000 frames x 1 channels"), std::string::npos) << boxes.Boxes.Errors[0];
    EXPECT_NE(boxes.Boxes.Errors[0].find("2 GiB"), std::string::npos);
}

// A recording whose frames stop before its sample count: the header alone
// still exports, with the samples nothing is written and the box says where
// they end.
TEST(DataMatrix, CutRecordingLeavesThePreviousFile) {
    TempDir dir;
    std::string input;
    if (!Prepare({"plain.QTD", "plain.QTD", 0, 0}, dir, input)) GTEST_SKIP() << "no shared test data";
    DialogScope boxes;
    {
        auto f = Open(input);
        ASSERT_TRUE(ExportHeader(input, f.get()));
    }
    const std::vector<std::uint8_t> before = ReadAll(MatFileName(input));
    fs::resize_file(input, fs::file_size(input) - 3);

    auto f = Open(input);
    EXPECT_FALSE(ExportHeader(input, f.get(), TExportOptions{.Data = true}));
    EXPECT_EQ(ReadAll(MatFileName(input)), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2);
    bool said = false;
    for (const auto& text : boxes.Boxes.Errors)
        said = said || text.find("samples end at frame 59 of 60") != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(boxes.Boxes.Errors);
}

// A value that single precision cannot hold (a normalised single far outside
// -1..+1 times a large gain): refused with the reason, exported in double.
TEST(DataMatrix, ValueTooLargeForSingle) {
    TempDir dir;
    DialogScope boxes;
    const std::string input = dir.File("huge.QTX");
    {
        std::int16_t type = -1;
        std::unique_ptr<TStdFileTS> f;
        ASSERT_TRUE(FileTypeFromName(input, type, true));
        ASSERT_TRUE(OpenTimeSeriesFile(f, input, type, ModeCreate, true));
        f->SetSampleFormat(3);
        f->ClearChannelSelection();
        f->SelectChannel(4);
        f->SetChannelCount(1);
        f->SetChannelKind(4, KindLinear);
        f->SetChannelMin(4, -1000.0);
        f->SetChannelMax(4, 1000.0);
        ASSERT_TRUE(f->WriteHeader());
        f->BeginWriteAt(0);
        for (const float stored : {0.0f, 1e38f}) {
            f->SetStoredValue(std::bit_cast<std::uint32_t>(stored), 4);
            f->AppendFrame();
        }
        f->FlushWindow();
        f->SetSampleCount(2);
        ASSERT_TRUE(f->WriteHeader());
    }
    auto f = Open(input);
    EXPECT_FALSE(ExportHeader(input, f.get(), TExportOptions{.Data = true}));
    EXPECT_FALSE(fs::exists(MatFileName(input)));
    ASSERT_EQ(boxes.Boxes.Errors.size(), 1u);
    EXPECT_NE(boxes.Boxes.Errors[0].find("channel 4 in frame 1 does not fit in single precision"), std::string::npos)
        << boxes.Boxes.Errors[0];

    ASSERT_TRUE(ExportHeader(input, f.get(), TExportOptions{.Data = true, .DataDouble = true}));
    const MatVariable m = ParseMat(ReadAll(MatFileName(input))).back();
    f->SeekSample(1);
    EXPECT_EQ(m.Element<double>(1), f->GetPhysicalSample(4));
    EXPECT_GT(m.Element<double>(1), 1e39);
}

// Streamed content goes through the same temporary file and commit: a
// producer that fails after writing leaves the previous file and no other.
TEST(DataMatrix, FailedStreamLeavesThePreviousFile) {
    TempDir dir;
    const std::string path = dir.File("x.MAT");
    const std::vector<std::uint8_t> old = {1, 2, 3};
    WriteAll(path, old);
    const std::vector<std::uint8_t> part(1000, 7);
    EXPECT_FALSE(SaveMatFileWith(path, [&](TMatFileSink& sink) {
        sink.WriteAt(0, part);
        throw std::runtime_error("read failed");
    }));
    EXPECT_EQ(ReadAll(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1);

    // Writes out of order land where they were aimed.
    ASSERT_TRUE(SaveMatFileWith(path, [](TMatFileSink& sink) {
        const std::uint8_t b[] = {9, 9}, a[] = {5};
        sink.WriteAt(3, b);
        sink.WriteAt(0, a);
    }));
    EXPECT_EQ(ReadAll(path), (std::vector<std::uint8_t>{5, 0, 0, 9, 9}));
}

// A recording opened through the in-memory backend exports its MAT-file
// there, byte for byte what the export writes on disk, through both the
// whole-content and the streamed save.
struct MemoryExportCase {
    const char* Name;
    const char* Shared;
    TExportOptions Options;
};

class MemoryExportTest : public ::testing::TestWithParam<MemoryExportCase> {};

TEST_P(MemoryExportTest, WritesTheSameBytesAsOnDisk) {
    const MemoryExportCase& c = GetParam();
    const std::string source = TestDataDir() + "/inputs/" + c.Shared;
    if (!fs::exists(source)) GTEST_SKIP() << "no shared test data at " << TestDataDir();
    DialogScope boxes;
    TempDir dir;
    const std::string onDisk = dir.File(c.Shared);
    fs::copy_file(source, onDisk);
    ASSERT_TRUE(ExportHeader(onDisk, Open(onDisk).get(), c.Options));
    const std::vector<std::uint8_t> expected = ReadAll(MatFileName(onDisk));

    platform::MemoryFileSystem files;
    const std::string inMemory = std::string("run/") + c.Shared;
    files.SetFile(inMemory, ReadAll(source));
    files.SetFile(MatFileName(inMemory), {1, 2, 3});  // replaced
    std::int16_t type = -1;
    std::unique_ptr<TStdFileTS> f;
    ASSERT_TRUE(FileTypeFromName(inMemory, type, true));
    ASSERT_TRUE(OpenTimeSeriesFile(f, inMemory, type, ModeRead, true, nullptr, files) && f->IsOpen);
    ASSERT_TRUE(ExportHeader(inMemory, f.get(), c.Options)) << ::testing::PrintToString(boxes.Boxes.Errors);
    f.reset();
    EXPECT_EQ(files.Content(MatFileName(inMemory)), expected);
    EXPECT_EQ(files.Paths(), (std::vector<std::string>{MatFileName(inMemory), inMemory}));
    EXPECT_EQ(files.OpenHandles(), 0u);

    // A sync that fails keeps the previous MAT-file and leaves no temporary.
    const std::vector<std::uint8_t> previous = files.Content(MatFileName(inMemory));
    files.FailStep(platform::MemoryFileSystem::Step::Sync, EIO);
    ASSERT_TRUE(OpenTimeSeriesFile(f, inMemory, type, ModeRead, true, nullptr, files) && f->IsOpen);
    EXPECT_FALSE(ExportHeader(inMemory, f.get(), c.Options));
    EXPECT_EQ(files.Content(MatFileName(inMemory)), previous);
    EXPECT_EQ(files.Paths(), (std::vector<std::string>{MatFileName(inMemory), inMemory}));
}

INSTANTIATE_TEST_SUITE_P(Shared, MemoryExportTest,
                         ::testing::Values(MemoryExportCase{"header", "plain.QTD", {}},
                                           MemoryExportCase{"extended", "format2.QTX", {.Extended = true}},
                                           MemoryExportCase{"data_single", "format1.QTX", {.Data = true}},
                                           MemoryExportCase{"data_double_extended",
                                                            "gaps.QTD",
                                                            {.Extended = true, .Data = true, .DataDouble = true}}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qtx::test
