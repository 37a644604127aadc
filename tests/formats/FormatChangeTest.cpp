// Changing the sample format never puts zeros or a block of another format
// over the frames of a recording: the same format keeps the window, another
// one is refused while the window holds samples that are not in the file.
#include <gtest/gtest.h>

#include <memory>

#include "SampleWindowFixtures.h"

namespace qtx::enginetest {
namespace {

template <class C>
class FormatChange : public EngineTest<C> {
protected:
    static constexpr int Channels = 2;
    static constexpr int OtherFormat = C::Format == 0 ? 1 : 0;

    // A recording of 10 frames, opened for writing with frame 0 in the window.
    std::unique_ptr<typename C::File> OpenLoaded() {
        path = this->Path("rec");
        offset = MakeRecording<C>(path, Channels, 10);
        auto f = std::make_unique<typename C::File>(ModeReadWrite, path, true);
        f->ConfirmSave = false;
        f->SeekSample(0);
        return f;
    }
    // Changes frame 0 of the window as the sample setters do.
    void ChangeFrame0(typename C::File& f) {
        FillWindowFrame(f, 0, changed);
        f.Modified = true;
    }

    std::string path;
    std::int64_t offset = 0;
    const std::vector<std::uint8_t> changed = FrameBytes(77, Channels, C::Bytes);
};
TYPED_TEST_SUITE(FormatChange, AllCases, CaseNames);

TYPED_TEST(FormatChange, TheSameFormatKeepsAChangedWindow) {
    auto f = this->OpenLoaded();
    this->ChangeFrame0(*f);
    f->SetSampleFormat(TypeParam::Format);
    EXPECT_TRUE(f->Modified);
    EXPECT_EQ(WindowFrame(*f, 0), this->changed);
    f->SaveIfModified();
    EXPECT_EQ(FileBytes(this->path, this->offset, this->changed.size()), this->changed);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

template <class C>
class QTXFormatChange : public FormatChange<C> {};
using QTXCases = ::testing::Types<QTX16, QTX32, QTXSingle>;
TYPED_TEST_SUITE(QTXFormatChange, QTXCases, CaseNames);

TYPED_TEST(QTXFormatChange, AnotherFormatWaitsUntilAChangedWindowIsSaved) {
    auto f = this->OpenLoaded();
    const auto file = test::ReadAll(this->path);
    this->ChangeFrame0(*f);
    EXPECT_THROW(f->SetSampleFormat(this->OtherFormat), EFileTS);
    EXPECT_EQ(f->SampleFormat, TypeParam::Format);
    EXPECT_EQ(f->SampleBytes, TypeParam::Bytes);
    EXPECT_EQ(WindowFrame(*f, 0), this->changed);
    EXPECT_TRUE(f->Modified);
    EXPECT_EQ(test::ReadAll(this->path), file);

    f->SaveIfModified();
    EXPECT_EQ(FileBytes(this->path, this->offset, this->changed.size()), this->changed);
    const auto saved = test::ReadAll(this->path);
    f->SetSampleFormat(this->OtherFormat);
    EXPECT_EQ(f->SampleFormat, this->OtherFormat);
    // The window read in the old format is gone; moving on writes nothing.
    EXPECT_EQ(f->WindowEnd, -1);
    f->SkipFrames(1);
    f->SeekSample(3);
    f->SaveIfModified();
    EXPECT_EQ(test::ReadAll(this->path), saved);
}

TYPED_TEST(QTXFormatChange, AnotherFormatWaitsUntilAppendedFramesAreWritten) {
    this->path = this->Path("new");
    typename TypeParam::File f(ModeCreate, this->path, true);
    PrepareWriter<TypeParam>(f, this->Channels);
    ASSERT_TRUE(f.WriteHeader());
    const std::int64_t offset = f.FHeader->Fields.DataOffset;
    f.BeginWriteAt(0);
    f.SetSampleFormat(TypeParam::Format);  // nothing filled yet
    FillWindowFrame(f, 0, this->changed);
    f.AppendFrame();
    EXPECT_THROW(f.SetSampleFormat(this->OtherFormat), EFileTS);
    f.FlushWindow();
    EXPECT_EQ(FileBytes(this->path, offset, this->changed.size() + 1), this->changed);

    // With the window empty again the writer may go on in another format.
    f.SetSampleFormat(this->OtherFormat);
    EXPECT_EQ(f.WindowStart, 1);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

}  // namespace
}  // namespace qtx::enginetest
