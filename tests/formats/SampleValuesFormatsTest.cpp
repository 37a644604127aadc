// The QTX sample formats: how each format stores, reads and converts a
// sample; a format code from a header that no rule knows; and round trips
// through every writing operation for every format and channel kind.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SampleValuesSupport.h"
#include "platform/Numeric.h"

namespace qtx {
namespace {

using test::DialogScope;
using test::TempDir;
using test::values::Bits;
using test::values::LinTableScope;
using test::values::MakeFile;
using test::values::Single;
using test::values::Stored16;
using test::values::TChan;
using test::values::WindowBytes;

// Writes samples into the in-memory window of small QTX files and reads them back as stored bits,
// raw codes and physical values. A value lands at FrameBase plus the channel's position in the
// frame, and the sample format decides whether it is held as a 16-bit code, a 32-bit code, a
// single-precision linear value or a normalised single. Fixed cases pin the exact bits for each
// format, while the round trips at the end check within tolerances and include QTD as well. Sensor
// channels depend on linearization tables and on the junction's value in the same frame, so both
// are set up before such a channel is converted.
class QtxFormats : public ::testing::Test {
protected:
    std::unique_ptr<TFileQTX> Make(int format, const std::vector<TChan>& chans) {
        return MakeFile<TFileQTX>(dir, chans, format);
    }
    TempDir dir;
    DialogScope boxes;
};

TEST_F(QtxFormats, Format3StoresTheNormalisedValue) {
    auto f = Make(3, {{0, KindLinear, -5, 5}});
    // In this format the gain is half the span, (5 - -5) / 2 = 5, so the stored value is (physical
    // - offset) / gain: 7.5 gives 1.5.
    ASSERT_EQ(f->Scale[0].Gain, 5.0f);
    ASSERT_EQ(f->Scale[0].Offset, 0.0f);
    EXPECT_EQ(f->PhysicalToStored(0, 5.0), Bits(1.0f));
    EXPECT_EQ(f->PhysicalToStored(0, 0.0), Bits(0.0f));
    EXPECT_EQ(f->PhysicalToStored(0, -5.0), Bits(-1.0f));
    EXPECT_EQ(f->PhysicalToStored(0, 7.5), Bits(1.5f));  // no saturation
    // The code is the normalised value times 2^31. Physical 5 would be 2147483648, one more than
    // fits, and saturates; -5 fits exactly; 2.5 is 0.5 and gives 1073741824.
    EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 2147483647);
    EXPECT_EQ(f->PhysicalToRaw(0, -5.0), -2147483647 - 1);
    EXPECT_EQ(f->PhysicalToRaw(0, 2.5), 1073741824);
    EXPECT_EQ(f->RawToPhysical(0, 1073741824), 2.5);
    EXPECT_EQ(f->StoredToPhysical(0, Bits(0.5f)), 2.5);

    const struct {
        float Stored;
        std::int32_t Raw;
        double Physical;
    } reads[] = {{0.5f, 1073741824, 2.5},
                 {1.0f, 2147483647, 5.0},
                 {-1.0f, -2147483647 - 1, -5.0},
                 {0.0f, 0, 0.0},
                 {2.0f, 2147483647, 10.0}};
    // The stored value 2.0 shows that the physical read does not pass through the code: the code
    // saturates while the physical value is still 2.0 * 5 = 10.
    for (const auto& r : reads) {
        SCOPED_TRACE(r.Stored);
        f->SetStoredValue(Bits(r.Stored), 0);
        EXPECT_EQ(f->GetStoredSample(0), Bits(r.Stored));
        EXPECT_EQ(f->GetRawSample(0), r.Raw);
        EXPECT_EQ(f->GetPhysicalSample(0), r.Physical);
    }
}

TEST_F(QtxFormats, Format2StoresTheLinearValue) {
    auto f = Make(2, {{0, KindLinear, -10, 10}});
    // The span of 20 is spread over 2^32 codes. This gain is exact in single precision, which is
    // why the conversions below can be compared for equality.
    ASSERT_EQ(f->Scale[0].Gain, static_cast<float>(20.0 / 4294967296.0));
    ASSERT_EQ(f->Scale[0].Offset, 0.0f);
    f->PutPhysicalSample(0, 1.25);
    EXPECT_TRUE(f->Modified);
    EXPECT_EQ(f->WindowBits32(0), Bits(1.25f));
    EXPECT_EQ(f->GetStoredSample(0), Bits(1.25f));
    EXPECT_EQ(f->GetPhysicalSample(0), 1.25);
    // 1.25 is a sixteenth of the span of 20, and 2^32 / 16 = 268435456.
    EXPECT_EQ(f->GetRawSample(0), 268435456);
    EXPECT_EQ(f->PhysicalToStored(0, 1.25), Bits(1.25f));
    EXPECT_EQ(f->PhysicalToRaw(0, 1.25), 268435456);
    EXPECT_EQ(f->RawToPhysical(0, 268435456), 1.25);
    EXPECT_EQ(f->StoredToPhysical(0, Bits(-1.25f)), -1.25);
    f->SetStoredValue(Bits(10.0f), 0);
    EXPECT_EQ(f->GetRawSample(0), 2147483647);

    // A value beyond the single range is refused, not stored as infinity.
    f->Modified = false;
    // The snapshot shows that a refused write throws before it touches the window or the Modified
    // flag.
    const auto before = WindowBytes(*f);
    EXPECT_THROW(f->PhysicalToStored(0, 1e39), EOverflow);
    EXPECT_THROW(f->PutPhysicalSample(0, 1e39), EOverflow);
    EXPECT_EQ(WindowBytes(*f), before);
    EXPECT_FALSE(f->Modified);
    // ... while the unchecked write saturates.
    f->SetLinearValue(0, 1e39);
    // The limit is 3.4e38, just under the largest single, so the stored value stays finite.
    EXPECT_EQ(f->GetStoredSample(0), Bits(3.4e38f));

    // Values a recording may hold that no writer makes: no fault, saturated codes.
    f->SetStoredValue(Bits(std::numeric_limits<float>::quiet_NaN()), 0);
    // A stored NaN reads as the highest code, whereas converting a physical NaN in the 16-bit
    // formats gives the lowest one.
    EXPECT_EQ(f->GetRawSample(0), 2147483647);
    EXPECT_TRUE(std::isnan(f->GetPhysicalSample(0)));
    f->SetStoredValue(Bits(-std::numeric_limits<float>::infinity()), 0);
    EXPECT_EQ(f->GetRawSample(0), -2147483647 - 1);
}

TEST_F(QtxFormats, Format1StoresThirtyTwoBitCodes) {
    auto f = Make(1, {{0, KindLinear, -10, 10}});
    EXPECT_EQ(f->PhysicalToRaw(0, 10.0), 2147483647);  // 2147483648 saturated
    EXPECT_EQ(f->PhysicalToRaw(0, -10.0), -2147483647 - 1);
    EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 1073741824);
    EXPECT_EQ(f->PhysicalToStored(0, -10.0), 0x80000000u);
    EXPECT_EQ(f->RawToPhysical(0, -2147483647 - 1), -10.0);
    // As a signed number 0xC0000000 is -1073741824, a quarter of the code range below zero, so -20
    // / 4 = -5.
    EXPECT_EQ(f->StoredToPhysical(0, 0xC0000000u), -5.0);
    f->PutRawSample(0, 123456789);
    EXPECT_EQ(f->WindowBits32(0), 123456789u);
    EXPECT_EQ(f->GetRawSample(0), 123456789);
    EXPECT_EQ(f->GetStoredSample(0), 123456789u);
    f->SetStoredValue(0xFFFFFFFFu, 0);
    EXPECT_EQ(f->GetRawSample(0), -1);
    // Code -1 is one step below zero, and a step is 20 / 2^32.
    EXPECT_DOUBLE_EQ(f->GetPhysicalSample(0), -20.0 / 4294967296.0);
}

// Every writing operation in every format, on a linear channel -10..10 in
// the second frame position with the current frame at 100: the stored value
// that lands in the window.
enum class Op { PutStored, PutRaw, PutPhysical, SetStored, SetRaw, SetLinear };
struct WriteCase {
    int Format;
    Op Operation;
    // Sixty-four bits wide so that one field can hold both unsigned patterns such as 0x80000000
    // and negative codes.
    std::int64_t Int;  // stored value or raw code
    double Real;       // physical value
    std::uint32_t Expected;
};
// Rows with the same input show where the operations part. In format 0 the stored value 100000
// saturates to 32767 through PutStored, but SetStored keeps the low 16 bits, 100000 - 131072 =
// -31072. In format 3 physical 30 is three times the limit: PutPhysical stores 1.0 and SetLinear
// 3.0.
const WriteCase kWrites[] = {
    {0, Op::PutStored, 100000, 0, Stored16(32767)},
    {0, Op::PutStored, -5, 0, Stored16(-5)},
    {0, Op::PutRaw, -100000, 0, Stored16(-32768)},
    {0, Op::PutPhysical, 0, 5.0, Stored16(16384)},
    {0, Op::SetStored, 100000, 0, Stored16(-31072)},
    {0, Op::SetRaw, 100000, 0, Stored16(32767)},
    {0, Op::SetLinear, 0, 5.0, Stored16(16384)},
    {1, Op::PutStored, 0x80000000, 0, 0x80000000u},
    {1, Op::PutRaw, 100000, 0, 100000u},
    {1, Op::PutPhysical, 0, 5.0, 1073741824u},
    {1, Op::SetStored, 0xFFFFFFFF, 0, 0xFFFFFFFFu},
    {1, Op::SetRaw, -7, 0, 0xFFFFFFF9u},
    {1, Op::SetLinear, 0, 5.0, 1073741824u},
    {1, Op::SetLinear, 0, 20.0, 2147483647u},
    {2, Op::PutStored, Bits(3.0f), 0, Bits(3.0f)},
    {2, Op::PutRaw, 268435456, 0, Bits(1.25f)},
    {2, Op::PutPhysical, 0, 1.25, Bits(1.25f)},
    {2, Op::PutPhysical, 0, 25.0, Bits(25.0f)},  // no saturation to the limits
    {2, Op::SetStored, Bits(-2.0f), 0, Bits(-2.0f)},
    {2, Op::SetRaw, -268435456, 0, Bits(-1.25f)},
    {2, Op::SetLinear, 0, 1.25, Bits(1.25f)},
    {3, Op::PutStored, Bits(0.25f), 0, Bits(0.25f)},
    {3, Op::PutRaw, 1073741824, 0, Bits(0.5f)},
    {3, Op::PutPhysical, 0, 5.0, Bits(0.5f)},
    {3, Op::PutPhysical, 0, 30.0, Bits(1.0f)},  // through the saturated code
    {3, Op::SetStored, Bits(-0.75f), 0, Bits(-0.75f)},
    {3, Op::SetRaw, -1073741824, 0, Bits(-0.5f)},
    {3, Op::SetLinear, 0, 5.0, Bits(0.5f)},
    {3, Op::SetLinear, 0, 30.0, Bits(3.0f)},  // SetLinearValue does not limit to -1..+1
};

class QtxWrites : public ::testing::TestWithParam<WriteCase> {
protected:
    TempDir dir;
    DialogScope boxes;
};

TEST_P(QtxWrites, StoreTheFormatsValue) {
    const WriteCase& c = GetParam();
    // Channel number 9 sits at position 1, so code that took the number for the position would
    // miss index 101.
    auto f = MakeFile<TFileQTX>(dir, {{0, KindLinear, -10, 10}, {9, KindLinear, -10, 10}}, c.Format);
    f->FrameBase = 100;
    // The conversion wraps modulo 2^32, so -5 becomes 0xFFFFFFFB. Both casts are made for each
    // row, but the operation uses at most one of them.
    const auto w = static_cast<std::uint32_t>(c.Int);
    const auto r = static_cast<std::int32_t>(c.Int);
    // The argument order differs: the Put calls and SetLinearValue take the channel first,
    // SetStoredValue and SetRawValue take it last. Both arguments are integers in several of these
    // calls, so a swap would compile.
    switch (c.Operation) {
        case Op::PutStored: f->PutStoredSample(9, w); break;
        case Op::PutRaw: f->PutRawSample(9, r); break;
        case Op::PutPhysical: f->PutPhysicalSample(9, c.Real); break;
        case Op::SetStored: f->SetStoredValue(w, 9); break;
        case Op::SetRaw: f->SetRawValue(r, 9); break;
        case Op::SetLinear: f->SetLinearValue(9, c.Real); break;
    }
    EXPECT_EQ(f->GetStoredSample(9), c.Expected);
    // Format 0 is checked through the 16-bit view. Expected holds the sign-extended value there,
    // so only its low half is compared.
    if (c.Format == 0)
        EXPECT_EQ(f->WindowInt16(101), static_cast<std::int16_t>(c.Expected));
    else
        EXPECT_EQ(f->WindowBits32(101), c.Expected);
    // SetStoredValue and SetRawValue leave Modified alone; the other four operations set it.
    const bool setsModified = c.Operation != Op::SetStored && c.Operation != Op::SetRaw;
    EXPECT_EQ(f->Modified, setsModified);
    // Nothing else in the window moved.
    std::vector<std::uint8_t> expected(static_cast<std::size_t>(f->BufferSize), 0);
    std::vector<std::uint8_t> actual = WindowBytes(*f);
    // A byte offset: 202 with two-byte samples and 404 with four-byte ones. The sample written is
    // blanked out in the copy, and the rest must still be the zeros the window started with.
    const std::size_t at = 101u * static_cast<std::size_t>(f->SampleBytes);
    std::fill_n(actual.begin() + static_cast<std::ptrdiff_t>(at), f->SampleBytes, 0);
    EXPECT_EQ(actual, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, QtxWrites, ::testing::ValuesIn(kWrites));

TEST_F(QtxFormats, FormatCodeFromAHeaderThatNoRuleKnows) {
    const std::string path = dir.File("format5.QTX");
    {
        // The inner scope destroys the writer before the same path is opened for reading.
        TFileQTX w(ModeCreate, path, true);
        auto& h = w.FHeader->Fields;
        h.SampleFormat = 5;
        h.ChannelCount = 2;
        h.Channels[0].Kind = KindLinear;
        h.Channels[1].Kind = KindReciprocal;
        for (int j = 0; j < 2; ++j) {
            h.Channels[j].Number = static_cast<std::int16_t>(j);
            h.Channels[j].Max = 10;
            h.Channels[j].Min = -10;
        }
        ASSERT_TRUE(w.FHeader->WriteHeader(true));
    }
    TFileQTX f(ModeRead, path, true);
    ASSERT_TRUE(f.IsOpen);
    ASSERT_EQ(f.SampleFormat, 5);
    // The unknown code gets four bytes per sample, so the window of 32000 values takes 128000
    // bytes.
    ASSERT_EQ(f.SampleBytes, 4);
    ASSERT_EQ(f.BufferSize, 128000);
    std::memset(f.Buffer.get(), 0, static_cast<std::size_t>(f.BufferSize));
    // Non-zero contents at both positions show that the zeros read below come from the rule for an
    // unknown format and not from an empty window.
    f.SetWindowInt16(0, 1234);
    f.SetWindowInt16(1, 1234);

    // Reading: no code, the linear value 0 (then the kind's rule); the stored
    // value is the 16-bit view's.
    EXPECT_EQ(f.GetRawSample(0), 0);
    EXPECT_EQ(f.GetPhysicalSample(0), 0.0);
    EXPECT_EQ(f.GetPhysicalSample(1), static_cast<double>(-1e30f));
    EXPECT_EQ(f.GetStoredSample(0), Stored16(1234));
    EXPECT_EQ(f.StoredToPhysical(0, 1234), 0.0);
    // The reciprocal of linear 0 depends on the path: this conversion gives 1e-30, the frame read
    // above -1e30.
    EXPECT_EQ(f.StoredToPhysical(1, 1234), 1e-30);
    EXPECT_EQ(f.PhysicalToStored(0, 3.0), 0u);
    // The code conversions scale as the 32-bit formats do.
    EXPECT_EQ(f.RawToPhysical(0, 1073741824), 5.0);
    EXPECT_EQ(f.PhysicalToRaw(0, 5.0), 1073741824);
    // Channel 1 would now be at index 32000, one past the window. The physical read does not throw
    // but takes the linear value 0, which the reciprocal rule turns into -1e30.
    f.FrameBase = 31999;
    EXPECT_EQ(f.GetPhysicalSample(1), static_cast<double>(-1e30f));
    // Back to the first frame, since the writes below are checked at index 0.
    f.FrameBase = 0;

    // Writing: nothing is stored, but the checked writes and SetLinearValue
    // still mark the data changed.
    const auto before = WindowBytes(f);
    // Modified is cleared between the calls so that each one has to set it by itself.
    f.PutRawSample(0, 7);
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.PutStoredSample(0, 7);
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.PutPhysicalSample(0, 7.0);
    EXPECT_TRUE(f.Modified);
    f.Modified = false;
    f.SetRawValue(7, 0);
    EXPECT_FALSE(f.Modified);
    f.SetLinearValue(0, 7.0);
    EXPECT_TRUE(f.Modified);
    EXPECT_EQ(WindowBytes(f), before);
    // The unchecked stored write goes into the 16-bit view.
    f.SetStoredValue(0xABCD1234u, 0);
    // Only the low half of 0xABCD1234 is kept.
    EXPECT_EQ(f.WindowInt16(0), 0x1234);
    EXPECT_EQ(f.GetStoredSample(0), 0x1234u);
}

TEST_F(QtxFormats, ChannelWithEqualLimitsSaturatesInEveryFormat) {
    const struct {
        int Format;
        std::int32_t Max, Min;
    } cases[] = {{0, 32767, -32768},
                 {1, 2147483647, -2147483647 - 1},
                 {2, 2147483647, -2147483647 - 1},
                 {3, 2147483647, -2147483647 - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Format);
        auto f = Make(c.Format, {{0, KindLinear, 5, 5}});
        // The tiny gain stands in for 0, so the way back divides without a fault: (6 - 5) / 1e-30
        // is far above the code range and saturates, while 5 itself gives 0 / 1e-30 and code 0.
        EXPECT_EQ(f->Scale[0].Gain, 1e-30f);
        EXPECT_EQ(f->Scale[0].Offset, 5.0f);
        EXPECT_EQ(f->PhysicalToRaw(0, 6.0), c.Max);
        EXPECT_EQ(f->PhysicalToRaw(0, 4.0), c.Min);
        EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 0);
    }
}

// Format 2 holds the linear value.  On reciprocal and linearized channels
// the checked writes store that linear value too, so that a value written is
// the value read back.
TEST_F(QtxFormats, Format2StoresTheLinearValueOfNonLinearKinds) {
    // With empty tables a sensor kind converts linearly, so the tables have to exist while channel
    // 2 is used.
    LinTableScope tables;
    auto f = Make(2, {{0, KindRefJunction, -20, 20}, {1, KindReciprocal, -10, 10}, {2, LinTableScope::Kind, -10, 10}});
    f->SetLinearValue(0, 10.0);  // junction at 10 units: the signal 1

    f->PutPhysicalSample(1, 4.0);
    EXPECT_EQ(f->GetStoredSample(1), Bits(0.25f));
    EXPECT_EQ(f->GetPhysicalSample(1), 4.0);
    EXPECT_EQ(f->PhysicalToStored(1, 4.0), Bits(0.25f));
    EXPECT_EQ(f->StoredToPhysical(1, Bits(0.25f)), 4.0);
    // Through the code the value is rounded: 0.25 / 20 * 2^32 is 53687091.2, which is not whole,
    // hence the tolerance on the read.
    f->PutRawSample(1, f->PhysicalToRaw(1, 4.0));
    EXPECT_NEAR(f->GetPhysicalSample(1), 4.0, 1e-6);
    f->PutPhysicalSample(1, 0.0);  // no finite linear value: 0
    EXPECT_EQ(f->GetStoredSample(1), Bits(0.0f));
    EXPECT_EQ(f->PhysicalToStored(1, 1e-31), Bits(0.0f));

    f->PutPhysicalSample(2, 30.0);
    EXPECT_EQ(f->GetStoredSample(2), Bits(2.0f));  // 3 less the junction's 1
    EXPECT_EQ(f->GetPhysicalSample(2), 30.0);
    EXPECT_EQ(f->PhysicalToStored(2, 30.0), Bits(2.0f));
    // 35 units are the signal 3.5; less the junction's 1 this leaves 2.5, which is what the code
    // stands for.
    f->PutRawSample(2, f->PhysicalToRaw(2, 35.0));
    EXPECT_NEAR(f->GetPhysicalSample(2), 35.0, 1e-5);
    f->SetRawValue(f->PhysicalToRaw(2, 20.0), 2);
    EXPECT_NEAR(f->GetPhysicalSample(2), 20.0, 1e-5);
}

// Round trips: for each class and format and each channel kind, values
// written through every writing operation read back as written.
struct RoundTripFormat {
    const char* Name;
    bool Qtx;
    int Format;
    // One 16-bit step on -10..10 is about 0.0003. A reciprocal channel magnifies the rounding: at
    // physical 4 the linear value is 0.25, and half a step there moves the result by about 0.0024,
    // still within 5e-3.
    double Tolerance;  // in physical units, for the values below
};
const RoundTripFormat kRoundTripFormats[] = {
    {"QTD", false, 0, 5e-3}, {"QTX0", true, 0, 5e-3}, {"QTX1", true, 1, 1e-4},
    {"QTX2", true, 2, 1e-4}, {"QTX3", true, 3, 1e-4},
};
struct RoundTripKind {
    std::uint8_t Kind;
    std::vector<double> Values;
};

class RoundTrips : public ::testing::TestWithParam<RoundTripFormat> {
protected:
    // Each write is followed by a read, so an operation is judged by the value it has just stored.
    // The file class is a template argument because QTD and QTX share the sequence but not the
    // type.
    template <class F>
    void Run(const RoundTripFormat& fmt) {
        // The values stay inside what each kind can represent. The reciprocal list leaves out 0,
        // which has no finite linear value, and its 0.2 needs linear 5, within -10..10. The sensor
        // list stops below the table's end at 40 units; 37 becomes 3.7 - 1 = 2.7.
        const RoundTripKind kinds[] = {
            {KindLinear, {-9.5, -1.25, 0.0, 3.3, 9.9}},
            {KindRefJunction, {-7.0, 0.5, 6.25}},
            {KindReciprocal, {0.2, 0.5, -0.25, 2.0, -4.0}},
            {LinTableScope::Kind, {5.0, 12.5, 30.0, 37.0}},
        };
        for (const auto& k : kinds) {
            SCOPED_TRACE(static_cast<int>(k.Kind));
            // Channel 0 is a junction for each kind tested, and channel 1 carries the kind under
            // test. A new file per kind keeps the scaling of one from reaching the next.
            auto f = MakeFile<F>(dir, {{0, KindRefJunction, -20, 20}, {1, k.Kind, -10, 10}}, fmt.Format);
            f->FrameBase = 2;
            // Must come before the sensor is used, as its conversions read the junction from the
            // current frame. On -20..20 the value 10 is a quarter of the span and is held exactly
            // in these formats, which allows the tight check at the end.
            f->SetLinearValue(0, 10.0);  // the junction's signal is 1
            const bool linear = k.Kind == KindLinear || k.Kind == KindRefJunction;
            for (double x : k.Values) {
                SCOPED_TRACE(x);
                const double tol = fmt.Tolerance;
                f->PutPhysicalSample(1, x);
                EXPECT_NEAR(f->GetPhysicalSample(1), x, tol);

                const std::uint32_t s = f->PhysicalToStored(1, x);
                EXPECT_NEAR(f->StoredToPhysical(1, s), x, tol);
                f->SetStoredValue(s, 1);
                EXPECT_EQ(f->GetStoredSample(1), s);
                EXPECT_NEAR(f->GetPhysicalSample(1), x, tol);
                f->PutStoredSample(1, s);
                EXPECT_EQ(f->GetStoredSample(1), s);

                const std::int32_t r = f->PhysicalToRaw(1, x);
                EXPECT_NEAR(f->RawToPhysical(1, r), x, tol);
                // Single-precision formats keep 24 bits of the code.
                const double codeTol = fmt.Format >= 2 ? std::fabs(static_cast<double>(r)) * 1.2e-7 + 1 : 0;
                f->PutRawSample(1, r);
                // For code 1073741824 in formats 2 and 3 the allowance is about 130; formats 0 and
                // 1 hold the code itself and must return it unchanged.
                EXPECT_NEAR(f->GetRawSample(1), r, codeTol);
                EXPECT_NEAR(f->GetPhysicalSample(1), x, tol);
                f->SetRawValue(r, 1);
                EXPECT_NEAR(f->GetRawSample(1), r, codeTol);
                EXPECT_NEAR(f->GetPhysicalSample(1), x, tol);

                // SetLinearValue skips the reciprocal and table rules, so x reads back as x only
                // where physical and linear values are the same.
                if (linear) {
                    f->SetLinearValue(1, x);
                    EXPECT_NEAR(f->GetPhysicalSample(1), x, tol);
                    EXPECT_NEAR(f->GetRawSample(1), r, codeTol);
                }
            }
            // The junction's own value was never touched.
            EXPECT_NEAR(f->GetPhysicalSample(0), 10.0, 1e-12);
        }
    }

    LinTableScope tables;
    TempDir dir;
    DialogScope boxes;
};

TEST_P(RoundTrips, EveryWriteReadsBack) {
    // The flag is known only at run time, so the branch picks the template instance.
    if (GetParam().Qtx)
        Run<TFileQTX>(GetParam());
    else
        Run<TFileQTD>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, RoundTrips, ::testing::ValuesIn(kRoundTripFormats),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace qtx
