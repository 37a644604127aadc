// The sample values of the shared recordings: each listed frame is copied from
// the file into the window, and the stored value, raw code and physical value
// of every listed channel must be those that the recording's maker noted.
//
// The table was generated once from testdata/manifest.json ("samples" of each
// case: stored value, or its bits for the single formats, raw code and
// physical value per frame and channel).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SampleValuesSupport.h"
#include "platform/Numeric.h"

namespace qtx {
namespace {

using test::DialogScope;
using test::TempDir;

// Decodes known frames of shared recordings and compares the results with a fixed table. The
// parameterized test copies one recording into a scratch folder and picks the file class by
// extension. CheckRecording then walks the table rows for that name, proves the layout first, puts
// the row's frame into the object's window and runs the conversions in both directions. The layout
// checks must come before the copy, because the row's offset and frame size decide which bytes are
// taken.
struct SampleCheck {
    const char* File;
    int Format;
    std::int64_t DataOffset;
    // Bytes of all selected channels together, so it can exceed what the listed channels need:
    // plain.QTD has 8-byte frames of 2-byte samples, hence four channels, of which three are
    // listed.
    int FrameSize;
    int Frame;
    std::int16_t Channel;
    std::int16_t Position;
    // 16-bit samples are sign-extended to 32 bits, so -32768 is listed as 0xFFFF8000. For formats
    // 2 and 3 these are the bits of a single: 0xC1200000 is -10.0.
    std::uint32_t Stored;
    // The code on the full integer scale of the format, 16 bits wide in format 0 and 32 bits in
    // the others. For the single formats it is derived: in format 3 the stored 0.5 gives 0.5 *
    // 2^31 = 1073741824.
    std::int32_t Raw;
    double Physical;
};

// The first frames hold the ends of the scale, where rounding and overflow show up. A raw code
// maps linearly onto the channel's limits: in format0.QTX channel 0 runs from -10 to 10, so raw
// 22046 gives -10 + (22046 + 32768) / 65536 * 20 = 6.7279052734375. The top code 32767 stays one
// step below the upper limit.
const SampleCheck kChecks[] = {
    {"plain.QTD", 0, 26240, 8, 0, 0, 0, 0xFFFF8000u, -32768, 0.0},
    {"plain.QTD", 0, 26240, 8, 0, 1, 1, 0x00007FFFu, 32767, 9.99969482421875},
    {"plain.QTD", 0, 26240, 8, 0, 2, 2, 0x00000000u, 0, 5.0},
    {"plain.QTD", 0, 26240, 8, 1, 0, 0, 0xFFFF8B0Cu, -29940, 0.21575927734375},
    {"plain.QTD", 0, 26240, 8, 1, 1, 1, 0xFFFFAB0Bu, -21749, -6.63726806640625},
    {"plain.QTD", 0, 26240, 8, 1, 2, 2, 0xFFFFCB0Au, -13558, 0.8624267578125},
    {"plain.QTD", 0, 26240, 8, 2, 0, 0, 0xFFFF95B7u, -27209, 0.4241180419921875},
    {"plain.QTD", 0, 26240, 8, 2, 1, 1, 0xFFFFB5B6u, -19018, -5.8038330078125},
    {"plain.QTD", 0, 26240, 8, 2, 2, 2, 0xFFFFD5B5u, -10827, 1.69586181640625},
    {"plain.QTD", 0, 26240, 8, 30, 0, 0, 0xFFFFC06Bu, -16277, 1.2581634521484375},
    {"plain.QTD", 0, 26240, 8, 30, 1, 1, 0xFFFFE06Au, -8086, -2.4676513671875},
    {"plain.QTD", 0, 26240, 8, 30, 2, 2, 0x00000069u, 105, 5.03204345703125},
    {"plain.QTD", 0, 26240, 8, 59, 0, 0, 0xFFFFF5CAu, -2614, 2.300567626953125},
    {"plain.QTD", 0, 26240, 8, 59, 1, 1, 0x000015C9u, 5577, 1.70196533203125},
    {"plain.QTD", 0, 26240, 8, 59, 2, 2, 0x000035C8u, 13768, 9.20166015625},
    {"format0.QTX", 0, 29320, 6, 0, 0, 0, 0xFFFF8000u, -32768, -10.0},
    {"format0.QTX", 0, 29320, 6, 0, 1, 1, 0x00007FFFu, 32767, 4.9999237060546875},
    {"format0.QTX", 0, 29320, 6, 0, 2, 2, 0x00000000u, 0, 5.0},
    {"format0.QTX", 0, 29320, 6, 1, 0, 0, 0xFFFF8B6Du, -29843, -9.10736083984375},
    {"format0.QTX", 0, 29320, 6, 1, 1, 1, 0xFFFFAB6Cu, -21652, 0.84808349609375},
    {"format0.QTX", 0, 29320, 6, 1, 2, 2, 0xFFFFCB6Bu, -13461, 0.89202880859375},
    {"format0.QTX", 0, 29320, 6, 2, 0, 0, 0xFFFF9618u, -27112, -8.27392578125},
    {"format0.QTX", 0, 29320, 6, 2, 1, 1, 0xFFFFB617u, -18921, 1.0564422607421875},
    {"format0.QTX", 0, 29320, 6, 2, 2, 2, 0xFFFFD616u, -10730, 1.7254638671875},
    {"format0.QTX", 0, 29320, 6, 20, 0, 0, 0x0000561Eu, 22046, 6.7279052734375},
    {"format0.QTX", 0, 29320, 6, 20, 1, 1, 0x0000761Du, 30237, 4.8069000244140625},
    {"format0.QTX", 0, 29320, 6, 20, 2, 2, 0xFFFF961Cu, -27108, -3.272705078125},
    {"format0.QTX", 0, 29320, 6, 39, 0, 0, 0x000020CFu, 8399, 2.56317138671875},
    {"format0.QTX", 0, 29320, 6, 39, 1, 1, 0x000040CEu, 16590, 3.765716552734375},
    {"format0.QTX", 0, 29320, 6, 39, 2, 2, 0x000060CDu, 24781, 12.56256103515625},
    {"format1.QTX", 1, 29320, 8, 0, 0, 0, 0x80000000u, -2147483648, -10.0},
    {"format1.QTX", 1, 29320, 8, 0, 1, 1, 0x7FFFFFFFu, 2147483647, 4.999999998835847},
    {"format1.QTX", 1, 29320, 8, 1, 0, 0, 0x1E37A9EAu, 506964458, 2.360737221315503},
    {"format1.QTX", 1, 29320, 8, 1, 1, 1, 0xBC6F4821u, -1133557727, 1.1803651240188628},
    {"format1.QTX", 1, 29320, 8, 2, 0, 0, 0xBC6F239Bu, -1133567077, -5.278583043254912},
    {"format1.QTX", 1, 29320, 8, 2, 1, 1, 0x5AA6C1D2u, 1520878034, 4.270535057876259},
    {"format1.QTX", 1, 29320, 8, 150, 0, 0, 0x34817DEFu, 880901615, 4.102017800323665},
    {"format1.QTX", 1, 29320, 8, 150, 1, 1, 0xD2B91C26u, -759620570, 1.6156852687709033},
    {"format1.QTX", 1, 29320, 8, 299, 0, 0, 0x4ACB51F4u, 1254838772, 5.843298379331827},
    {"format1.QTX", 1, 29320, 8, 299, 1, 1, 0xE902F02Bu, -385683413, 2.051005413522944},
    {"format2.QTX", 2, 29320, 8, 0, 0, 0, 0xC1200000u, -2147483648, -10.0},
    {"format2.QTX", 2, 29320, 8, 0, 1, 1, 0x00000000u, -2147483648, 0.0},
    {"format2.QTX", 2, 29320, 8, 1, 0, 0, 0x41200000u, 2147483647, 10.0},
    {"format2.QTX", 2, 29320, 8, 1, 1, 1, 0x40A00000u, 2147483647, 5.0},
    {"format2.QTX", 2, 29320, 8, 2, 0, 0, 0x00000000u, 0, 0.0},
    {"format2.QTX", 2, 29320, 8, 2, 1, 1, 0x40200000u, 0, 2.5},
    {"format2.QTX", 2, 29320, 8, 150, 0, 0, 0xC04E6800u, -692584448, -3.22509765625},
    {"format2.QTX", 2, 29320, 8, 150, 1, 1, 0x401B4600u, -63438848, 2.4261474609375},
    {"format2.QTX", 2, 29320, 8, 299, 0, 0, 0x40604C00u, 752615424, 3.504638671875},
    {"format2.QTX", 2, 29320, 8, 299, 1, 1, 0x409AC180u, 2006712320, 4.83612060546875},
    {"format3.QTX", 3, 29320, 8, 0, 0, 0, 0xBF800000u, -2147483648, -10.0},
    {"format3.QTX", 3, 29320, 8, 0, 1, 1, 0x00000000u, 0, 50.0},
    {"format3.QTX", 3, 29320, 8, 1, 0, 0, 0x3F800000u, 2147483647, 10.0},
    {"format3.QTX", 3, 29320, 8, 1, 1, 1, 0x3F000000u, 1073741824, 75.0},
    {"format3.QTX", 3, 29320, 8, 2, 0, 0, 0x00000000u, 0, 0.0},
    {"format3.QTX", 3, 29320, 8, 2, 1, 1, 0xB9000000u, -262144, 49.993896484375},
    {"format3.QTX", 3, 29320, 8, 150, 0, 0, 0xBE7F4000u, -535298048, -2.49267578125},
    {"format3.QTX", 3, 29320, 8, 150, 1, 1, 0xBEF02000u, -1007157248, 26.55029296875},
    {"format3.QTX", 3, 29320, 8, 299, 0, 0, 0x3EFE3000u, 1066139648, 4.964599609375},
    {"format3.QTX", 3, 29320, 8, 299, 1, 1, 0x3D6F8000u, 125566976, 52.923583984375},
};

// Each test gets its own fixture object, so every recording is copied into a fresh folder. The
// file object lives inside CheckRecording and is gone before the folder is removed.
class RecordingSamples : public ::testing::TestWithParam<const char*> {
protected:
    TempDir dir;
    DialogScope boxes;
};

// A failed ASSERT returns from this function alone, which is why it must return void; the calling
// test still goes on to its check of the error boxes.
template <class F>
void CheckRecording(const std::string& path, const std::string& name) {
    F f(ModeRead, path, true);
    ASSERT_TRUE(f.IsOpen);
    // The bytes come from the test helper and not from the class's own frame reads, so the
    // comparisons below test the decoding apart from the window loading.
    const std::vector<std::uint8_t> bytes = test::ReadAll(path);
    int checked = 0;
    for (const SampleCheck& c : kChecks) {
        if (name != c.File) continue;
        SCOPED_TRACE(::testing::Message() << "frame " << c.Frame << " channel " << c.Channel);
        ASSERT_EQ(f.SampleFormat, c.Format);
        const std::int64_t dataOffset = f.FHeader->Fields.DataOffset;  // a packed field: copied, not bound
        ASSERT_EQ(dataOffset, c.DataOffset);
        // Also proves the step between frames, which the offset computed below relies on.
        ASSERT_EQ(f.SelectedCount * f.SampleBytes, c.FrameSize);
        ASSERT_EQ(f.PositionOf[static_cast<std::size_t>(c.Channel)], c.Position);
        // The frame as the window would hold it, at the start of the window.
        const std::size_t at = static_cast<std::size_t>(c.DataOffset + std::int64_t{c.Frame} * c.FrameSize);
        // Guards the copy against a truncated recording. For frame 299 of format1.QTX the offset
        // is 29320 + 299 * 8 = 31712, so the file needs at least 31720 bytes.
        ASSERT_LE(at + static_cast<std::size_t>(c.FrameSize), bytes.size());
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), c.FrameSize, f.Buffer.get());
        // The getters must look at the start of the window, where the frame was just put.
        f.FrameBase = 0;

        EXPECT_EQ(f.GetStoredSample(c.Channel), c.Stored);
        EXPECT_EQ(f.GetRawSample(c.Channel), c.Raw);
        // Stored and raw values must match exactly, while this comparison allows the few
        // last-place units that gtest grants doubles.
        EXPECT_DOUBLE_EQ(f.GetPhysicalSample(c.Channel), c.Physical);
        EXPECT_DOUBLE_EQ(f.StoredToPhysical(c.Channel, c.Stored), c.Physical);
        // Writing the value back gives the same stored value.
        EXPECT_EQ(f.PhysicalToStored(c.Channel, c.Physical), c.Stored);
        // At the upper limit the raw code saturates: in format2.QTX 10.0 would be 2^31, which an
        // int32 cannot hold, so 2147483647 is expected.
        EXPECT_EQ(f.PhysicalToRaw(c.Channel, c.Physical), c.Raw);
        ++checked;
    }
    // Without this, a recording name that matches no row would pass with nothing checked.
    EXPECT_GT(checked, 0);
}

TEST_P(RecordingSamples, ListedFramesHaveTheNotedValues) {
    const std::string name = GetParam();
    const std::filesystem::path source = std::filesystem::path(test::TestDataDir()) / "inputs" / name;
    // An absent recording skips the test instead of failing it, so a run without the shared files
    // can still succeed.
    if (!std::filesystem::exists(source)) GTEST_SKIP() << "no shared recording " << source;
    // A copy, so that the exclusive open cannot collide with another test.
    const std::string path = dir.File(name);
    std::filesystem::copy_file(source, path);
    // The comparison is case-sensitive, and any name that does not end in .QTD is opened as QTX.
    if (name.ends_with(".QTD"))
        CheckRecording<TFileQTD>(path, name);
    else
        CheckRecording<TFileQTX>(path, name);
    EXPECT_TRUE(boxes.Boxes.Errors.empty());
}

INSTANTIATE_TEST_SUITE_P(SharedRecordings, RecordingSamples,
                         ::testing::Values("plain.QTD", "format0.QTX", "format1.QTX", "format2.QTX", "format3.QTX"),
                         [](const auto& info) {
                             // gtest does not accept a dot in a parameter name, so plain.QTD
                             // becomes plain_QTD.
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '.', '_');
                             return n;
                         });

}  // namespace
}  // namespace qtx
