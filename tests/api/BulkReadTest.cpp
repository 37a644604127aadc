// The bulk reads give exactly the values of the per-sample walk (SeekSample,
// then SkipFrames(1), reading every channel of each frame), for every sample
// format and channel kind, unrecorded channels, reordered frame positions and
// reads that cross window boundaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api/RecordingOn.h"
#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "formats/SampleValuesSupport.h"
#include "platform/FileSystem.h"
#include "platform/MemoryFileSystem.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::TempDir;

// The per-sample walk over frames [first, first + count) of channels, with
// Get reading one value of the current frame; empty when the walk throws (the
// library refuses such a value, e.g. a division by a zero gain).
template <class Get>
std::optional<std::vector<decltype(std::declval<Get>()(std::declval<TStdFileTS&>(), std::int16_t{}))>> Walk(
    const std::filesystem::path& path, std::int64_t first, std::int64_t count, const std::vector<int>& channels,
    Get get) {
    std::unique_ptr<TStdFileTS> f;
    if (path.extension() == ".QTD")
        f = std::make_unique<TFileQTD>(ModeRead, path.string(), false);
    else
        f = std::make_unique<TFileQTX>(ModeRead, path.string(), false);
    std::vector<decltype(get(*f, std::int16_t{}))> out;
    try {
        for (std::int64_t k = 0; k < count; ++k) {
            if (k == 0)
                f->SeekSample(first);
            else
                f->SkipFrames(1);
            for (const int c : channels) out.push_back(get(*f, static_cast<std::int16_t>(c)));
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return out;
}

bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool Same(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool Same(std::int32_t a, std::int32_t b) { return a == b; }
bool Same(std::uint32_t a, std::uint32_t b) { return a == b; }
bool Same(std::int16_t a, std::int16_t b) { return a == b; }

// Where the caller's array starts: where the allocator puts it, or at each
// place in a cache line that a T can start at.
enum class Starts { Allocated, EveryInLine };

// One form of the bulk read (Read fills a span of T) against the walk: the
// same values, or an Error where the walk throws; the bytes around the array
// stay as they were.
template <class T, class Read, class Expected>
void ExpectForm(const char* form, const std::optional<std::vector<Expected>>& walked, std::size_t n,
                const std::vector<int>& channels, std::int64_t first, Read read, Starts starts) {
    constexpr std::size_t line = 64, room = 2 * line / sizeof(T);
    std::vector<int> places = {-1};
    if (starts == Starts::EveryInLine) {
        places.clear();
        for (std::size_t b = 0; b < line; b += sizeof(T)) places.push_back(static_cast<int>(b));
    }
    for (const int place : places) {
        SCOPED_TRACE(std::string(form) + " starting at byte " + std::to_string(place) + " of a cache line");
        std::vector<T> buffer(n + 2 * room);
        std::memset(static_cast<void*>(buffer.data()), 0xA5, buffer.size() * sizeof(T));
        std::size_t lead = place < 0 ? 0 : room / 2;
        while (place >= 0 &&
               reinterpret_cast<std::uintptr_t>(buffer.data() + lead) % line != static_cast<std::size_t>(place))
            ++lead;
        const std::span<T> got(buffer.data() + lead, n);
        if (!walked) {
            EXPECT_THROW(read(got), Error);
            continue;
        }
        read(got);
        int bad = 0;
        for (std::size_t i = 0; i < n && bad < 5; ++i) {
            const T want = static_cast<T>((*walked)[i]);
            if (Same(got[i], want)) continue;
            ++bad;
            ADD_FAILURE() << "frame " << first + static_cast<std::int64_t>(i / channels.size()) << " channel "
                          << channels[i % channels.size()] << ": " << got[i] << " instead of " << want;
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
        for (std::size_t b = 0; b < buffer.size() * sizeof(T); ++b)
            if ((b < lead * sizeof(T) || b >= (lead + n) * sizeof(T)) && bytes[b] != 0xA5) {
                ADD_FAILURE() << "byte "
                              << static_cast<std::ptrdiff_t>(b) - static_cast<std::ptrdiff_t>(lead * sizeof(T))
                              << " from the start of the array was written";
                break;
            }
    }
}

// Every form of the bulk read against the walk.
void ExpectSameAsWalk(const std::filesystem::path& path, std::int64_t first, std::int64_t count,
                      const std::vector<int>& channels, Starts starts = Starts::Allocated) {
    const auto physical =
        Walk(path, first, count, channels, [](TStdFileTS& f, std::int16_t c) { return f.GetPhysicalSample(c); });
    const auto raw =
        Walk(path, first, count, channels, [](TStdFileTS& f, std::int16_t c) { return f.GetRawSample(c); });
    const auto stored =
        Walk(path, first, count, channels, [](TStdFileTS& f, std::int16_t c) { return f.GetStoredSample(c); });
    Recording rec(path);
    const std::size_t n = Recording::valuesFor(count, channels.size());
    // Under each version of the loops this machine can run.
    for (const bulk_read::TVectorLimit limit : test::values::kVectorLimits) {
        SCOPED_TRACE("vector limit " + std::to_string(static_cast<int>(limit)));
        const test::values::VectorLimitScope vectors(limit);
        ExpectForm<double>(
            "double", physical, n, channels, first,
            [&](std::span<double> v) { rec.readPhysical(first, count, channels, v); }, starts);
        ExpectForm<float>(
            "float", physical, n, channels, first,
            [&](std::span<float> v) { rec.readPhysical(first, count, channels, v); }, starts);
    }
    ExpectForm<std::int32_t>(
        "raw", raw, n, channels, first, [&](std::span<std::int32_t> v) { rec.readRaw(first, count, channels, v); },
        starts);
    ExpectForm<std::uint32_t>(
        "stored", stored, n, channels, first,
        [&](std::span<std::uint32_t> v) { rec.readStored(first, count, channels, v); }, starts);
    if (rec.header().sampleBytes == 2) {
        ExpectForm<std::int16_t>(
            "int16", stored, n, channels, first,
            [&](std::span<std::int16_t> v) { rec.readStored(first, count, channels, v); }, starts);
    } else {
        std::vector<std::int16_t> v(n, 7);
        EXPECT_THROW(rec.readStored(first, count, channels, v), Error);
        EXPECT_EQ(v, std::vector<std::int16_t>(n, 7));
    }
}

// Frames the file holds after its data offset (its header may claim more).
std::int64_t FramesInFile(const std::filesystem::path& path, const Header& h) {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
    return h.frameBytes() > 0 && size > h.dataOffset ? (size - h.dataOffset) / h.frameBytes() : 0;
}

// Where a test's recording of the given type goes: stem and extension.
std::filesystem::path RecordingPath(const TempDir& dir, const std::string& stem, FileType type) {
    return dir.Path() / (stem + (type == FileType::QTD ? ".QTD" : ".QTX"));
}

// A recording of the given setup and stored values (frame-major), at path.
std::filesystem::path WriteRecording(const std::filesystem::path& path, const RecordingSetup& setup,
                                     const std::vector<std::uint32_t>& stored) {
    RecordingWriter w(path, setup);
    w.appendStored(stored);
    w.commit();
    return path;
}

// ---- the shared recordings -------------------------------------------------------------

TEST(BulkReadTest, SharedRecordingsGiveTheWalkedValues) {
    const std::filesystem::path inputs = std::filesystem::path(test::TestDataDir()) / "inputs";
    if (!std::filesystem::exists(inputs)) GTEST_SKIP() << "no shared recordings";
    int recordings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(inputs)) {
        const auto ext = entry.path().extension();
        if (ext != ".QTD" && ext != ".QTX") continue;
        std::unique_ptr<Recording> rec;
        try {
            rec = std::make_unique<Recording>(entry.path());
        } catch (const Error&) {
            continue;  // no header: nothing to read
        }
        const Header& h = rec->header();
        if (h.frameCount == 0) continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++recordings;
        std::vector<int> all = rec->allChannels();
        const std::int64_t frames = std::min(h.frameCount, FramesInFile(entry.path(), h));
        if (frames < h.frameCount) {
            // The header counts frames the file does not hold: a read of them fails.
            std::vector<float> v(Recording::valuesFor(h.frameCount, all.size()));
            try {
                rec->readPhysical(0, h.frameCount, v);
                ADD_FAILURE() << "a read past the end of the file did not fail";
            } catch (const Error& e) {
                EXPECT_EQ(e.code(), Error::Code::Read);
                EXPECT_EQ(e.reason(), "Time Series File: Unexpected end of file.");
            }
        }
        if (frames == 0) continue;
        ExpectSameAsWalk(entry.path(), 0, frames, all);
        // Reversed, with an unrecorded channel and a repeat, from the middle.
        std::vector<int> mixed(all.rbegin(), all.rend());
        mixed.push_back(255);
        mixed.push_back(all.front());
        ExpectSameAsWalk(entry.path(), frames / 3, frames - frames / 3, mixed);
    }
    EXPECT_GE(recordings, 6);
}

// ---- generated recordings: every kind in every format ---------------------------------------

struct Plan {
    int Number;
    ChannelKind Kind;
    double Min, Max;
};

// Frame positions out of channel-number order, gaps, a switched-off channel,
// a linearized channel with a table (kind 5, see LinTableScope) and without,
// an unknown kind, and a channel whose offset dwarfs its gain (format 0 then
// needs the extended sum).
const Plan kPlan[] = {
    {7, ChannelKind::Linear, -2.5, 7.5},
    {2, ChannelKind::Reciprocal, -10.0, 10.0},
    {30, ChannelKind::ReferenceJunction, -20.0, 80.0},
    {0, ChannelKind::None, -10.0, 10.0},
    {12, static_cast<ChannelKind>(test::values::LinTableScope::Kind), -5.0, 50.0},
    {5, ChannelKind::LastSensor, 0.0, 1.0},
    {200, ChannelKind::Linear, 1.0e6, 1.0e6 + 3.3e-4},
    {3, static_cast<ChannelKind>(21), -1.0, 3.0},
};
constexpr int kWidth = sizeof kPlan / sizeof kPlan[0];

std::uint32_t StoredValue(int format, std::int64_t frame, int position) {
    const auto mix = static_cast<std::uint32_t>(frame * 2654435761LL + position * 40503LL + 12345);
    switch (format) {
        case 0: {
            std::int32_t code = static_cast<std::int16_t>(mix & 0xFFFFu);
            if (frame == 1) code = -32768;
            if (frame == 2) code = 32767;
            if (frame == 3) code = 0;
            return static_cast<std::uint32_t>(static_cast<std::uint16_t>(code));
        }
        case 1: {
            std::uint32_t code = mix;
            if (frame == 1) code = 0x80000000u;
            if (frame == 2) code = 0x7FFFFFFFu;
            if (frame == 3) code = 0;
            return code;
        }
        case 2: {
            float v = static_cast<float>(static_cast<std::int32_t>(mix % 200001u) - 100000) / 997.0f;
            if (frame == 1) v = -1e-31f;
            if (frame == 2) v = 3.0e4f;
            if (frame == 3) v = 0.0f;
            return std::bit_cast<std::uint32_t>(v);
        }
        default: {
            float v = static_cast<float>(static_cast<std::int32_t>(mix % 2000001u) - 1000000) / 1000000.0f;
            if (frame == 1) v = -1.0f;
            if (frame == 2) v = 1.0f;
            if (frame == 3) v = 0.0f;
            if (frame == 4 && position == 0) v = INFINITY;  // a linear channel: read as it is
            return std::bit_cast<std::uint32_t>(v);
        }
    }
}

std::filesystem::path MakeKinds(const TempDir& dir, FileType type, int format, std::int64_t frames) {
    RecordingSetup setup;
    setup.fileType = type;
    setup.sampleFormat = static_cast<SampleFormat>(format);
    for (const Plan& p : kPlan) setup.channels.push_back({p.Number, "ch", "u", p.Kind, p.Min, p.Max});
    std::vector<std::uint32_t> values;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int p = 0; p < kWidth; ++p) values.push_back(StoredValue(format, f, p));
    return WriteRecording(RecordingPath(dir, "kinds" + std::to_string(format), type), setup, values);
}

struct KindsCase {
    FileType Type;
    int Format;
};

class BulkKindsTest : public ::testing::TestWithParam<KindsCase> {};

TEST_P(BulkKindsTest, EveryKindGivesTheWalkedValues) {
    const KindsCase c = GetParam();
    test::values::LinTableScope table;
    TempDir dir;
    // 8 values a frame: 4000 frames a window, so these reads cross windows.
    const auto path = MakeKinds(dir, c.Type, c.Format, 9001);
    std::vector<int> all;
    for (const Plan& p : kPlan) all.push_back(p.Number);
    ExpectSameAsWalk(path, 0, 9001, all);
    ExpectSameAsWalk(path, 1234, 7000, {200, 12, 99, 7, 7, 3, 30, 2, 5, 0});
    ExpectSameAsWalk(path, 8999, 2, {5});
}

INSTANTIATE_TEST_SUITE_P(Formats, BulkKindsTest,
                         ::testing::Values(KindsCase{FileType::QTD, 0}, KindsCase{FileType::QTX, 0},
                                           KindsCase{FileType::QTX, 1}, KindsCase{FileType::QTX, 2},
                                           KindsCase{FileType::QTX, 3}));

// Whole linear frames, one channel and many: scale pairs that are exact in
// single precision, ones exact only in double, and one whose offset dwarfs
// its gain so that only the extended sum is right.
TEST(BulkReadTest, WholeLinearFramesGiveTheWalkedValues) {
    TempDir dir;
    struct Limits {
        const char* What;
        double Min, Max;  // of the last channel; the others have short scale pairs
    };
    const Limits limits[] = {{"single", -4.0, 12.0}, {"double", 0.0, 1.0 / 3.0}, {"extended", 1.0e6, 1.0e6 + 3.3e-4}};
    int made = 0;
    for (const Limits& l : limits) {
        for (const int width : {1, 3, 256}) {
            SCOPED_TRACE(std::string(l.What) + " " + std::to_string(width));
            RecordingSetup setup;
            setup.fileType = FileType::QTX;
            for (int c = 0; c + 1 < width; ++c)
                setup.channels.push_back({(c * 7) % 256, "", "", ChannelKind::Linear, -1.0 - c, 2.0 + 3 * c});
            setup.channels.push_back({((width - 1) * 7) % 256, "", "", ChannelKind::Linear, l.Min, l.Max});
            const auto path = dir.Path() / ("linear" + std::to_string(made++) + ".QTX");
            RecordingWriter w(path, setup);
            std::vector<std::uint32_t> values;
            for (std::int64_t f = 0; f < 40000 / width + 77; ++f)
                for (int p = 0; p < width; ++p) values.push_back(StoredValue(0, f, p));
            w.appendStored(values);
            w.commit();
            Recording rec(path);
            ExpectSameAsWalk(path, 5, rec.header().frameCount - 5, rec.allChannels());
        }
    }
}

// Width linear channels holding StoredValue's values for the format; with
// WideSum the last channel's sums need the double loop.  Every other channel
// from the first is of kind Even.
std::filesystem::path MakeLinear(const TempDir& dir, const std::string& stem, FileType type, int format, int width,
                                 bool wideSum, std::int64_t frames, ChannelKind even = ChannelKind::Linear) {
    RecordingSetup setup;
    setup.fileType = type;
    setup.sampleFormat = static_cast<SampleFormat>(format);
    for (int ch = 0; ch < width; ++ch)
        setup.channels.push_back({ch * 3, "", "", ch % 2 == 0 ? even : ChannelKind::Linear, -1.0 - ch, 2.0 + 3 * ch});
    if (wideSum) {
        setup.channels.back().min = 4188686.7909272611;
        setup.channels.back().max = 4188687.7090727389;
    }
    std::vector<std::uint32_t> values;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int p = 0; p < width; ++p) values.push_back(StoredValue(format, f, p));
    return WriteRecording(RecordingPath(dir, stem, type), setup, values);
}

// The caller's array may start anywhere in a cache line: the loops store
// whole lines from the first line that starts in the array on, and a read of
// whole frames that widens them goes to the start of a line below its place
// and sets its last frames aside.  Every start gives the walked values and
// leaves the bytes around the array alone: frames that fill vector blocks or
// not, reads of one piece and of several, fused single-precision pairs and one
// that needs the double loop, each sample format, and reciprocals.
TEST(BulkReadTest, EveryStartOfTheCallersArrayGivesTheWalkedValues) {
    TempDir dir;
    struct Case {
        FileType Type;
        int Format;
        int Width;
        bool WideSum;  // the last channel's sums need the double loop
        ChannelKind Even = ChannelKind::Linear;
    };
    const Case cases[] = {
        {FileType::QTD, 0, 4, false},
        {FileType::QTX, 0, 1, false},
        {FileType::QTX, 0, 3, true},
        {FileType::QTX, 0, 17, false},
        {FileType::QTX, 1, 3, false},
        {FileType::QTX, 2, 4, false},
        {FileType::QTX, 3, 5, false},
        // A frame as long as a loop's block: the pairs it keeps in registers
        // differ from one half of the block to the other.
        {FileType::QTX, 0, 8, true},
        {FileType::QTX, 0, 16, false},
        {FileType::QTX, 1, 8, false},
        {FileType::QTX, 0, 4, false, ChannelKind::Reciprocal},
        {FileType::QTX, 0, 3, false, ChannelKind::Reciprocal},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.Format) + ", " + std::to_string(c.Width) + " channels");
        // More than one piece of a whole-frame read of int16 frames.
        const std::int64_t frames = 70000 / c.Width + 13;
        const auto path =
            MakeLinear(dir, "start" + std::to_string(made++), c.Type, c.Format, c.Width, c.WideSum, frames, c.Even);
        Recording rec(path);
        const std::vector<int> all = rec.allChannels();
        ExpectSameAsWalk(path, 0, frames, all, Starts::EveryInLine);
        for (const std::int64_t count : {1, 2, 9, 40}) ExpectSameAsWalk(path, 5, count, all, Starts::EveryInLine);
    }
}

// A read whose output is far larger than the caches (16 MiB and more) takes
// another way: pieces through the window block, stored straight to memory.
// Frames that fill vector blocks with single-precision pairs, frames that do
// not with a pair that needs the double loop, int32 codes (as doubles), and
// reciprocals.
TEST(BulkReadTest, AReadFarLargerThanTheCachesGivesTheWalkedValues) {
    TempDir dir;
    struct Case {
        FileType Type;
        int Format;
        int Width;
        bool WideSum;
        ChannelKind Even = ChannelKind::Linear;
    };
    int made = 0;
    for (const Case& c :
         {Case{FileType::QTD, 0, 4, false}, Case{FileType::QTX, 0, 3, true}, Case{FileType::QTX, 1, 3, false},
          Case{FileType::QTX, 0, 4, false, ChannelKind::Reciprocal}}) {
        SCOPED_TRACE("format " + std::to_string(c.Format) + ", " + std::to_string(c.Width) + " channels");
        // 4-byte values of all frames: just over 16 MiB.
        const std::int64_t frames = (std::int64_t{16} << 20) / (4 * c.Width) + 1001;
        const auto path =
            MakeLinear(dir, "large" + std::to_string(made++), c.Type, c.Format, c.Width, c.WideSum, frames, c.Even);
        ExpectSameAsWalk(path, 0, frames, Recording(path).allChannels());
    }
}

// A sample format code that no rule knows (taken over from a header): no
// code and no linear value, the stored value through the 16-bit view of the
// window, whose frames follow each other as SkipFrames loads them.
TEST(BulkReadTest, UnknownSampleFormatGivesTheWalkedValues) {
    TempDir dir;
    const auto path = dir.Path() / "format5.QTX";
    constexpr std::int64_t frames = 20000;  // 2 values a frame: 16000 frames a window
    std::int64_t dataOffset = 0;
    {
        TFileQTX w(ModeCreate, path.string(), false);
        auto& h = w.FHeader->Fields;
        h.SampleFormat = 5;
        h.ChannelCount = 2;
        h.SampleCount = frames;
        h.Channels[0].Kind = KindLinear;
        h.Channels[1].Kind = KindReciprocal;
        for (int j = 0; j < 2; ++j) h.Channels[j].Number = static_cast<std::int16_t>(3 - 2 * j);
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
        dataOffset = h.DataOffset;
    }
    auto bytes = test::ReadAll(path.string());
    ASSERT_LE(bytes.size(), static_cast<std::size_t>(dataOffset));
    bytes.resize(static_cast<std::size_t>(dataOffset));
    for (std::int64_t i = 0; i < frames * 2; ++i) {
        const std::uint32_t v = StoredValue(1, i / 2, static_cast<int>(i % 2));
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    test::WriteAll(path.string(), bytes);
    ExpectSameAsWalk(path, 0, frames, {3, 1});
    ExpectSameAsWalk(path, 7, frames - 9, {1, 0, 3});
}

// A switched-off channel has no scale pair (gain 0): an infinite normalised
// value there is an invalid operation for the library, and so for the bulk read.
TEST(BulkReadTest, InfiniteValueWithoutScaleIsRefusedAsOneByOne) {
    TempDir dir;
    RecordingSetup setup;
    setup.fileType = FileType::QTX;
    setup.sampleFormat = SampleFormat::Float32Normalized;
    setup.channels = {{0, "on", "V"}, {1, "off", "V", ChannelKind::None}};
    const auto path = dir.Path() / "inf.QTX";
    RecordingWriter w(path, setup);
    const auto inf = std::bit_cast<std::uint32_t>(INFINITY);
    w.appendStored(std::vector<std::uint32_t>{0x3F000000u, 0x3F000000u, inf, inf, 0u, 0u});
    w.commit();
    ExpectSameAsWalk(path, 0, 3, {0});
    ExpectSameAsWalk(path, 0, 3, {1});
    std::vector<double> out(3);
    EXPECT_THROW(Recording(path).readPhysical(0, 3, std::vector<int>{1}, std::span<double>(out)), Error);
}

// A header without recorded channels: every channel reads as not recorded.
TEST(BulkReadTest, NoRecordedChannelReadsZeros) {
    TempDir dir;
    const auto path = dir.Path() / "empty.QTD";
    {
        TFileQTD f(ModeCreate, path.string(), false);
        f.ClearChannelSelection();
        f.SetChannelCount(0);
        f.SetSampleCount(5);
        ASSERT_TRUE(f.WriteHeader());
    }
    Recording rec(path);
    EXPECT_TRUE(rec.header().channels.empty());
    ASSERT_EQ(rec.header().frameCount, 5);
    ExpectSameAsWalk(path, 1, 4, {0, 3, 255});
}

// ---- every int16 code under many scale pairs -------------------------------------------

// Writes a recording whose channels each hold every int16 code once, in
// frame order -32768..32767, and gives its path.
std::filesystem::path MakeAllCodes(const TempDir& dir, FileType type, const std::vector<ChannelSetup>& channels,
                                   const std::string& name) {
    RecordingSetup setup;
    setup.fileType = type;
    setup.channels = channels;
    std::vector<std::uint32_t> values;
    for (std::int32_t code = -32768; code <= 32767; ++code)
        for (std::size_t c = 0; c < channels.size(); ++c)
            values.push_back(static_cast<std::uint32_t>(static_cast<std::uint16_t>(code)));
    return WriteRecording(RecordingPath(dir, name, type), setup, values);
}

// The limits of a channel: each gives a scale pair, and with it the loop that
// decodes the channel (single or double precision, or one value at a time).
struct CodeLimits {
    double Min, Max;
};
const CodeLimits kCodeLimits[] = {
    {-10.0, 10.0},
    {-11.0, 12.0},
    {0.0, 1.0 / 3.0},
    {-273.15, 1372.0},
    {1.0e6, 1.0e6 + 3.3e-4},
    {-1.0e-3, 7e-3},
    {0.1, 0.7},
    {-32768, 32767},
    {5.0, 5.0},
    {1.0e-20, 3.0e-20},
    {100.0, -100.0},
    {-3.0e37, 3.0e37},
    {-0.5, 65535.5},
    {2.0e-3, 2.5e-3},
    {-1.0e5, 1.0e-7},
    // Sums of 54 to 64 bits: some codes' sums rounded to double land halfway
    // between two singles, so that rounding the double to float differs from
    // rounding the exact sum to float.
    {4188686.7909272611, 4188687.7090727389},
    {27054801.374237061, 27055706.625762939},
};

TEST(BulkReadTest, EveryInt16CodeUnderEveryScalePairGivesTheWalkedValues) {
    TempDir dir;
    int made = 0;
    for (const FileType type : {FileType::QTD, FileType::QTX}) {
        std::vector<ChannelSetup> all;
        for (const CodeLimits& l : kCodeLimits) {
            SCOPED_TRACE(std::to_string(l.Min) + " .. " + std::to_string(l.Max));
            const ChannelSetup channel{made % 256, "c", "u", ChannelKind::Linear, l.Min, l.Max};
            all.push_back({static_cast<int>(all.size()), "c", "u", ChannelKind::Linear, l.Min, l.Max});
            // Alone: whole frames of one scale pair.
            const auto path = MakeAllCodes(dir, type, {channel}, "codes" + std::to_string(made++));
            ExpectSameAsWalk(path, 0, 65536, {channel.number});
            // A count that leaves a part of a vector block.
            ExpectSameAsWalk(path, 3, 65533, {channel.number});
            ExpectSameAsWalk(path, 3, 65533, {channel.number, 255});
        }
        // Together: each pair as one frame position among the others, in a
        // frame that divides a vector block and in one that does not.
        for (const std::size_t width : {std::size_t{4}, all.size()}) {
            const std::vector<ChannelSetup> some(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(width));
            const auto path = MakeAllCodes(dir, type, some, "together" + std::to_string(made++));
            std::vector<int> numbers;
            for (const ChannelSetup& c : some) numbers.push_back(c.number);
            ExpectSameAsWalk(path, 0, 65536, numbers);
            ExpectSameAsWalk(path, 1, 65535, numbers);
        }
    }
}

// int32 codes (the extremes, small ones and a spread) under the same scale
// pairs: products of up to 55 bits, rounded once.
TEST(BulkReadTest, Int32CodesUnderEveryScalePairGiveTheWalkedValues) {
    TempDir dir;
    RecordingSetup setup;
    setup.sampleFormat = SampleFormat::Int32;
    for (const CodeLimits& l : kCodeLimits)
        setup.channels.push_back(
            {static_cast<int>(setup.channels.size()), "c", "u", ChannelKind::Linear, l.Min, l.Max});
    const std::uint32_t edges[] = {0x80000000u, 0x7FFFFFFFu, 0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0x7FFFFFFEu};
    std::vector<std::uint32_t> values;
    constexpr std::int64_t frames = 3001;
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::size_t c = 0; c < setup.channels.size(); ++c)
            values.push_back(f < 7 ? edges[(static_cast<std::size_t>(f) + c) % 7]
                                   : static_cast<std::uint32_t>(f * 2654435761LL + static_cast<std::int64_t>(c) * 97));
    const auto path = WriteRecording(dir.Path() / "codes32.QTX", setup, values);
    std::vector<int> numbers;
    for (const ChannelSetup& c : setup.channels) numbers.push_back(c.number);
    ExpectSameAsWalk(path, 0, frames, numbers);
    // One scale pair at a time, as whole frames.
    for (const CodeLimits& l : kCodeLimits) {
        SCOPED_TRACE(std::to_string(l.Min) + " .. " + std::to_string(l.Max));
        RecordingSetup one = setup;
        one.channels = {{9, "c", "u", ChannelKind::Linear, l.Min, l.Max}};
        std::vector<std::uint32_t> column;
        for (std::int64_t f = 0; f < frames; ++f) column.push_back(values[static_cast<std::size_t>(f) * 3]);
        const auto single = WriteRecording(dir.Path() / "one32.QTX", one, column);
        ExpectSameAsWalk(single, 0, frames, {9});
    }
}

// Normalised singles of every kind of exponent under the same scale pairs,
// as whole frames: zeros, subnormals, the extremes, and values whose sum does
// not fit the 64-bit significand go the engine's own way.
TEST(BulkReadTest, NormalisedSinglesUnderEveryScalePairGiveTheWalkedValues) {
    TempDir dir;
    const std::uint32_t special[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                                     0x3F800000u, 0xBF800000u, 0x7F7FFFFFu, 0x0C000001u, 0x2F800003u};
    RecordingSetup setup;
    setup.sampleFormat = SampleFormat::Float32Normalized;
    constexpr std::int64_t frames = 20001;
    for (const CodeLimits& l : kCodeLimits) {
        SCOPED_TRACE(std::to_string(l.Min) + " .. " + std::to_string(l.Max));
        setup.channels = {{2, "a", "u", ChannelKind::Linear, l.Min, l.Max}, {6, "b", "u"}};
        std::vector<std::uint32_t> values;
        for (std::int64_t f = 0; f < frames; ++f)
            for (std::uint32_t c = 0; c < 2; ++c) {
                const auto mix = static_cast<std::uint32_t>(f * 2654435761LL) + c;
                // Mostly plain values of -1..1, now and then a special one.
                values.push_back(
                    mix % 7 == 0
                        ? special[mix % std::size(special)]
                        : std::bit_cast<std::uint32_t>(
                              static_cast<float>(static_cast<std::int32_t>(mix % 2000001u) - 1000000) / 1000000.0f));
            }
        const auto path = WriteRecording(dir.Path() / "normalised.QTX", setup, values);
        ExpectSameAsWalk(path, 0, frames, {2, 6});
        ExpectSameAsWalk(path, 5, frames - 5, {2, 6});
    }
    // An infinity is refused as one by one refuses it.
    setup.channels = {{2, "a", "u"}};
    const auto inf = std::bit_cast<std::uint32_t>(INFINITY);
    ExpectSameAsWalk(WriteRecording(dir.Path() / "inf.QTX", setup, {0, 0, 0, 0, 0, 0, 0, 0, 0, inf, 0}), 0, 11, {2});
    // So are an infinity and a not-a-number amid whole blocks, also in a
    // switched-off channel (gain 0), where a zero product would otherwise
    // leave the offset.
    setup.channels = {{2, "a", "u"}, {3, "off", "u", ChannelKind::None}};
    for (const std::uint32_t odd : {inf, std::bit_cast<std::uint32_t>(NAN)})
        for (const std::size_t at : {20, 21}) {
            SCOPED_TRACE(std::to_string(odd) + " at " + std::to_string(at));
            std::vector<std::uint32_t> values(48, 0x3F000000u);
            values[at] = odd;
            ExpectSameAsWalk(WriteRecording(dir.Path() / "odd.QTX", setup, values), 0, 24, {2, 3});
        }
}

// Format 2 keeps the linear value as a single: it reads as it is, through a
// double, also when it is not a number (a signalling one comes back quiet, as
// the conversion to double makes it), infinite or subnormal.
TEST(BulkReadTest, SpecialSinglesGiveTheWalkedValues) {
    TempDir dir;
    const std::uint32_t special[] = {0x7F800001u, 0xFFA00001u, 0x7FC00001u, 0xFFFFFFFFu, 0x7F800000u,
                                     0xFF800000u, 0x00000001u, 0x807FFFFFu, 0x80000000u, 0x7F7FFFFFu,
                                     0x3F800000u, 0x7FBFFFFFu, 0x00800000u};
    RecordingSetup setup;
    setup.fileType = FileType::QTX;
    setup.sampleFormat = SampleFormat::Float32Linear;
    setup.channels = {{4, "a", "V"}, {1, "b", "V"}};
    std::vector<std::uint32_t> values;
    for (int f = 0; f < 61; ++f)
        for (int c = 0; c < 2; ++c) values.push_back(special[(f * 2 + c * 5) % std::size(special)]);
    const auto path = WriteRecording(dir.Path() / "special.QTX", setup, values);
    ExpectSameAsWalk(path, 0, 61, {4, 1});
    ExpectSameAsWalk(path, 1, 59, {1, 3, 4});
}

// ---- reciprocal and sensor kinds ------------------------------------------------------------

// The kinds whose physical value is not the linear value, each under every
// scale pair: reciprocal (with limits whose smallest codes lie at or below
// 1e-30, where the rule gives +-1e30, and at 0), a sensor kind with a table
// (LinTableScope) and one without; with a reference junction among the
// channels, without one, or (Variant::Vector) only kinds without a table,
// so that whole frames decode every kind in vector registers, with or
// (Variant::VectorJunction) without a junction, whose term is then +0; or
// (Variant::Sensors, SensorsJunction) only the sensor kind without a table,
// whose float values the loops leave as they are (adding the junction's +0
// changes only a -0).
enum class Variant { Plain, Junction, Vector, VectorJunction, Sensors, SensorsJunction };
constexpr Variant kVariants[] = {Variant::Plain,          Variant::Junction, Variant::Vector,
                                 Variant::VectorJunction, Variant::Sensors,  Variant::SensorsJunction};
const char* NameOf(Variant v) {
    switch (v) {
        case Variant::Plain: return "without a junction";
        case Variant::Junction: return "with a junction";
        case Variant::Vector: return "in vectors";
        case Variant::VectorJunction: return "in vectors with a junction";
        case Variant::Sensors: return "sensors";
        default: return "sensors with a junction";
    }
}
bool InVectors(Variant v) { return v != Variant::Plain && v != Variant::Junction; }
bool WithJunction(Variant v) {
    return v == Variant::Junction || v == Variant::VectorJunction || v == Variant::SensorsJunction;
}
std::vector<ChannelSetup> KindChannels(Variant variant) {
    std::vector<CodeLimits> limits(std::begin(kCodeLimits), std::end(kCodeLimits));
    limits.push_back({-1.0e-26, 1.0e-26});
    limits.push_back({-4.0e-30, 5.0e-26});
    const ChannelKind kinds[] = {ChannelKind::Reciprocal, static_cast<ChannelKind>(test::values::LinTableScope::Kind),
                                 ChannelKind::FirstSensor};
    std::vector<ChannelSetup> channels;
    // Kinds 4 and 5 have tables (LinTableScope makes 5 the highest); 20 has none.
    const ChannelKind vector[] = {ChannelKind::Reciprocal, ChannelKind::LastSensor};
    const bool sensors = variant == Variant::Sensors || variant == Variant::SensorsJunction;
    for (const ChannelKind kind : !InVectors(variant) ? std::span<const ChannelKind>(kinds)
                                  : sensors           ? std::span<const ChannelKind>(vector).last(1)
                                                      : std::span<const ChannelKind>(vector))
        for (const CodeLimits& l : limits)
            channels.push_back({static_cast<int>(channels.size()), "c", "u", kind, l.Min, l.Max});
    // A junction after some sensor channels and before others: each takes the
    // last junction at or below its number, or the first one.
    if (WithJunction(variant))
        channels.insert(channels.begin() + std::min<std::ptrdiff_t>(25, std::ssize(channels) / 2),
                        {200, "rj", "C", ChannelKind::ReferenceJunction, -50, 150});
    return channels;
}

std::vector<int> NumbersOf(const std::vector<ChannelSetup>& channels) {
    std::vector<int> numbers;
    for (const ChannelSetup& c : channels) numbers.push_back(c.number);
    return numbers;
}

TEST(BulkReadTest, EveryInt16CodeOfEveryKindGivesTheWalkedValues) {
    test::values::LinTableScope table;
    TempDir dir;
    int made = 0;
    for (const FileType type : {FileType::QTD, FileType::QTX})
        for (const Variant variant : kVariants) {
            SCOPED_TRACE(std::string(type == FileType::QTD ? "QTD " : "QTX ") + NameOf(variant));
            const std::vector<ChannelSetup> channels = KindChannels(variant);
            const auto path = MakeAllCodes(dir, type, channels, "kinds" + std::to_string(made++));
            const std::vector<int> all = NumbersOf(channels);
            // Whole frames, and columns (with a channel that is not recorded).
            ExpectSameAsWalk(path, 0, 65536, all);
            ExpectSameAsWalk(path, 7, 60000, {40, 3, 17, 255, 200, 52});
        }
}

// Int16 codes whose sums fit a double take their kinds' rules in the same
// pass as their scale pairs, by steps that depend on the pairs: reciprocals
// away from zero and through it, sensors beside a junction whose term is +0,
// in frames that divide a vector block and in frames that do not.
TEST(BulkReadTest, EveryInt16CodeOfKindsTakenInOnePassGivesTheWalkedValues) {
    TempDir dir;
    const ChannelKind r = ChannelKind::Reciprocal, s = ChannelKind::LastSensor, l = ChannelKind::Linear;
    struct Case {
        const char* Name;
        std::vector<ChannelSetup> Channels;
    };
    const Case cases[] = {
        {"reciprocals away from zero, 6 a frame",
         {{0, "c", "u", r, 1, 21},
          {1, "c", "u", r, -40, -2},
          {2, "c", "u", r, 2e-3, 2.5e-3},
          {3, "c", "u", r, 0.1, 0.7},
          {4, "c", "u", s, -10, 10},
          {5, "c", "u", l, -11, 12}}},
        {"reciprocals through zero beside a junction, 8 a frame",
         {{0, "c", "u", r, -10, 10},
          {1, "c", "u", r, 1, 21},
          {2, "c", "u", s, -11, 12},
          {3, "c", "u", s, 0.1, 0.7},
          {4, "rj", "C", ChannelKind::ReferenceJunction, -50, 150},
          {5, "c", "u", r, 100, -100},
          {6, "c", "u", r, -32768, 32767},
          {7, "c", "u", r, -1e-26, 1e-26}}},
        {"reciprocals of zero and of values below 1e-30, 5 a frame",
         {{0, "c", "u", r, -1e-26, 1e-26},
          {1, "c", "u", r, -32768, 32767},
          {2, "c", "u", l, 0.1, 0.7},
          {3, "c", "u", r, -10, 10},
          {4, "c", "u", s, -10, 10}}},
    };
    int made = 0;
    for (const FileType type : {FileType::QTD, FileType::QTX})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(type == FileType::QTD ? "QTD " : "QTX ") + c.Name);
            const auto path = MakeAllCodes(dir, type, c.Channels, "pass" + std::to_string(made++));
            ExpectSameAsWalk(path, 0, 65536, NumbersOf(c.Channels));
            ExpectSameAsWalk(path, 5, 65531, NumbersOf(c.Channels));
        }
}

// int32 codes and the singles of formats 2 and 3 under the same kinds:
// extremes, zeros, infinities, not-a-numbers, subnormals and a spread.
TEST(BulkReadTest, WideValuesOfEveryKindGiveTheWalkedValues) {
    test::values::LinTableScope table;
    TempDir dir;
    const std::uint32_t codes[] = {0x80000000u, 0x7FFFFFFFu, 0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0x7FFFFFFEu};
    const std::uint32_t singles[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u, 0x3F800000u,
                                     0xBF800000u, 0x7F7FFFFFu, 0xFF7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00001u,
                                     0xFFA00001u, 0x0DA24260u, 0x3E800000u, 0xC2C80000u};
    for (const SampleFormat format :
         {SampleFormat::Int32, SampleFormat::Float32Linear, SampleFormat::Float32Normalized})
        for (const Variant variant : kVariants) {
            SCOPED_TRACE(std::to_string(static_cast<int>(format)) + " " + NameOf(variant));
            RecordingSetup setup;
            setup.sampleFormat = format;
            setup.channels = KindChannels(variant);
            const bool ints = format == SampleFormat::Int32;
            const std::span<const std::uint32_t> special =
                ints ? std::span<const std::uint32_t>(codes) : std::span<const std::uint32_t>(singles);
            std::vector<std::uint32_t> values;
            constexpr std::int64_t frames = 2001;
            for (std::int64_t f = 0; f < frames; ++f)
                for (std::size_t c = 0; c < setup.channels.size(); ++c) {
                    const auto mix = static_cast<std::uint32_t>(f * 2654435761LL + static_cast<std::int64_t>(c) * 97);
                    const float plain = static_cast<float>(static_cast<std::int32_t>(mix % 2000001u) - 1000000) /
                                        (format == SampleFormat::Float32Linear ? 1.0e5f : 1.0e6f);
                    values.push_back(mix % 5 == 0 ? special[mix / 5 % special.size()]
                                     : ints       ? mix
                                                  : std::bit_cast<std::uint32_t>(plain));
                }
            const auto path = WriteRecording(dir.Path() / "wide.QTX", setup, values);
            const std::vector<int> all = NumbersOf(setup.channels);
            for (std::size_t c = 0; c < all.size(); c += 8) {
                // A few channels at a time: a value the engine refuses in one
                // of them makes the whole read fail.
                const std::vector<int> some(all.begin() + static_cast<std::ptrdiff_t>(c),
                                            all.begin() + static_cast<std::ptrdiff_t>(std::min(c + 8, all.size())));
                ExpectSameAsWalk(path, 0, frames, some);
            }
            // Whole frames, where every kind's rule runs in vector registers.
            if (InVectors(variant)) ExpectSameAsWalk(path, 0, frames, all);
        }
}

// Normalised singles of the kinds that whole frames decode in vector
// registers, mostly plain values with a few special ones among them: blocks
// whose every sum is known to fit by its exponent alone, and blocks that take
// the whole test, with and without a junction, in frames that divide a vector
// block and in frames that do not.
TEST(BulkReadTest, NormalisedSinglesOfKindsInWholeFramesGiveTheWalkedValues) {
    TempDir dir;
    // (None of them beyond the single range once scaled: the engine would
    // refuse it, and with it the whole read.)
    const std::uint32_t specials[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F800000u, 0xFF800000u,
                                      0x7FC00001u, 0x0DA24260u, 0x0E000000u, 0x08000000u, 0x80800000u};
    const ChannelKind r = ChannelKind::Reciprocal, s = ChannelKind::LastSensor;
    for (const std::size_t width : {std::size_t{8}, std::size_t{14}})
        for (const bool junction : {false, true}) {
            SCOPED_TRACE(std::to_string(width) + (junction ? " channels and a junction" : " channels"));
            RecordingSetup setup;
            setup.sampleFormat = SampleFormat::Float32Normalized;
            for (std::size_t c = 0; c < width; ++c) {
                const CodeLimits& l = kCodeLimits[c % (width / 2)];
                setup.channels.push_back({static_cast<int>(c), "c", "u", c < width / 2 ? r : s, l.Min, l.Max});
            }
            if (junction) setup.channels.push_back({200, "rj", "C", ChannelKind::ReferenceJunction, -50, 150});
            std::vector<std::uint32_t> values;
            constexpr std::int64_t frames = 3001;
            for (std::int64_t f = 0; f < frames; ++f)
                for (std::size_t c = 0; c < setup.channels.size(); ++c) {
                    const auto mix = static_cast<std::uint32_t>(f * 2654435761LL + static_cast<std::int64_t>(c) * 97);
                    const float plain = static_cast<float>(static_cast<std::int32_t>(mix % 2000001u) - 1000000) / 1e6f;
                    values.push_back(mix % 41 == 0 ? specials[mix / 41 % std::size(specials)]
                                                   : std::bit_cast<std::uint32_t>(plain));
                }
            const auto path = WriteRecording(dir.Path() / "normalised.QTX", setup, values);
            ExpectSameAsWalk(path, 0, frames, NumbersOf(setup.channels));
            ExpectSameAsWalk(path, 3, frames - 5, NumbersOf(setup.channels));
        }
}

// A linear value beyond the single range has no reciprocal and no sensor
// value: the engine refuses it, and so does the bulk read, in whole frames
// and in columns.
TEST(BulkReadTest, ALinearValueBeyondTheSingleRangeIsRefusedAsOneByOne) {
    TempDir dir;
    const std::uint32_t two = std::bit_cast<std::uint32_t>(2.0f), half = std::bit_cast<std::uint32_t>(0.5f);
    for (const ChannelKind kind : {ChannelKind::Reciprocal, ChannelKind::FirstSensor}) {
        SCOPED_TRACE(static_cast<int>(kind));
        RecordingSetup setup;
        setup.sampleFormat = SampleFormat::Float32Normalized;
        // A normalised value of 2 stands for twice the highest limit.
        setup.channels = {{1, "big", "u", kind, -3.0e38, 3.0e38}, {2, "a", "u"}};
        const auto path = WriteRecording(dir.Path() / "big.QTX", setup, {0, 0, half, half, two, half, half, 0});
        ExpectSameAsWalk(path, 0, 4, {1, 2});
        ExpectSameAsWalk(path, 0, 4, {1});
        ExpectSameAsWalk(path, 0, 2, {1});
        // The same value amid whole blocks of vector registers.
        std::vector<std::uint32_t> values(80, half);
        values[2 * 21] = two;
        const auto longer = WriteRecording(dir.Path() / "longer.QTX", setup, values);
        ExpectSameAsWalk(longer, 0, 40, {1, 2});
        ExpectSameAsWalk(longer, 0, 21, {1, 2});
    }
}

// ---- the file between reads ---------------------------------------------------------

// A recording of int16 frames whose values come from Seed.
std::filesystem::path MakeSeeded(const std::filesystem::path& path, std::uint32_t seed) {
    RecordingSetup setup;
    setup.channels = {{0, "a", "V"}, {3, "b", "V"}};
    std::vector<std::uint32_t> values;
    for (std::uint32_t i = 0; i < 2000; ++i) values.push_back(static_cast<std::uint16_t>(i * 40503u + seed));
    return WriteRecording(path, setup, values);
}

TEST(BulkReadTest, BetweenReadsTheFileIsFreeAndLaterReadsStayWithTheFileOpened) {
    TempDir dir;
    const auto path = MakeSeeded(dir.Path() / "kept.QTD", 1);
    Recording rec(path);
    std::vector<std::int16_t> first(2000), again(2000), fresh(2000);
    rec.readStored(0, 1000, first);
    // Not held between reads: anyone may open it, and replace it.
    const platform::OpenResult h = platform::SystemFiles().Open(path.string(), platform::AccessReadWrite);
    ASSERT_TRUE(h.Ok()) << h.Error;
    platform::SystemFiles().Close(h.Value);
#ifndef _WIN32
    // (Windows replaces no file that is open.)
    std::filesystem::rename(MakeSeeded(dir.Path() / "other.QTD", 2), path);
    rec.readStored(0, 1000, again);
    EXPECT_EQ(again, first);
    Recording(path).readStored(0, 1000, fresh);
    EXPECT_NE(fresh, first);
#endif
}

// A kept handle stands where the last read ended: reads in any order, and
// a read after one that failed half-way, still come from where they ask.
TEST(BulkReadTest, PiecesInAnyOrderGiveTheValuesOfOneWholeRead) {
    TempDir dir;
    const auto path = MakeSeeded(dir.Path() / "pieces.QTD", 5);
    const auto original = test::ReadAll(path.string());
    std::vector<std::int16_t> whole(2000);
    Recording(path).readStored(0, 1000, whole);
    const auto slice = [&](std::int64_t first, std::int64_t count) {
        return std::vector<std::int16_t>(whole.begin() + first * 2, whole.begin() + (first + count) * 2);
    };

    Recording rec(path);
    const std::pair<std::int64_t, std::int64_t> pieces[] = {{0, 100},  {100, 250}, {350, 1}, {351, 149},
                                                            {100, 50}, {150, 100}, {999, 1}, {0, 3}};
    for (const auto& [first, count] : pieces) {
        SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(count));
        std::vector<std::int16_t> got(static_cast<std::size_t>(count * 2));
        rec.readStored(first, count, got);
        EXPECT_EQ(got, slice(first, count));
        std::vector<std::byte> bytes(static_cast<std::size_t>(count * 4));
        rec.readFrameBytes(first + count < 1000 ? first + count : 0, count, bytes);
    }

    // Cut short after the first 500 frames were read: the next read stops
    // part-way and fails; with the file whole again, the frames after the
    // ones it asked for and then those come as they are.
    std::vector<std::int16_t> got(800);
    rec.readStored(100, 400, got);
    const auto header = static_cast<std::uintmax_t>(rec.header().dataOffset);
    std::filesystem::resize_file(path, header + 600 * 4);
    EXPECT_THROW(rec.readStored(500, 400, got), Error);
    test::WriteAll(path.string(), original);
    got.resize(200);
    rec.readStored(900, 100, got);
    EXPECT_EQ(got, slice(900, 100));
    got.resize(800);
    rec.readStored(500, 400, got);
    EXPECT_EQ(got, slice(500, 400));
}

TEST(BulkReadTest, AFileHeldByAnotherProgramFailsAReadUntilItIsLetGo) {
    TempDir dir;
    const auto path = MakeSeeded(dir.Path() / "held.QTD", 3);
    Recording rec(path);
    std::vector<float> before(2000), after(2000);
    rec.readPhysical(0, 1000, std::span<float>(before));
    std::vector<std::uint32_t> waits;
    platform::SetSleepHook([&](std::uint32_t ms) { waits.push_back(ms); });
    {
        test::HeldByOtherProcess other(path.string());
        ASSERT_TRUE(other.Held());
        std::vector<float> out(2000, 5.0f);
        try {
            rec.readPhysical(0, 1000, std::span<float>(out));
            ADD_FAILURE() << "read a held file";
        } catch (const Error& e) {
            EXPECT_EQ(e.code(), Error::Code::Read);
            EXPECT_EQ(e.reason(), "held by another process");
        }
        EXPECT_EQ(out, std::vector<float>(2000, 5.0f));
    }
    platform::SetSleepHook({});
    EXPECT_EQ(waits, (std::vector<std::uint32_t>{500, 1000}));
    rec.readPhysical(0, 1000, std::span<float>(after));
    EXPECT_EQ(after, before);
}

// The handle a Recording keeps belongs to the file system it was opened in,
// and goes with the Recording.
TEST(BulkReadTest, TheKeptHandleEndsWithTheRecording) {
    TempDir dir;
    const auto path = MakeSeeded(dir.Path() / "disk.QTD", 4);
    std::vector<std::int16_t> disk(2000);
    Recording(path).readStored(0, 1000, disk);
    platform::MemoryFileSystem files;
    files.SetFile("/mem/a.QTD", test::ReadAll(path.string()));
    {
        Recording rec = api::RecordingOn("/mem/a.QTD", files);
        std::vector<std::int16_t> first(2000), second(2000);
        rec.readStored(0, 1000, first);
        rec.readStored(0, 1000, second);
        EXPECT_EQ(first, disk);
        EXPECT_EQ(second, disk);
        EXPECT_EQ(files.OpenHandles(), 1u);
    }
    EXPECT_EQ(files.OpenHandles(), 0u);
}

TEST(BulkReadTest, Int16ValuesOfThirtyTwoBitSamplesAreRefused) {
    TempDir dir;
    RecordingSetup setup;
    setup.sampleFormat = SampleFormat::Int32;
    setup.channels = {{0, "a", "V"}};
    Recording rec(WriteRecording(dir.Path() / "wide.QTX", setup, {1, 2, 3}));
    std::vector<std::int16_t> out(3, 9);
    try {
        rec.readStored(0, 3, out);
        ADD_FAILURE() << "int16 values of int32 samples";
    } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::Code::Argument);
    }
    EXPECT_EQ(out, std::vector<std::int16_t>(3, 9));
}

}  // namespace
}  // namespace qtx
