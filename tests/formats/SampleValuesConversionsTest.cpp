// Raw codes, stored values and physical values of 16-bit samples: the rules
// that QTD and QTX format 0 share run as typed tests over both classes; the
// places where the classes differ are spelled out per class.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "SampleValuesSupport.h"
#include "platform/Numeric.h"

namespace qtx {
namespace {

using test::DialogScope;
using test::TempDir;
using test::values::LinTableScope;
using test::values::MakeFile;
using test::values::Stored16;
using test::values::TChan;
using test::values::WindowBytes;

template <class F>
class SampleValues16 : public ::testing::Test {
protected:
    std::unique_ptr<F> Make(const std::vector<TChan>& chans) { return MakeFile<F>(dir, chans); }

    TempDir dir;
    DialogScope boxes;
};

using FileClasses = ::testing::Types<TFileQTD, TFileQTX>;
TYPED_TEST_SUITE(SampleValues16, FileClasses);

TYPED_TEST(SampleValues16, LinearChannelMapsTheCodeRangeOntoItsLimits) {
    auto f = this->Make({{0, KindLinear, -10, 10}});
    EXPECT_EQ(f->RawToPhysical(0, -32768), -10.0);
    EXPECT_EQ(f->RawToPhysical(0, 0), 0.0);
    EXPECT_EQ(f->RawToPhysical(0, 16384), 5.0);
    // The code is not limited to 16 bits in the conversion.
    EXPECT_EQ(f->RawToPhysical(0, 65536), 20.0);
    EXPECT_EQ(f->PhysicalToRaw(0, 10.0), 32767);  // 32768 saturated
    EXPECT_EQ(f->PhysicalToRaw(0, -10.0), -32768);
    EXPECT_EQ(f->PhysicalToRaw(0, 20.0), 32767);
    EXPECT_EQ(f->PhysicalToRaw(0, -20.0), -32768);
    EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 16384);
    EXPECT_EQ(f->PhysicalToRaw(0, std::numeric_limits<double>::infinity()), 32767);
    // 16-bit stored values are the code, sign-extended on output; on input
    // only the low half counts.
    EXPECT_EQ(f->PhysicalToStored(0, -5.0), Stored16(-16384));
    EXPECT_EQ(f->StoredToPhysical(0, 0x12348000u), -10.0);
    EXPECT_EQ(f->StoredToPhysical(0, 0x00004000u), 5.0);
}

TYPED_TEST(SampleValues16, CodesRoundToNearestWithTiesToEven) {
    auto f = this->Make({{0, KindLinear, -32768, 32768}});  // Gain 1, Offset 0
    ASSERT_EQ(f->Scale[0].Gain, 1.0f);
    ASSERT_EQ(f->Scale[0].Offset, 0.0f);
    const struct {
        double Physical;
        std::int32_t Raw;
    } cases[] = {{2.5, 2},           {3.5, 4},           {-2.5, -2},
                 {-3.5, -4},         {2.4999, 2},        {2.5001, 3},
                 {32766.5, 32766},   {32767.4, 32767},   {32767.6, 32767},
                 {-32768.4, -32768}, {-32768.6, -32768}, {std::numeric_limits<double>::quiet_NaN(), -32768}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Physical);
        EXPECT_EQ(f->PhysicalToRaw(0, c.Physical), c.Raw);
    }
}

TYPED_TEST(SampleValues16, ReciprocalChannel) {
    auto f = this->Make({{0, KindReciprocal, -10, 10}, {1, KindReciprocal, 0, 10}});
    // Linear value 0: the conversion gives 1e-30, the frame read -1e30 (in
    // single precision).
    EXPECT_EQ(f->RawToPhysical(0, 0), 1e-30);
    EXPECT_EQ(f->GetPhysicalSample(0), static_cast<double>(-1e30f));
    // Code 16384 is the linear value 5.
    EXPECT_DOUBLE_EQ(f->RawToPhysical(0, 16384), 0.2);
    EXPECT_DOUBLE_EQ(f->RawToPhysical(0, -16384), -0.2);
    EXPECT_EQ(f->PhysicalToRaw(0, 0.2), 16384);
    EXPECT_EQ(f->PhysicalToRaw(0, -0.2), -16384);
    f->SetRawValue(16384, 0);
    EXPECT_EQ(f->GetPhysicalSample(0), static_cast<double>(0.2f));  // single precision
    // Physical 0 has no finite linear value: code 0, whatever the offset.
    EXPECT_EQ(f->PhysicalToRaw(0, 0.0), 0);
    EXPECT_EQ(f->PhysicalToRaw(0, 1e-31), 0);
    EXPECT_EQ(f->PhysicalToRaw(0, -1e-31), 0);
    ASSERT_EQ(f->Scale[1].Offset, 5.0f);
    EXPECT_EQ(f->PhysicalToRaw(1, 0.0), 0);
    EXPECT_EQ(f->PhysicalToRaw(1, 0.2), 0);  // linear 5 is code 0 here
    // A linear value at the other side of zero: physical of code -32768 is 1/0 guarded.
    EXPECT_EQ(f->RawToPhysical(1, -32768), 1e-30);
    f->SetRawValue(-32768, 1);
    EXPECT_EQ(f->GetPhysicalSample(1), static_cast<double>(-1e30f));
    f->SetRawValue(-32767, 1);
    EXPECT_GT(f->GetPhysicalSample(1), 1e3);  // positive tiny linear value: large positive
}

TYPED_TEST(SampleValues16, KindsOtherThanReciprocalAndSensorConvertLinearly) {
    for (std::uint8_t kind :
         {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{21}, std::uint8_t{25}, std::uint8_t{255}}) {
        SCOPED_TRACE(static_cast<int>(kind));
        auto f = this->Make({{0, kind, 0, 10}});
        EXPECT_EQ(f->RawToPhysical(0, 0), 5.0);
        EXPECT_EQ(f->PhysicalToRaw(0, 7.5), 16384);
        f->SetRawValue(-16384, 0);
        EXPECT_EQ(f->GetPhysicalSample(0), 2.5);
        EXPECT_EQ(f->StoredToPhysical(0, Stored16(-32768)), 0.0);
    }
}

TYPED_TEST(SampleValues16, SensorKindsWithEmptyTablesShowTheirLinearValue) {
    ClearLinTables();
    // A reference junction in the file adds nothing while no table exists.
    auto f = this->Make({{0, 7, -10, 10}, {1, KindRefJunction, -100, 100}});
    ASSERT_TRUE(f->HasRefJunction);
    f->SetRawValue(16384, 1);
    EXPECT_EQ(f->RawToPhysical(0, 16384), 5.0);
    EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 16384);
    f->SetRawValue(-16384, 0);
    EXPECT_EQ(f->GetPhysicalSample(0), -5.0);
}

TYPED_TEST(SampleValues16, UnrecordedChannelReadsZeroAndIgnoresWrites) {
    auto f = this->Make({{0, KindLinear, 0, 10}});
    f->SetRawValue(1234, 0);
    const auto before = WindowBytes(*f);
    for (bool modified : {false, true}) {
        SCOPED_TRACE(modified);
        f->Modified = modified;
        EXPECT_EQ(f->RawToPhysical(5, 100), 0.0);
        EXPECT_EQ(f->PhysicalToRaw(5, 3.0), 0);
        EXPECT_EQ(f->PhysicalToStored(5, 3.0), 0u);
        EXPECT_EQ(f->StoredToPhysical(5, 100), 0.0);
        EXPECT_EQ(f->GetRawSample(5), 0);
        EXPECT_EQ(f->GetStoredSample(5), 0u);
        EXPECT_EQ(f->GetPhysicalSample(5), 0.0);
        f->PutRawSample(5, 7);
        f->PutStoredSample(5, 7);
        f->PutPhysicalSample(5, 7.0);
        f->SetStoredValue(7, 5);
        f->SetRawValue(7, 5);
        f->SetLinearValue(5, 7.0);
        EXPECT_EQ(WindowBytes(*f), before);
        EXPECT_EQ(f->Modified, modified);
    }
}

TYPED_TEST(SampleValues16, PutIgnoresARecordedChannelOfKindZero) {
    auto f = this->Make({{0, KindNone, -10, 10}});
    const auto before = WindowBytes(*f);
    f->PutRawSample(0, 7);
    f->PutStoredSample(0, 7);
    f->PutPhysicalSample(0, 1.0);
    EXPECT_EQ(WindowBytes(*f), before);
    EXPECT_FALSE(f->Modified);
    // The writes without validity tests do not look at the kind.
    f->SetRawValue(7, 0);
    EXPECT_EQ(f->GetRawSample(0), 7);
}

TYPED_TEST(SampleValues16, ChannelNumbersOutsideTheMapAreRangeFailures) {
    auto f = this->Make({{0, KindLinear, -10, 10}});
    for (std::int16_t ch : {std::int16_t{-1}, std::int16_t{256}, std::int16_t{300}}) {
        SCOPED_TRACE(ch);
        EXPECT_THROW(f->RawToPhysical(ch, 0), ERangeError);
        EXPECT_THROW(f->PhysicalToRaw(ch, 0), ERangeError);
        EXPECT_THROW(f->PhysicalToStored(ch, 0), ERangeError);
        EXPECT_THROW(f->StoredToPhysical(ch, 0), ERangeError);
        EXPECT_THROW(f->GetRawSample(ch), ERangeError);
        EXPECT_THROW(f->GetStoredSample(ch), ERangeError);
        EXPECT_THROW(f->GetPhysicalSample(ch), ERangeError);
        EXPECT_THROW(f->SetStoredValue(1, ch), ERangeError);
        EXPECT_THROW(f->SetRawValue(1, ch), ERangeError);
        EXPECT_THROW(f->SetLinearValue(ch, 1.0), ERangeError);
        EXPECT_FALSE(f->Modified);
    }
}

TYPED_TEST(SampleValues16, PutOnAChannelOutsideTheMap) {
    auto f = this->Make({{0, KindLinear, -10, 10}});
    const auto before = WindowBytes(*f);
    for (std::int16_t ch : {std::int16_t{-1}, std::int16_t{256}, std::int16_t{300}}) {
        SCOPED_TRACE(ch);
        if constexpr (TypeParam::IsQTX) {
            // QTX looks the channel up before it tests it.
            EXPECT_THROW(f->PutRawSample(ch, 1), ERangeError);
            EXPECT_THROW(f->PutStoredSample(ch, 1), ERangeError);
            EXPECT_THROW(f->PutPhysicalSample(ch, 1.0), ERangeError);
        } else {
            f->PutRawSample(ch, 1);
            f->PutStoredSample(ch, 1);
            f->PutPhysicalSample(ch, 1.0);
        }
    }
    EXPECT_EQ(WindowBytes(*f), before);
    EXPECT_FALSE(f->Modified);
}

TYPED_TEST(SampleValues16, WritesSaturateOrTruncateAsTheirRulesSay) {
    auto f = this->Make({{0, KindLinear, -10, 10}, {3, KindLinear, -10, 10}});
    f->FrameBase = 10;  // the current frame is not at the start of the window
    f->PutRawSample(3, 100000);
    EXPECT_EQ(f->WindowInt16(11), 32767);
    EXPECT_EQ(f->GetRawSample(3), 32767);
    EXPECT_EQ(f->GetStoredSample(3), Stored16(32767));
    EXPECT_TRUE(f->Modified);
    f->PutRawSample(3, -100000);
    EXPECT_EQ(f->GetRawSample(3), -32768);
    f->PutStoredSample(3, 100000);
    EXPECT_EQ(f->GetRawSample(3), 32767);
    f->PutStoredSample(3, 0xFFFF0000u);  // -65536 as a 32-bit value
    EXPECT_EQ(f->GetRawSample(3), -32768);
    f->PutPhysicalSample(3, 5.0);
    EXPECT_EQ(f->GetRawSample(3), 16384);
    f->PutPhysicalSample(3, 1e6);
    EXPECT_EQ(f->GetRawSample(3), 32767);

    f->Modified = false;
    f->SetStoredValue(100000, 3);  // low 16 bits, no saturation
    EXPECT_EQ(f->GetRawSample(3), -31072);
    f->SetStoredValue(0xFFFF8000u, 0);
    EXPECT_EQ(f->WindowInt16(10), -32768);
    f->SetRawValue(100000, 3);
    EXPECT_EQ(f->GetRawSample(3), 32767);
    f->SetRawValue(-100000, 3);
    EXPECT_EQ(f->GetRawSample(3), -32768);
    EXPECT_FALSE(f->Modified);        // the unchecked writes leave it
    EXPECT_EQ(f->WindowInt16(0), 0);  // nothing outside the current frame moved
    EXPECT_EQ(f->WindowInt16(1), 0);
}

TYPED_TEST(SampleValues16, SetLinearValueScalesLinearlyWhateverTheKind) {
    LinTableScope tables;
    auto f = this->Make({{0, KindReciprocal, -10, 10}, {1, LinTableScope::Kind, -10, 10}, {2, KindLinear, -10, 10}});
    f->SetLinearValue(0, 5.0);
    EXPECT_EQ(f->GetRawSample(0), 16384);  // not the code of 1/5
    EXPECT_TRUE(f->Modified);
    f->Modified = false;
    f->SetLinearValue(1, 2.5);
    EXPECT_EQ(f->GetRawSample(1), 8192);
    EXPECT_TRUE(f->Modified);
    EXPECT_EQ(f->GetPhysicalSample(1), 25.0);  // the table reads the signal 2.5
    f->SetLinearValue(2, 100.0);
    EXPECT_EQ(f->GetRawSample(2), 32767);
    f->SetLinearValue(2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(f->GetRawSample(2), -32768);
    f->SetLinearValue(2, 2.5 * 20.0 / 65536.0);  // code 2.5: ties to even
    EXPECT_EQ(f->GetRawSample(2), 2);
    f->Modified = false;
    f->SetRawValue(5, 2);
    EXPECT_FALSE(f->Modified);
}

TYPED_TEST(SampleValues16, WindowIndexOutsideTheWindow) {
    auto f = this->Make({{0, KindLinear, -10, 10}, {1, KindLinear, 0, 10}});
    f->FrameBase = 31999;  // channel 1 lies one value past the window
    EXPECT_THROW(f->GetRawSample(1), ERangeError);
    EXPECT_THROW(f->GetStoredSample(1), ERangeError);
    // The physical read gives code 0 (QTD: the offset) or the linear value 0 (QTX).
    EXPECT_EQ(f->GetPhysicalSample(1), TypeParam::IsQTX ? 0.0 : 5.0);
    EXPECT_NO_THROW(f->GetRawSample(0));

    const auto before = WindowBytes(*f);
    EXPECT_THROW(f->PutRawSample(1, 1), ERangeError);
    EXPECT_THROW(f->PutStoredSample(1, 1), ERangeError);
    EXPECT_THROW(f->PutPhysicalSample(1, 1.0), ERangeError);
    EXPECT_THROW(f->SetStoredValue(1, 1), ERangeError);
    EXPECT_THROW(f->SetRawValue(1, 1), ERangeError);
    EXPECT_THROW(f->SetLinearValue(1, 1.0), ERangeError);
    EXPECT_EQ(WindowBytes(*f), before);

    f->FrameBase = -1;
    EXPECT_THROW(f->GetPhysicalSample(0), ERangeError);
    EXPECT_THROW(f->GetRawSample(0), ERangeError);
    EXPECT_EQ(f->GetRawSample(1), 0);
    f->FrameBase = 2147483647;  // the index must not wrap round
    EXPECT_THROW(f->GetRawSample(1), ERangeError);
    EXPECT_THROW(f->SetRawValue(1, 1), ERangeError);
    EXPECT_EQ(WindowBytes(*f), before);
}

TYPED_TEST(SampleValues16, ChannelWithEqualLimits) {
    auto f = this->Make({{0, KindLinear, 5, 5}});
    f->SetRawValue(1000, 0);
    if constexpr (TypeParam::IsQTX) {
        // QTX keeps a tiny gain, so that codes saturate instead of failing.
        EXPECT_EQ(f->Scale[0].Gain, 1e-30f);
        EXPECT_EQ(f->PhysicalToRaw(0, 6.0), 32767);
        EXPECT_EQ(f->PhysicalToRaw(0, 4.0), -32768);
        EXPECT_EQ(f->PhysicalToRaw(0, 5.0), 0);
        f->SetLinearValue(0, 7.0);
        EXPECT_EQ(f->GetRawSample(0), 32767);
    } else {
        // QTD: gain 0, every code is the offset and the way back divides by 0.
        EXPECT_EQ(f->Scale[0].Gain, 0.0f);
        EXPECT_EQ(f->RawToPhysical(0, 12345), 5.0);
        EXPECT_EQ(f->GetPhysicalSample(0), 5.0);
        EXPECT_THROW(f->PhysicalToRaw(0, 6.0), EZeroDivide);
        EXPECT_THROW(f->PhysicalToRaw(0, 5.0), EInvalidOp);
        const auto before = WindowBytes(*f);
        EXPECT_THROW(f->PutPhysicalSample(0, 6.0), EZeroDivide);
        EXPECT_EQ(WindowBytes(*f), before);
        f->SetLinearValue(0, 7.0);
        EXPECT_EQ(f->GetRawSample(0), 0);
        EXPECT_TRUE(f->Modified);
    }
}

// Reference-junction compensation: channel 0 is the junction, channel 1 a
// sensor of kind 5 (physical = 10 x signal), both with gain 1 so that a code
// is its linear value.
template <class F>
class SampleValuesJunction : public SampleValues16<F> {
protected:
    void SetUp() override {
        f = this->Make({{0, KindRefJunction, -32768, 32768}, {1, LinTableScope::Kind, -32768, 32768}});
        ASSERT_TRUE(f->HasRefJunction);
        ASSERT_EQ(f->ReferenceOf[1], 0);
        f->SetRawValue(10, 0);  // junction at 10 units: the signal 1
    }
    LinTableScope tables;
    std::unique_ptr<F> f;
};
TYPED_TEST_SUITE(SampleValuesJunction, FileClasses);

TYPED_TEST(SampleValuesJunction, ReadingAddsWhatWritingSubtracts) {
    auto& f = this->f;
    // Signal 2 plus the junction's signal 1 is 3, that is 30 units.
    EXPECT_EQ(f->RawToPhysical(1, 2), 30.0);
    EXPECT_EQ(f->StoredToPhysical(1, 2), 30.0);
    f->SetRawValue(2, 1);
    EXPECT_EQ(f->GetPhysicalSample(1), 30.0);
    EXPECT_EQ(f->PhysicalToRaw(1, 30.0), 2);
    EXPECT_EQ(f->PhysicalToStored(1, 30.0), 2u);
    f->PutPhysicalSample(1, 40.0);
    EXPECT_EQ(f->GetRawSample(1), 3);
    EXPECT_EQ(f->GetPhysicalSample(1), 40.0);
    // The junction's value follows the frame.
    f->SetRawValue(20, 0);
    EXPECT_EQ(f->GetPhysicalSample(1), 40.0);  // 3 + 2 = 5 saturates at the table's end
    EXPECT_EQ(f->RawToPhysical(1, 1), 30.0);
    EXPECT_EQ(f->PhysicalToRaw(1, 30.0), 1);
    // The junction itself is linear.
    EXPECT_EQ(f->GetPhysicalSample(0), 20.0);
}

TYPED_TEST(SampleValuesJunction, WithoutJunctionTheSignalIsTakenAsItIs) {
    auto& f = this->f;
    f->SetChannelKind(0, KindLinear);
    f->ResetWindow();
    std::memset(f->Buffer.get(), 0, static_cast<std::size_t>(f->BufferSize));
    ASSERT_FALSE(f->HasRefJunction);
    f->SetRawValue(10, 0);
    EXPECT_EQ(f->RawToPhysical(1, 2), 20.0);
    EXPECT_EQ(f->PhysicalToRaw(1, 30.0), 3);
}

TYPED_TEST(SampleValuesJunction, JunctionOutsideTheFrameIsARangeFailure) {
    auto& f = this->f;
    f->SetRawValue(2, 1);
    f->PositionOf[0] = -1;  // the junction left the selection after the scaling
    EXPECT_THROW(f->RawToPhysical(1, 2), ERangeError);
    EXPECT_THROW(f->StoredToPhysical(1, 2), ERangeError);
    EXPECT_THROW(f->PhysicalToRaw(1, 30.0), ERangeError);
    EXPECT_THROW(f->PhysicalToStored(1, 30.0), ERangeError);
    EXPECT_THROW(f->GetPhysicalSample(1), ERangeError);
    const auto before = WindowBytes(*f);
    EXPECT_THROW(f->PutPhysicalSample(1, 30.0), ERangeError);
    EXPECT_EQ(WindowBytes(*f), before);
    EXPECT_FALSE(f->Modified);
    // Reading the code needs no junction.
    EXPECT_EQ(f->GetRawSample(1), 2);
}

TYPED_TEST(SampleValuesJunction, JunctionPastTheWindowIsARangeFailure) {
    auto& f = this->f;
    // Put the junction behind the sensor in the frame.
    f->PositionOf[0] = 1;
    f->PositionOf[1] = 0;
    std::swap(f->FHeader->Fields.Channels[0], f->FHeader->Fields.Channels[1]);
    f->FrameBase = 31999;
    EXPECT_EQ(f->GetRawSample(1), 0);
    EXPECT_THROW(f->GetPhysicalSample(1), ERangeError);
    EXPECT_THROW(f->RawToPhysical(1, 2), ERangeError);
}

}  // namespace
}  // namespace qtx
