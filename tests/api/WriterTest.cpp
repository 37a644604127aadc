// Creating recordings through the API: what is committed reads back, and a
// writer that fails or is dropped leaves no file and no changed file behind.
#include <cerrno>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::TempDir;

std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

RecordingSetup TwoChannels() {
    RecordingSetup setup;
    setup.sampleRate = 512.0;
    setup.comment = "Prüfstand 3";
    setup.startDayNumber = 46000.25;  // 2025-12-09 06:00
    setup.channels = {{9, "Druck °C", "bar", ChannelKind::Linear, -5.0, 5.0},
                      {4, "Periode", "s", ChannelKind::Reciprocal, 0.5, 4.0}};
    setup.events = {{3, "Ventil auf"}, {7, "Ende"}};
    return setup;
}

TEST(RecordingWriterTest, CommittedRecordingReadsBack) {
    TempDir dir;
    for (const FileType type : {FileType::QTD, FileType::QTX}) {
        SCOPED_TRACE(static_cast<int>(type));
        const auto path = dir.Path() / (type == FileType::QTD ? "out.QTD" : "out.QTX");
        RecordingSetup setup = TwoChannels();
        std::vector<double> values;
        for (int f = 0; f < 10; ++f) {
            values.push_back(-4.0 + f);       // linear
            values.push_back(1.0 + f * 0.1);  // reciprocal of 0.5..4: 1..1.9 fits
        }
        {
            RecordingWriter w(path, setup);
            w.appendPhysical(values);
            EXPECT_EQ(w.frameCount(), 10);
            EXPECT_FALSE(std::filesystem::exists(path)) << "visible before commit";
            w.commit();
        }
        EXPECT_EQ(Names(dir.Path()).size(), type == FileType::QTD ? 1u : 2u) << "a temporary file is left";
        Recording rec(path);
        const Header& h = rec.header();
        EXPECT_EQ(h.fileType, type);
        EXPECT_EQ(h.frameCount, 10);
        EXPECT_EQ(h.sampleRate, 512.0);
        EXPECT_EQ(h.comment, "Prüfstand 3");
        EXPECT_EQ(h.startDayNumber, 46000.25);
        ASSERT_TRUE(h.start.has_value());
        EXPECT_EQ(*h.start, (DateTime{2025, 12, 9, 6, 0, 0, 0}));
        ASSERT_EQ(h.channels.size(), 2u);
        EXPECT_EQ(h.channels[0], (Channel{9, 0, "Druck °C", "bar", ChannelKind::Linear, -5.0, 5.0}));
        EXPECT_EQ(h.channels[1], (Channel{4, 1, "Periode", "s", ChannelKind::Reciprocal, 0.5, 4.0}));
        EXPECT_EQ(h.events, setup.events);
        std::vector<double> back(20);
        rec.readPhysical(0, 10, back);
        for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], values[i], 2e-3) << i;
    }
}

TEST(RecordingWriterTest, RawAndStoredValuesReadBackUnchanged) {
    TempDir dir;
    for (const int format : {0, 1, 2, 3}) {
        SCOPED_TRACE(format);
        RecordingSetup setup;
        setup.fileType = FileType::QTX;
        setup.sampleFormat = static_cast<SampleFormat>(format);
        setup.channels = {{0, "a", "V"}, {1, "b", "V"}};
        const auto path = dir.Path() / ("f" + std::to_string(format) + ".QTX");
        const std::vector<std::uint32_t> stored = {0x00000001u, 0xFFFF8000u, 0x3F800000u, 0xBF000000u};
        RecordingWriter w(path, setup);
        w.appendStored(stored);
        w.commit();
        Recording rec(path);
        std::vector<std::uint32_t> back(4);
        rec.readStored(0, 2, back);
        if (format == 0) {
            // 16-bit samples keep the low half, read back sign-extended.
            EXPECT_EQ(back, (std::vector<std::uint32_t>{1u, 0xFFFF8000u, 0u, 0u}));
        } else {
            EXPECT_EQ(back, stored);
        }
    }
}

TEST(RecordingWriterTest, DroppedWriterLeavesTheOldFile) {
    TempDir dir;
    const auto path = dir.Path() / "keep.QTX";
    test::WriteAll(path.string(), {1, 2, 3, 4});
    {
        RecordingWriter w(path, TwoChannels());
        w.appendPhysical(std::vector<double>(20, 1.0));
    }
    EXPECT_EQ(test::ReadAll(path.string()), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.QTX"});
}

TEST(RecordingWriterTest, ReadOnlyTargetIsRefusedBeforeAnyWrite) {
    TempDir dir;
    // The target is read-only: it may not be replaced, so nothing is written.
    const auto path = dir.Path() / "locked.QTD";
    test::WriteAll(path.string(), {9, 9});
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(path.string(), true));
    try {
        RecordingWriter w(path, TwoChannels());
        ADD_FAILURE() << "a writer over a read-only file";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::Write);
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(e.reason(), "read-only");
    }
    EXPECT_EQ(test::ReadAll(path.string()), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"locked.QTD"});
    platform::SystemFiles().SetReadOnly(path.string(), false);
}

TEST(RecordingWriterTest, TargetMadeReadOnlyMeanwhileKeepsItsContent) {
    TempDir dir;
    const auto path = dir.Path() / "locked.QTD";
    test::WriteAll(path.string(), {9, 9});
    RecordingWriter w(path, TwoChannels());
    w.appendPhysical(std::vector<double>(4, 1.0));
    ASSERT_TRUE(platform::SystemFiles().SetReadOnly(path.string(), true));
    try {
        w.commit();
        ADD_FAILURE() << "committed over a read-only file";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::Write);
        EXPECT_EQ(e.path(), path);
    }
    EXPECT_EQ(test::ReadAll(path.string()), (std::vector<std::uint8_t>{9, 9}));
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"locked.QTD"});
    EXPECT_THROW(w.appendPhysical(std::vector<double>(2, 1.0)), Error);
    platform::SystemFiles().SetReadOnly(path.string(), false);
}

TEST(RecordingWriterTest, NoFolderIsAWriteFailure) {
    TempDir dir;
    try {
        RecordingWriter w(dir.Path() / "none" / "x.QTD", TwoChannels());
        ADD_FAILURE() << "created";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::Write);
        // The system's reason, as for any file that cannot be created.
#ifdef _WIN32
        EXPECT_EQ(e.reason(), platform::SysErrorMessage(platform::ErrorPathNotFound));
#else
        EXPECT_EQ(e.reason(), platform::FileStatus::FromErrno(ENOENT).Cause());
#endif
    }
    EXPECT_TRUE(Names(dir.Path()).empty());
}

TEST(RecordingWriterTest, SpecsTheFormatCannotHoldAreRefused) {
    TempDir dir;
    struct Case {
        const char* What;
        void (*Change)(RecordingSetup&);
        const char* File;
    };
    const Case cases[] = {
        {"32-bit samples in QTD", [](RecordingSetup& s) { s.sampleFormat = SampleFormat::Int32; }, "a.QTD"},
        {"unknown sample format", [](RecordingSetup& s) { s.sampleFormat = static_cast<SampleFormat>(4); }, "a.QTX"},
        {"no channel", [](RecordingSetup& s) { s.channels.clear(); }, "a.QTX"},
        {"channel 256", [](RecordingSetup& s) { s.channels[0].number = 256; }, "a.QTX"},
        {"a channel twice", [](RecordingSetup& s) { s.channels[1].number = s.channels[0].number; }, "a.QTX"},
        {"infinite limit", [](RecordingSetup& s) { s.channels[0].max = INFINITY; }, "a.QTX"},
        {"rate 0", [](RecordingSetup& s) { s.sampleRate = 0; }, "a.QTX"},
        {"33 events", [](RecordingSetup& s) { s.events.resize(33); }, "a.QTX"},
        {"negative event position", [](RecordingSetup& s) { s.events[0].position = -1; }, "a.QTX"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        RecordingSetup setup = TwoChannels();
        c.Change(setup);
        try {
            RecordingWriter w(dir.Path() / c.File, setup);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Format);
        }
        EXPECT_TRUE(Names(dir.Path()).empty());
    }
}

TEST(RecordingWriterTest, AValueTheFormatCannotHoldKeepsTheFramesBefore) {
    TempDir dir;
    RecordingSetup setup;
    setup.fileType = FileType::QTX;
    setup.sampleFormat = SampleFormat::Float32Linear;
    setup.channels = {{0, "a", "V"}};
    const auto path = dir.Path() / "big.QTX";
    RecordingWriter w(path, setup);
    try {
        w.appendPhysical(std::vector<double>{1.5, 2.5, 1e39, 4.5});
        ADD_FAILURE() << "stored 1e39 as a single";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::Argument);
    }
    EXPECT_EQ(w.frameCount(), 2);
    w.commit();
    Recording rec(path);
    std::vector<double> back(2);
    rec.readPhysical(0, 2, std::span<double>(back));
    EXPECT_EQ(back, (std::vector<double>{1.5, 2.5}));
}

TEST(RecordingWriterTest, PartialFramesAreRefused) {
    TempDir dir;
    RecordingWriter w(dir.Path() / "p.QTX", TwoChannels());
    EXPECT_THROW(w.appendRaw(std::vector<std::int32_t>(3, 0)), Error);
    EXPECT_EQ(w.frameCount(), 0);
}

}  // namespace
}  // namespace qtx
