// Choosing the file class by extension and opening recordings with it.
#include "formats/FileType.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"
#include "tagheader/TagFile.h"

namespace qtx {
namespace {

namespace fs = std::filesystem;

const char* const UnknownBox = "Invalid time series filename:\r%s\rCheck the filename extension and the file type.";

std::string BoxFor(const std::string& name) {
    std::string box = UnknownBox;
    return box.replace(box.find("%s"), 2, name);
}

struct TypeCase {
    const char* name;
    bool known;
    std::int16_t code;  // when known
};

class FileTypeTable : public ::testing::TestWithParam<TypeCase> {};

TEST_P(FileTypeTable, CodeResultAndBox) {
    const TypeCase& c = GetParam();
    for (bool show : {true, false}) {
        test::DialogScope boxes;
        std::int16_t type = 7;  // what the caller had: kept on failure
        EXPECT_EQ(FileTypeFromName(c.name, type, show), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(type, c.code) << c.name;
            EXPECT_TRUE(boxes.Boxes.Errors.empty());
        } else {
            EXPECT_EQ(type, 7) << c.name;
            if (show)
                EXPECT_EQ(boxes.Boxes.Errors, std::vector<std::string>{BoxFor(c.name)});
            else
                EXPECT_TRUE(boxes.Boxes.Errors.empty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Names, FileTypeTable,
                         ::testing::Values(TypeCase{"/data/run.QTD", true, 1}, TypeCase{"/data/run.qtd", true, 1},
                                           TypeCase{"run.QtX", true, 2}, TypeCase{"run.QTX", true, 2},
                                           TypeCase{"a/b.tem", true, 0}, TypeCase{"a.b.c.qtx", true, 2},
                                           TypeCase{"dir.QTX/rec.qtd", true, 1}, TypeCase{".QTD", true, 1},
                                           // Failures: no extension, another one, a dot only in a folder name,
                                           // a trailing blank, a fourth letter, a bare dot, an empty name.
                                           TypeCase{"/data/run", false, 0}, TypeCase{"run.dat", false, 0},
                                           TypeCase{"/data/rec.QTD/file", false, 0}, TypeCase{"run.QTD ", false, 0},
                                           TypeCase{"run.QTDX", false, 0}, TypeCase{"run.QT", false, 0},
                                           TypeCase{"run.", false, 0}, TypeCase{"", false, 0},
                                           // Only a..z are upper-cased: a Windows-1252 letter stays as it is.
                                           TypeCase{"run.QT\xe4", false, 0}, TypeCase{"run.\xf1td", false, 0}));

TEST(FileTypeExtensionsTable, CodesInOrder) {
    EXPECT_EQ(FileTypeExtensions[0], "TEM");
    EXPECT_EQ(FileTypeExtensions[1], "QTD");
    EXPECT_EQ(FileTypeExtensions[2], "QTX");
}

// A file object that reports its end.
class Tracked : public TStdFileTS {
public:
    explicit Tracked(bool& gone) : TStdFileTS(ModeRead, "tracked.TEM", false), gone_(gone) {}
    ~Tracked() override { gone_ = true; }

private:
    bool& gone_;
};

class OpenFile : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"plain.QTD", "format0.QTX"}) {
            const std::string from = test::TestDataDir() + "/inputs/" + name;
            if (!fs::exists(from)) GTEST_SKIP() << "no test recordings in " << test::TestDataDir();
            fs::copy_file(from, dir.File(name));
            fs::permissions(dir.File(name), fs::perms::owner_write, fs::perm_options::add);
        }
    }
    test::TempDir dir;
    test::DialogScope boxes;
};

TEST_F(OpenFile, KnownCodesCreateTheirClassAndReadTheHeader) {
    std::unique_ptr<TStdFileTS> obj;
    ASSERT_TRUE(OpenTimeSeriesFile(obj, dir.File("plain.QTD"), 1, ModeRead, true));
    ASSERT_NE(dynamic_cast<TFileQTD*>(obj.get()), nullptr);
    EXPECT_TRUE(obj->IsOpen);
    EXPECT_EQ(obj->ChannelCount, 4);

    ASSERT_TRUE(OpenTimeSeriesFile(obj, dir.File("format0.QTX"), 2, ModeRead, true));
    ASSERT_NE(dynamic_cast<TFileQTX*>(obj.get()), nullptr);
    EXPECT_TRUE(obj->IsOpen);
    EXPECT_EQ(obj->ChannelCount, 3);
    EXPECT_TRUE(boxes.Boxes.Errors.empty());
}

TEST_F(OpenFile, PreviousObjectIsReleasedWhateverTheCode) {
    for (std::int16_t code : {0, 1, 2, 3, -1}) {
        bool gone = false;
        std::unique_ptr<TStdFileTS> obj = std::make_unique<Tracked>(gone);
        const bool created =
            OpenTimeSeriesFile(obj, dir.File(code == 2 ? "format0.QTX" : "plain.QTD"), code, ModeRead, true);
        EXPECT_TRUE(gone) << code;
        EXPECT_EQ(created, code == 1 || code == 2) << code;
        EXPECT_EQ(obj != nullptr, created) << code;
    }
}

TEST_F(OpenFile, SecondOpenLeavesOnlyTheSecondObject) {
    std::unique_ptr<TStdFileTS> obj;
    ASSERT_TRUE(OpenTimeSeriesFile(obj, dir.File("plain.QTD"), 1, ModeRead, true));
    ASSERT_TRUE(OpenTimeSeriesFile(obj, dir.File("format0.QTX"), 2, ModeRead, true));
    EXPECT_EQ(obj->FileName, dir.File("format0.QTX"));
}

TEST_F(OpenFile, MissingFileStillGivesAnObjectWithoutHeader) {
    std::unique_ptr<TStdFileTS> obj;
    EXPECT_TRUE(OpenTimeSeriesFile(obj, dir.File("absent.QTD"), 1, ModeRead, true));
    ASSERT_NE(obj, nullptr);
    EXPECT_FALSE(obj->IsOpen);
    EXPECT_FALSE(fs::exists(dir.File("absent.QTD")));
}

TEST_F(OpenFile, CreateModeDeletesTheOldFileFirst) {
    // A second link keeps the old file's bytes reachable: deleting the name
    // leaves them intact there, while a file replaced in place would be cut.
    const std::string target = dir.File("plain.QTD");
    const auto before = test::ReadAll(target);
    fs::create_hard_link(target, dir.File("keep.bin"));

    std::unique_ptr<TStdFileTS> obj;
    ASSERT_TRUE(OpenTimeSeriesFile(obj, target, 1, ModeCreate, true));
    EXPECT_EQ(test::ReadAll(dir.File("keep.bin")), before);
    EXPECT_FALSE(fs::equivalent(target, dir.File("keep.bin")));
}

TEST_F(OpenFile, CreateModeWithoutClassLeavesTheFileAlone) {
    const std::string target = dir.File("plain.QTD");
    const auto before = test::ReadAll(target);
    std::unique_ptr<TStdFileTS> obj;
    EXPECT_FALSE(OpenTimeSeriesFile(obj, target, 0, ModeCreate, true));
    EXPECT_EQ(obj, nullptr);
    EXPECT_EQ(test::ReadAll(target), before);
}

TEST_F(OpenFile, LongPathIsKeptWhole) {
    // Well over 255 characters: a name cut there would point somewhere else.
    fs::path folder = dir.Path();
    for (int i = 0; i < 5; ++i) folder /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(folder);
    const std::string path = (folder / "plain.QTD").string();
    ASSERT_GT(path.size(), 300u);
    fs::copy_file(dir.File("plain.QTD"), path);

    std::unique_ptr<TStdFileTS> obj;
    ASSERT_TRUE(OpenTimeSeriesFile(obj, path, 1, ModeRead, true));
    EXPECT_EQ(obj->FileName, path);
    EXPECT_TRUE(obj->IsOpen);
    EXPECT_TRUE(boxes.Boxes.Errors.empty());
}

// An object made with boxes of its own reports there from every part of it
// (the open by type, the file object, its header and tag file), never to the
// process default.
TEST_F(OpenFile, ObjectsReportToTheBoxesTheyWereMadeWith) {
    test::RecordingDialogs own;
    const std::string unknown = dir.File("run.dat");
    const std::string tiny = dir.File("tiny.QTD");
    test::WriteAll(tiny, {1, 2, 3});
    const std::string held = dir.File("plain.QTD");
    const platform::File holder(platform::SystemFiles(),
                                platform::SystemFiles().Open(held, platform::AccessReadWrite));  // a writer
    ASSERT_TRUE(holder.valid());

    std::int16_t type = 0;
    EXPECT_FALSE(FileTypeFromName(unknown, type, true, &own));
    std::unique_ptr<TStdFileTS> obj;
    ASSERT_TRUE(OpenTimeSeriesFile(obj, tiny, 1, ModeRead, true, &own));  // too short for a preamble
    EXPECT_FALSE(obj->IsOpen);
    EXPECT_FALSE(obj->WriteHeader());                                     // a header that was not read is not written
    ASSERT_TRUE(OpenTimeSeriesFile(obj, held, 1, ModeRead, true, &own));  // the header's open is refused
    EXPECT_FALSE(obj->IsOpen);

    EXPECT_EQ(own.Errors, (std::vector<std::string>{
                              BoxFor(unknown), UnexpectedEndOfFileText,
                              "Time Series File:\rThe header was not read from this file; it was not written.",
                              platform::SysErrorMessage(platform::ErrorSharingViolation)}));
    EXPECT_TRUE(boxes.Boxes.Errors.empty());
}

}  // namespace
}  // namespace qtx
