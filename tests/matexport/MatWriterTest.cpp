/*
 * Checks the bytes of each MAT record writer and the functions that put finished MAT-files on
 * disk. The record tests write into a memory buffer and compare it with a header built by a
 * helper, followed by element bytes given literally, so the little-endian layout is fixed
 * independently of the writer. The saving tests work in a temporary folder and count its entries
 * at the end, so a stray temporary file makes them fail. The last one passes a staging receiver
 * and checks that files appear only once its group is committed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "matexport/MatWriter.h"
#include "platform/Numeric.h"
#include "support/TestSupport.h"

namespace qtx::test {
namespace {

using ByteVec = std::vector<std::uint8_t>;

// The name length counts the terminating zero: for "v" it is 2, so 20 + 2 = 22 bytes stand before
// the data. The fourth field, the imaginary flag, is fixed at 0.
ByteVec Header(std::int32_t type, std::int32_t rows, std::int32_t cols, const std::string& name) {
    return Bytes()
        .I32(type)
        .I32(rows)
        .I32(cols)
        .I32(0)
        .I32(static_cast<std::int32_t>(name.size() + 1))
        .Str(name)
        .U8(0)
        .Data;
}

TEST(MatWriter, HeaderHasZeroImaginaryFlagAndTerminatedName) {
    TMatOutput out;
    WriteMatHeader(out, MatTypeText, 15, 3, "l_name");
    // Literal bytes, so this check does not lean on Header: type 51, 15 rows, 3 columns, flag 0,
    // then length 7 for six letters and the zero.
    const ByteVec expected = {51, 0, 0, 0, 15, 0, 0,   0,   3,   0,   0,   0,   0, 0,
                              0,  0, 7, 0, 0,  0, 'l', '_', 'n', 'a', 'm', 'e', 0};
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(MatWriter, HeaderRefusesNegativeDimensions) {
    TMatOutput out;
    // Each dimension is made negative on its own, so a check of only one of them does not pass.
    EXPECT_THROW(WriteMatHeader(out, MatTypeSingle, -1, 1, "x"), ERangeError);
    EXPECT_THROW(WriteMatHeader(out, MatTypeSingle, 1, -1, "x"), ERangeError);
}

struct ScalarCase {
    const char* What;
    std::function<void(TMatOutput&)> Write;
    std::int32_t Type;
    ByteVec Value;  // little-endian element bytes
};

class MatWriterScalar : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(MatWriterScalar, WritesOneByOneRecordOfItsType) {
    const auto& c = GetParam();
    TMatOutput out;
    c.Write(out);
    ByteVec expected = Header(c.Type, 1, 1, "v");
    expected.insert(expected.end(), c.Value.begin(), c.Value.end());
    EXPECT_EQ(out.Bytes(), expected);
}

// The values have bytes that show a wrong order or width: 1.5f is 0x3FC00000, 65536.0 is 2^16 with
// the biased exponent 1023 + 16 = 0x40F, and -32768 is 0x8000, stored as 00 80.
INSTANTIATE_TEST_SUITE_P(
    All, MatWriterScalar,
    ::testing::Values(
        ScalarCase{"Int32", [](TMatOutput& o) { WriteMatInt32(o, "v", -2); }, 20, {0xFE, 0xFF, 0xFF, 0xFF}},
        ScalarCase{"Int32Max", [](TMatOutput& o) { WriteMatInt32(o, "v", 0x12345678); }, 20, {0x78, 0x56, 0x34, 0x12}},
        ScalarCase{"Single", [](TMatOutput& o) { WriteMatSingle(o, "v", 1.5f); }, 10, {0x00, 0x00, 0xC0, 0x3F}},
        ScalarCase{"Double", [](TMatOutput& o) { WriteMatDouble(o, "v", 65536.0); }, 0, {0, 0, 0, 0, 0, 0, 0xF0, 0x40}},
        ScalarCase{"Int16", [](TMatOutput& o) { WriteMatInt16(o, "v", -32768); }, 30, {0x00, 0x80}},
        ScalarCase{"UInt16", [](TMatOutput& o) { WriteMatUInt16(o, "v", 65535); }, 40, {0xFF, 0xFF}}),
    [](const auto& info) { return std::string(info.param.What); });

TEST(MatWriter, TextIsOneColumnOfItsLength) {
    TMatOutput out;
    WriteMatText(out, "SampleFormat", "float32");
    // Text lies down the rows: the seven letters of "float32" make 7 rows by 1 column, without a
    // terminator in the data.
    ByteVec expected = Header(51, 7, 1, "SampleFormat");
    Bytes tail;
    tail.Str("float32");
    expected.insert(expected.end(), tail.Data.begin(), tail.Data.end());
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(MatWriter, EmptyTextIsOneZeroByte) {
    TMatOutput out;
    WriteMatText(out, "t", "");
    // An empty text still gets one row, so the record is never without an element.
    ByteVec expected = Header(51, 1, 1, "t");
    expected.push_back(0);
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(MatWriter, TextIsCutTo255Characters) {
    TMatOutput out;
    WriteMatText(out, "t", std::string(300, 'x'));
    // The row count is cut together with the data; a header that still said 300 would make a
    // reader run past the record.
    ByteVec expected = Header(51, 255, 1, "t");
    expected.insert(expected.end(), 255, 'x');
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(MatWriter, FixedTextIsCutOrZeroPadded) {
    TMatOutput out;
    out.PutFixedText("abc", 7);
    // A text that is cut fills the field completely, so no zero follows the "g".
    out.PutFixedText("abcdefghij", 7);
    out.PutFixedText("", 2);
    out.PutFixedText(std::string(70, '\xE9'), 100);  // padding longer than one block of zeros
    ByteVec expected = {'a', 'b', 'c', 0, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 0, 0};
    expected.insert(expected.end(), 70, 0xE9);
    expected.insert(expected.end(), 30, 0);
    EXPECT_EQ(out.Bytes(), expected);
}

TEST(SaveMatFile, WritesExactlyTheBytesAndReplacesAnOldFile) {
    TempDir dir;
    const std::string path = dir.File("out.MAT");
    WriteAll(path, ByteVec(5000, 0xAA));  // longer than the new content: nothing of it may remain
    const ByteVec data = {1, 2, 3, 0, 255};
    ASSERT_TRUE(SaveMatFile(path, data));
    EXPECT_EQ(ReadAll(path), data);
    // Empty content is a valid file of length zero, and it also replaces what was there.
    ASSERT_TRUE(SaveMatFile(path, {}));
    EXPECT_TRUE(ReadAll(path).empty());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// Given a staging receiver, in-memory and streamed MAT-files both go to it
// and land only with its commit, together.
TEST(SaveMatFile, BothFormsGoToTheGivenStaging) {
    struct GroupStaging : TMatStaging {
        bool Stage(const std::string& Path, const platform::FileProducer& Produce) noexcept override {
            std::size_t ticket = 0;
            Paths.push_back(Path);
            // StageWith passes on the producer's own exceptions. One leaving this noexcept method
            // would end the process, so it becomes false here.
            try {
                return Group.StageWith(Path, Produce, ticket).Ok();
            } catch (...) {
                return false;
            }
        }
        platform::AtomicGroup Group;
        // Noted before the staging is tried, so refused paths are listed too.
        std::vector<std::string> Paths;
    } staging;
    TempDir dir;
    const std::string header = dir.File("h.MAT"), data = dir.File("d.MAT");
    ASSERT_TRUE(SaveMatFile(header, ByteVec{1, 2}, &staging));
    // Only offset 1 is written; byte 0 is a gap that reads as zero, giving {0, 7} below.
    ASSERT_TRUE(SaveMatFileWith(
        data, [](TMatFileSink& sink) { sink.WriteAt(1, ByteVec{7}); }, &staging));
    EXPECT_FALSE(SaveMatFileWith(
        dir.File("x.MAT"), [](TMatFileSink&) { throw std::runtime_error("bad data"); }, &staging));
    EXPECT_EQ(staging.Paths, (std::vector<std::string>{header, data, dir.File("x.MAT")}));
    EXPECT_FALSE(std::filesystem::exists(header));
    EXPECT_FALSE(std::filesystem::exists(data));
    const std::vector<platform::FileStatus> results = staging.Group.Commit();
    // The producer that threw left no entry in the group, so two results come back for three
    // requests.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].Ok() && results[1].Ok());
    EXPECT_EQ(ReadAll(header), (ByteVec{1, 2}));
    EXPECT_EQ(ReadAll(data), (ByteVec{0, 7}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 2);
}

}  // namespace
}  // namespace qtx::test
