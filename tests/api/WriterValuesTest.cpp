// The writer converts a block of values at a time without the engine's
// extended arithmetic where it can: every value must still be stored exactly
// as the engine's own rule stores it (PhysicalToStored for physical values,
// SetRawValue for raw codes), ties to even and saturation included, for
// every int16 code, the int32 edges and the edges of single precision, under
// every channel kind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "formats/SampleValuesSupport.h"
#include "qtx/Recording.h"
#include "qtx/RecordingWriter.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

using test::TempDir;

struct Limits {
    double Min, Max;
};

// Channels of every kind whose values the writer converts itself or leaves
// to the engine: linear ones with short and long scale pairs, reciprocal
// ones, a sensor kind without a table and one with (LinTableScope).
std::vector<ChannelSetup> Channels() {
    const Limits linear[] = {{-10.0, 10.0},    {-273.15, 1372.0},   {1.0e6, 1.0e6 + 3.3e-4},
                             {0.0, 1.0 / 3.0}, {-1.0e-26, 1.0e-26}, {100.0, -100.0}};
    std::vector<ChannelSetup> channels;
    for (const Limits& l : linear)
        channels.push_back({static_cast<int>(channels.size()), "l", "u", ChannelKind::Linear, l.Min, l.Max});
    for (const Limits& l : {Limits{0.5, 4.0}, Limits{-10.0, 10.0}, Limits{-1.0e-26, 1.0e-26}})
        channels.push_back({static_cast<int>(channels.size()), "r", "u", ChannelKind::Reciprocal, l.Min, l.Max});
    channels.push_back({static_cast<int>(channels.size()), "s", "u", ChannelKind::FirstSensor, -5.0, 50.0});
    channels.push_back({static_cast<int>(channels.size()), "t", "u",
                        static_cast<ChannelKind>(test::values::LinTableScope::Kind), 0.0, 4.0});
    return channels;
}

std::unique_ptr<TStdFileTS> Engine(const std::filesystem::path& path) {
    if (path.extension() == ".QTD") return std::make_unique<TFileQTD>(ModeRead, path.string(), false);
    return std::make_unique<TFileQTX>(ModeRead, path.string(), false);
}

// The engine's rule for a setup: the scale pairs of a recording of one frame
// written beside the test's files.
std::unique_ptr<TStdFileTS> ModelEngine(const std::filesystem::path& folder, const RecordingSetup& setup,
                                        const std::string& extension) {
    const auto model = folder / ("model" + extension);
    {
        RecordingWriter w(model, setup);
        w.appendStored(std::vector<std::uint32_t>(setup.channels.size(), 0));
        w.commit();
    }
    return Engine(model);
}

// The codes whose values are tried: every int16 code for 16-bit samples,
// else the int32 edges and every int16 code spread over the int32 range.
std::vector<std::int32_t> Codes(SampleFormat format) {
    std::vector<std::int32_t> codes;
    for (std::int32_t c = -32768; c <= 32767; ++c)
        codes.push_back(format == SampleFormat::Int16 ? c : c * 65536 + (c & 0xFFFF));
    if (format != SampleFormat::Int16)
        for (const std::int32_t c :
             {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
              std::numeric_limits<std::int32_t>::min() + 1, std::numeric_limits<std::int32_t>::max() - 1, 0, 1, -1})
            codes.push_back(c);
    return codes;
}

// Physical values around the engine's value of each code: the value itself,
// the halfway point to the next code's (a tie), the doubles either side of
// both, and for single formats the singles' own halfway points and edges.
std::vector<double> Candidates(TStdFileTS& e, std::int16_t channel, SampleFormat format) {
    std::vector<double> out;
    const auto add = [&](double x) {
        for (const double v : {x, std::nextafter(x, -INFINITY), std::nextafter(x, INFINITY)}) out.push_back(v);
    };
    for (const std::int32_t c : Codes(format)) {
        const double x = e.RawToPhysical(channel, c);
        add(x);
        if (c < std::numeric_limits<std::int32_t>::max()) add((x + e.RawToPhysical(channel, c + 1)) / 2);
    }
    if (format == SampleFormat::Float32Linear || format == SampleFormat::Float32Normalized) {
        const float edges[] = {std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               1.0f,
                               0.1f,
                               3.0e-39f,
                               0.0f};
        for (const float f : edges)
            for (const float s : {f, -f}) {
                const double next = std::nextafter(static_cast<double>(s), s < 0 ? -INFINITY : INFINITY);
                add(s);
                // Halfway to the next single: a tie of the rounding to single.
                add((static_cast<double>(s) + std::nextafter(s, s < 0 ? -INFINITY : INFINITY)) / 2);
                add(next);
            }
        add(INFINITY);
        add(-INFINITY);
    }
    out.push_back(NAN);
    out.push_back(0.0);
    out.push_back(-0.0);
    return out;
}

// The stored value as read back: format 0 gives the int16 sign-extended.
std::uint32_t AsRead(std::uint32_t stored, SampleFormat format) {
    return format == SampleFormat::Int16 ? static_cast<std::uint32_t>(static_cast<std::int16_t>(stored & 0xFFFFu))
                                         : stored;
}

struct FormatCase {
    FileType Type;
    SampleFormat Format;
};

class WriterValuesTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(WriterValuesTest, PhysicalValuesAreStoredByTheEnginesRule) {
    const FormatCase c = GetParam();
    test::values::LinTableScope table;
    TempDir dir;
    const auto extension = c.Type == FileType::QTD ? ".QTD" : ".QTX";
    RecordingSetup setup;
    setup.fileType = c.Type;
    setup.sampleFormat = c.Format;
    setup.channels = Channels();
    const std::size_t width = setup.channels.size();
    const auto e = ModelEngine(dir.Path(), setup, extension);
    // Each channel's candidates that the engine accepts, with what it stores.
    std::vector<std::vector<double>> values(width);
    std::vector<std::vector<std::uint32_t>> expected(width);
    std::size_t frames = 0;
    for (std::size_t p = 0; p < width; ++p) {
        const auto n = static_cast<std::int16_t>(setup.channels[p].number);
        for (const double x : Candidates(*e, n, c.Format)) {
            try {
                expected[p].push_back(AsRead(e->PhysicalToStored(n, x), c.Format));
                values[p].push_back(x);
            } catch (const std::exception&) {
                // Refused by the engine: a test of its own below.
            }
        }
        frames = std::max(frames, values[p].size());
    }
    std::vector<double> frameMajor;
    for (std::size_t k = 0; k < frames; ++k)
        for (std::size_t p = 0; p < width; ++p) frameMajor.push_back(values[p][k % values[p].size()]);
    // Under each version of the loops this machine can run.
    for (const bulk_read::TVectorLimit limit : test::values::kVectorLimits) {
        SCOPED_TRACE("vector limit " + std::to_string(static_cast<int>(limit)));
        const test::values::VectorLimitScope vectors(limit);
        const auto path = dir.Path() / (std::string("physical") + extension);
        RecordingWriter w(path, setup);
        // In two calls: the second starts amid a block.
        const std::size_t half = frames / 2 * width;
        w.appendPhysical(std::span(frameMajor).first(half));
        w.appendPhysical(std::span(frameMajor).subspan(half));
        w.commit();
        Recording rec(path);
        ASSERT_EQ(rec.header().frameCount, static_cast<std::int64_t>(frames));
        std::vector<std::uint32_t> got(frames * width);
        rec.readStored(0, static_cast<std::int64_t>(frames), got);
        int bad = 0;
        for (std::size_t i = 0; i < got.size() && bad < 10; ++i) {
            const std::size_t p = i % width, k = i / width;
            const std::uint32_t want = expected[p][k % expected[p].size()];
            if (got[i] == want) continue;
            ++bad;
            ADD_FAILURE() << "channel " << p << " value " << values[p][k % values[p].size()] << ": stored " << std::hex
                          << got[i] << " instead of " << want;
        }
    }
}

TEST_P(WriterValuesTest, RawCodesAreStoredByTheEnginesRule) {
    const FormatCase c = GetParam();
    TempDir dir;
    const auto extension = c.Type == FileType::QTD ? ".QTD" : ".QTX";
    RecordingSetup setup;
    setup.fileType = c.Type;
    setup.sampleFormat = c.Format;
    setup.channels = Channels();
    const std::size_t width = setup.channels.size();
    std::vector<std::int32_t> codes = Codes(SampleFormat::Int32);
    for (const std::int32_t code : {-32769, 32768, 100000, -100000}) codes.push_back(code);
    std::vector<std::int32_t> frameMajor;
    for (std::size_t k = 0; k < codes.size(); ++k)
        for (std::size_t p = 0; p < width; ++p) frameMajor.push_back(codes[(k + p * 977) % codes.size()]);
    const auto path = dir.Path() / (std::string("raw") + extension);
    {
        RecordingWriter w(path, setup);
        w.appendRaw(frameMajor);
        w.commit();
    }
    // The engine's rule: SetRawValue into a frame of the window.
    const auto e = Engine(path);
    e->SeekSample(0);
    Recording rec(path);
    std::vector<std::uint32_t> got(frameMajor.size());
    rec.readStored(0, static_cast<std::int64_t>(codes.size()), got);
    int bad = 0;
    for (std::size_t i = 0; i < got.size() && bad < 10; ++i) {
        const auto n = static_cast<std::int16_t>(setup.channels[i % width].number);
        e->SetRawValue(frameMajor[i], n);
        const std::uint32_t want = e->GetStoredSample(n);
        if (got[i] == AsRead(want, c.Format)) continue;
        ++bad;
        ADD_FAILURE() << "channel " << n << " code " << frameMajor[i] << ": stored " << std::hex << got[i]
                      << " instead of " << want;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterValuesTest,
                         ::testing::Values(FormatCase{FileType::QTD, SampleFormat::Int16},
                                           FormatCase{FileType::QTX, SampleFormat::Int16},
                                           FormatCase{FileType::QTX, SampleFormat::Int32},
                                           FormatCase{FileType::QTX, SampleFormat::Float32Linear},
                                           FormatCase{FileType::QTX, SampleFormat::Float32Normalized}));

// A sensor channel is compensated by the value of its junction in the frame
// being filled: such frames go through the engine's window a frame at a
// time, in frame-position order, as the engine fills them.
TEST(WriterValuesTest, SensorChannelsWithAJunctionAreCompensatedByTheFrame) {
    test::values::LinTableScope table;
    TempDir dir;
    RecordingSetup setup;
    setup.channels = {{1, "rj", "C", ChannelKind::ReferenceJunction, 0.0, 4.0},
                      {2, "s", "u", static_cast<ChannelKind>(test::values::LinTableScope::Kind), 0.0, 40.0}};
    const auto path = dir.Path() / "junction.QTD";
    const std::vector<double> values = {1.0, 10.0, 2.0, 20.0, 0.5, 30.0, 3.0, 5.0};
    {
        RecordingWriter w(path, setup);
        w.appendPhysical(values);
        w.commit();
    }
    const auto e = Engine(path);
    e->SeekSample(0);
    std::vector<std::uint32_t> want;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0 && i % 2 == 0) e->SkipFrames(1);
        const auto n = static_cast<std::int16_t>(setup.channels[i % 2].number);
        const std::uint32_t s = e->PhysicalToStored(n, values[i]);
        e->SetStoredValue(s, n);
        want.push_back(AsRead(s, SampleFormat::Int16));
    }
    std::vector<std::uint32_t> got(values.size());
    Recording(path).readStored(0, 4, got);
    EXPECT_EQ(got, want);
}

// The same with the candidates of every code: sensor kinds whose junction
// term is +0 whatever the junction holds (kind 4, whose table has no
// segments, and kind 20 without a table), before and after the junction,
// and in one case a kind with a table after it.  The writer converts the
// first in blocks; the stored values must be those of the engine filling the
// frames one after another.
struct JunctionCase {
    FileType Type;
    SampleFormat Format;
    bool Table;  // a channel whose kind has a table: the frames go through the engine
};

class WriterJunctionTest : public ::testing::TestWithParam<JunctionCase> {};

TEST_P(WriterJunctionTest, SensorValuesAreStoredAsTheEngineFillsTheFrames) {
    const JunctionCase c = GetParam();
    test::values::LinTableScope table;
    TempDir dir;
    const auto extension = c.Type == FileType::QTD ? ".QTD" : ".QTX";
    RecordingSetup setup;
    setup.fileType = c.Type;
    setup.sampleFormat = c.Format;
    setup.channels = {{0, "s", "u", ChannelKind::FirstSensor, -5.0, 50.0},
                      {1, "z", "u", ChannelKind::LastSensor, -1.0e-26, 1.0e-26},
                      {3, "rj", "C", ChannelKind::ReferenceJunction, -50.0, 150.0},
                      {4, "t", "u", ChannelKind::LastSensor, -1.0e3, 1.0e3}};
    if (c.Table)
        setup.channels.push_back({5, "k", "u", static_cast<ChannelKind>(test::values::LinTableScope::Kind), 0.0, 4.0});
    const std::size_t width = setup.channels.size();
    const auto e = ModelEngine(dir.Path(), setup, extension);
    std::vector<std::vector<double>> values(width);
    std::size_t frames = 0;
    for (std::size_t p = 0; p < width; ++p) {
        const auto n = static_cast<std::int16_t>(setup.channels[p].number);
        // The junction's own values stay where its linear value is a single
        // for the channels that ask for it.
        const bool junction = setup.channels[p].kind == ChannelKind::ReferenceJunction;
        for (const double x : Candidates(*e, n, c.Format)) {
            if (junction && !(std::fabs(x) <= 1.0e6)) continue;
            try {
                e->PhysicalToStored(n, x);
                values[p].push_back(x);
            } catch (const std::exception&) {
            }
        }
        frames = std::max(frames, values[p].size());
    }
    std::vector<double> frameMajor;
    for (std::size_t k = 0; k < frames; ++k)
        for (std::size_t p = 0; p < width; ++p) frameMajor.push_back(values[p][(k * 7 + p) % values[p].size()]);
    const auto path = dir.Path() / (std::string("junction") + extension);
    {
        RecordingWriter w(path, setup);
        const std::size_t half = frames / 2 * width;
        w.appendPhysical(std::span(frameMajor).first(half));
        w.appendPhysical(std::span(frameMajor).subspan(half));
        w.commit();
    }
    // The engine filling the frames: each channel in frame-position order,
    // the junction's value of the frame in the window when a later channel
    // asks for it.
    const auto f = Engine(path);
    f->SeekSample(0);
    std::vector<std::uint32_t> got(frameMajor.size());
    Recording(path).readStored(0, static_cast<std::int64_t>(frames), got);
    int bad = 0;
    for (std::size_t i = 0; i < frameMajor.size() && bad < 10; ++i) {
        if (i > 0 && i % width == 0) f->SkipFrames(1);
        const auto n = static_cast<std::int16_t>(setup.channels[i % width].number);
        const std::uint32_t s = f->PhysicalToStored(n, frameMajor[i]);
        f->SetStoredValue(s, n);
        if (got[i] == AsRead(s, c.Format)) continue;
        ++bad;
        ADD_FAILURE() << "channel " << n << " value " << frameMajor[i] << ": stored " << std::hex << got[i]
                      << " instead of " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, WriterJunctionTest,
                         ::testing::Values(JunctionCase{FileType::QTD, SampleFormat::Int16, false},
                                           JunctionCase{FileType::QTD, SampleFormat::Int16, true},
                                           JunctionCase{FileType::QTX, SampleFormat::Int32, false},
                                           JunctionCase{FileType::QTX, SampleFormat::Float32Linear, false},
                                           JunctionCase{FileType::QTX, SampleFormat::Float32Normalized, false}));

}  // namespace
}  // namespace qtx
