// Each format's rules as its file class applies them: one row per format of
// what that format prescribes, so that a rule given to the wrong format (or
// to both) shows here.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "formats/FormatTraits.h"
#include "support/TestSupport.h"

namespace qtx {
namespace {

// The rate and limits are stored in the header's own precision.
template <class THeader>
constexpr bool StoresInFieldType() {
    using Stored = decltype(TFormatTraits<THeader>::Stored(0.0));
    using Fields = decltype(THeader::Fields);
    using Channel = std::remove_extent_t<decltype(Fields::Channels)>;
    return std::is_same_v<Stored, decltype(Fields::SampleRate)> && std::is_same_v<Stored, decltype(Channel::Max)> &&
           std::is_same_v<Stored, decltype(Channel::Min)>;
}
static_assert(StoresInFieldType<TQTDHeader>());
static_assert(StoresInFieldType<TQTXHeader>());

struct TExpected {
    const char* Ext;
    const char* Filter;
    std::string Formats;  // SupportedFormats 0..7, lowest first
    double MaxOfTenth;    // a channel maximum of 0.1 as read back
    float FlatGain;       // the gain of a channel with max == min
    double PastWindow;    // a linear channel of 0..10 read past the window
    bool PutThrows;       // PutRawSample on channel 300
};

template <class F>
TExpected Expected();
template <>
TExpected Expected<TFileQTD>() {
    return {"QTD", "Qorv Time Domain (*.QTD)|*.QTD", "10000000", static_cast<float>(0.1), 0.0f, 5.0, false};
}
template <>
TExpected Expected<TFileQTX>() {
    return {"QTX", "Qorv Time Domain (*.QTX)|*.QTX", "11110000", 0.1, 1e-30f, 0.0, true};
}

template <class F>
class FormatTraitsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    test::DialogScope boxes;
};

using FileClasses = ::testing::Types<TFileQTD, TFileQTX>;
TYPED_TEST_SUITE(FormatTraitsTest, FileClasses);

TYPED_TEST(FormatTraitsTest, FileClassAppliesItsFormatsRules) {
    const TExpected want = Expected<TypeParam>();
    TypeParam f(ModeCreate, this->dir.File(std::string("t.") + want.Ext), false);
    EXPECT_EQ(f.DefaultExt, want.Ext);
    EXPECT_EQ(f.FileFilter, want.Filter);
    std::string formats;
    for (std::size_t k = 0; k < 8; ++k) formats += f.SupportedFormats.test(k) ? '1' : '0';
    EXPECT_EQ(formats, want.Formats);

    f.SetChannelMax(0, 0.1);
    EXPECT_EQ(f.GetChannelMax(0), want.MaxOfTenth);

    f.SetChannelMax(0, 2.0);
    f.SetChannelMin(0, 2.0);
    f.ComputeScale(0);
    EXPECT_EQ(f.Scale[0].Gain, want.FlatGain);

    f.SetChannelMax(0, 10.0);
    f.SetChannelMin(0, 0.0);
    f.ComputeScale(0);
    f.FrameBase = WindowValues;  // the channel's value lies past the window
    EXPECT_EQ(f.GetPhysicalSample(0), want.PastWindow);
    f.FrameBase = 0;

    if (want.PutThrows)
        EXPECT_THROW(f.PutRawSample(300, 1), ERangeError);
    else
        EXPECT_NO_THROW(f.PutRawSample(300, 1));
}

}  // namespace
}  // namespace qtx
