// The append cache: blocks appended while another process holds the recording
// are kept in memory and written ahead of the next block, or by FlushCache,
// at the positions the writer's SampleCount gives them.
#include <gtest/gtest.h>

#include <memory>

#include "SampleWindowFixtures.h"
#include "platform/Numeric.h"

namespace qtx::enginetest {
namespace {

// Drives writers whose recording is taken and released by a simulated other process, and compares
// the file byte for byte with what was appended. NewWriter creates the recording and notes where
// its samples start; Append hands over a block and then advances SampleCount, which AppendRawData
// leaves to its caller. That count is what places everything: a new block starts at it, and cached
// bytes end at it, so a block must be counted before the next append or flush. The tests run for
// each file class and sample format in AllCases and share the captured error boxes and sleeps of
// EngineTest.
template <class C>
class AppendCache : public EngineTest<C> {
protected:
    using File = typename C::File;

    // A writer (mode 0) for a new recording of `channels` channels whose
    // header is on disk, with `frames` frames appended already.
    std::unique_ptr<File> NewWriter(const std::string& name, int channels = 1, std::int64_t frames = 0) {
        path = this->Path(name);
        auto f = std::make_unique<File>(ModeCreate, path, true);
        PrepareWriter<C>(*f, channels);
        EXPECT_TRUE(f->WriteHeader());
        // Taken from the header object after WriteHeader, because that DataOffset is where the
        // samples go.
        offset = f->FHeader->Fields.DataOffset;
        frameSize = channels * C::Bytes;
        if (frames > 0) {
            bool cached = true;
            EXPECT_TRUE(f->AppendRawData(FramesBytes(0, frames, channels, C::Bytes), cached));
            EXPECT_FALSE(cached);
            // Without this the next block would start at frame 0 again and overwrite the frames
            // just appended.
            f->SetSampleCount(frames);
        }
        return f;
    }

    // Bytes that rise by 7 and wrap at 256: seed 1 gives 1, 8, 15 and so on. Blocks with different
    // seeds differ from their first byte, so swapped or misplaced blocks show up in the
    // comparisons.
    static std::vector<std::uint8_t> Block(std::size_t size, std::uint8_t seed) {
        std::vector<std::uint8_t> b(size);
        for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
        return b;
    }

    // Appends a block and, when it was taken, counts its frames as a writer does.
    bool Append(File& f, const std::vector<std::uint8_t>& block, bool& cached) {
        const bool ok = f.AppendRawData(block, cached);
        // Counted only after the append, since the append takes its position from the count before
        // it. With one channel of two-byte samples, 1000 bytes add 500 frames. The division drops
        // a partial frame, so callers that check positions afterwards pass whole frames.
        if (ok) f.SetSampleCount(f.SampleCount + static_cast<std::int64_t>(block.size()) / frameSize);
        return ok;
    }

    // These describe the writer made last: a second call of NewWriter in a test replaces them.
    std::string path;
    std::int64_t offset = 0;
    std::int64_t frameSize = 0;
};
TYPED_TEST_SUITE(AppendCache, AllCases, CaseNames);

TYPED_TEST(AppendCache, AHeldFileCachesTheBlockAndTheNextFreeAppendWritesItFirst) {
    auto f = this->NewWriter("held", 1, 20);
    const auto before = test::ReadAll(this->path);
    const auto a = this->Block(1000, 1), b = this->Block(600, 2), c = this->Block(200, 3);
    bool cached = false;
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        EXPECT_TRUE(this->Append(*f, a, cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(f->CacheUsed, 1000);
        // 32 is the sharing violation of Windows, the one open failure that leads to caching.
        EXPECT_EQ(f->OpenError, 32);
        EXPECT_TRUE(this->Append(*f, b, cached));
        EXPECT_TRUE(cached);
        EXPECT_EQ(f->CacheUsed, 1600);
    }
    EXPECT_EQ(test::ReadAll(this->path), before);
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    EXPECT_TRUE(this->sleeps.Waits.empty());  // the writer never waits
    // Cached frames count as appended: with two-byte samples 20 + 800 = 820, with four-byte
    // samples 20 + 400 = 420.
    EXPECT_EQ(f->SampleCount, 20 + 1600 / this->frameSize);

    // Free again: the cached bytes end at SampleCount, the new block starts there.
    EXPECT_TRUE(this->Append(*f, c, cached));
    EXPECT_FALSE(cached);
    EXPECT_EQ(f->CacheUsed, 0);
    // The start of the cached bytes is worked out backwards. With two-byte samples SampleCount is
    // 820, so they end 1640 bytes after the data offset; less the 1600 cached bytes that is 40,
    // just behind the first 20 frames.
    const std::int64_t cachedAt = this->offset + 20 * this->frameSize;
    EXPECT_EQ(FileBytes(this->path, this->offset, static_cast<std::size_t>(20 * this->frameSize)),
              FramesBytes(0, 20, 1, TypeParam::Bytes));
    EXPECT_EQ(FileBytes(this->path, cachedAt, 1000), a);
    EXPECT_EQ(FileBytes(this->path, cachedAt + 1000, 600), b);
    EXPECT_EQ(FileBytes(this->path, cachedAt + 1600, 200), c);
    EXPECT_EQ(test::ReadAll(this->path).size(), static_cast<std::size_t>(cachedAt + 1800));
}

TYPED_TEST(AppendCache, AFullCacheRefusesTheBlockWithASharingViolationBox) {
    auto f = this->NewWriter("full");
    HeldByOtherProcess other(this->path);
    ASSERT_TRUE(other.Held());
    bool cached = false;
    const std::vector<std::uint8_t> big(10'239'990, 0x5A);
    // Appended directly and not through Append, because only the fill level matters here and the
    // file stays held to the end of the checks.
    ASSERT_TRUE(f->AppendRawData(big, cached));
    ASSERT_TRUE(cached);
    EXPECT_EQ(f->CacheUsed, 10'239'990);

    cached = true;
    // 10,239,990 + 11 is one byte more than the 10,240,000 the cache can hold. The block is
    // refused whole, and what was cached before stays. cached is preset to true so that the false
    // below must come from this call.
    EXPECT_FALSE(f->AppendRawData(this->Block(11, 1), cached));
    EXPECT_FALSE(cached);
    EXPECT_EQ(f->CacheUsed, 10'239'990);
    ASSERT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    EXPECT_EQ(this->boxes.Boxes.Errors[0], f->ErrorPrefix + platform::SysErrorMessage(32));

    // Exactly the capacity still fits.
    const auto last = this->Block(10, 9);
    EXPECT_TRUE(f->AppendRawData(last, cached));
    EXPECT_TRUE(cached);
    EXPECT_EQ(f->CacheUsed, CacheCapacity);
    // The last block has to lie directly behind the big one, not at the start of the cache.
    EXPECT_TRUE(std::equal(last.begin(), last.end(), f->Cache.data() + 10'239'990));
    EXPECT_LE(f->Cache.capacity(), static_cast<std::size_t>(CacheCapacity));  // grown, never past it

    // Without error boxes the refusal is silent.
    f->ShowErrors = false;
    EXPECT_FALSE(f->AppendRawData(this->Block(1, 1), cached));
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    f->CacheUsed = 0;  // the writer never counted these frames
}

TYPED_TEST(AppendCache, OnlyAWriterCachesAndOnlyForASharingViolation) {
    MakeRecording<TypeParam>(this->Path("other"), 1, 10);
    const std::string path = this->Path("other");
    bool cached = true;
    {
        // An object opened with ModeReadWrite on an existing recording gets no cache, so a held
        // file makes its append fail at once, with the reason left in OpenError.
        typename TypeParam::File f(ModeReadWrite, path, true);
        ASSERT_TRUE(f.IsOpen);
        EXPECT_TRUE(f.Cache.empty());
        HeldByOtherProcess other(path);
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(f.AppendRawData(this->Block(100, 1), cached));
        EXPECT_FALSE(cached);
        EXPECT_EQ(f.CacheUsed, 0);
        EXPECT_EQ(f.OpenError, 32);
    }
    {
        auto w = this->NewWriter("gone");
        // With the file deleted the open fails with 2, file not found. Waiting cannot cure that,
        // so the block is refused and not cached.
        ASSERT_TRUE(platform::SystemFiles().Delete(this->path));
        cached = true;
        EXPECT_FALSE(w->AppendRawData(this->Block(100, 1), cached));
        EXPECT_FALSE(cached);
        EXPECT_EQ(w->CacheUsed, 0);
        EXPECT_EQ(w->OpenError, 2);
    }
    {
        auto w = this->NewWriter("unusable");
        const auto before = test::ReadAll(this->path);
        // IsOpen is tested whether the file is free or held: a stopped writer must neither write
        // nor collect blocks in its cache.
        w->IsOpen = false;
        EXPECT_FALSE(w->AppendRawData(this->Block(100, 1), cached));  // free file
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        EXPECT_FALSE(w->AppendRawData(this->Block(100, 1), cached));  // held file
        EXPECT_FALSE(cached);
        EXPECT_EQ(w->CacheUsed, 0);
        other.Release();
        EXPECT_EQ(test::ReadAll(this->path), before);
    }
    // These refusals are told by the return value alone; the box of a full cache does not appear
    // here.
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
    EXPECT_TRUE(this->sleeps.Waits.empty());
}

TYPED_TEST(AppendCache, FlushCacheWritesWhatIsCachedOnceTheFileIsFree) {
    auto f = this->NewWriter("flush", 2, 5);
    bool cached = false;
    HeldByOtherProcess other(this->path);
    ASSERT_TRUE(other.Held());

    // Empty cache: true, and the file is not even opened.
    f->OpenError = 12345;
    EXPECT_TRUE(f->FlushCache());
    EXPECT_EQ(f->OpenError, 12345);

    const auto block = this->Block(static_cast<std::size_t>(3 * this->frameSize), 4);
    ASSERT_TRUE(this->Append(*f, block, cached));
    ASSERT_TRUE(cached);
    const auto before = test::ReadAll(this->path);
    EXPECT_FALSE(f->FlushCache());  // still held: kept for later, and said so
    EXPECT_EQ(f->CacheUsed, static_cast<std::int32_t>(block.size()));
    EXPECT_EQ(test::ReadAll(this->path), before);

    // An unusable object leaves the cache alone.
    f->IsOpen = false;
    other.Release();
    f->OpenError = 12345;
    EXPECT_FALSE(f->FlushCache());
    EXPECT_EQ(f->OpenError, 12345);
    EXPECT_EQ(f->CacheUsed, static_cast<std::int32_t>(block.size()));

    f->IsOpen = true;
    EXPECT_TRUE(f->FlushCache());
    EXPECT_EQ(f->CacheUsed, 0);
    // Five frames were on disk and three were cached, so SampleCount is 8 and the block goes back
    // to frame 5. The file then ends at frame 8.
    EXPECT_EQ(FileBytes(this->path, this->offset + 5 * this->frameSize, block.size()), block);
    EXPECT_EQ(test::ReadAll(this->path).size(), static_cast<std::size_t>(this->offset + 8 * this->frameSize));
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(AppendCache, NewBlocksGoAtTheSampleCount) {
    // 4 channels, all selected, SampleCount 100: the block starts at frame 100.
    auto f = this->NewWriter("four", 4);
    // Only the count is raised; no frames are written for it. The position comes from SampleCount
    // and not from the end of the file, so the append leaves a gap in front of its block.
    f->SetSampleCount(100);
    const auto block = this->Block(static_cast<std::size_t>(10 * this->frameSize), 6);
    bool cached = true;
    EXPECT_TRUE(f->AppendRawData(block, cached));
    EXPECT_FALSE(cached);
    const std::int64_t at = this->offset + 100 * this->frameSize;
    // 100 frames of 4 channels take 800 bytes with two-byte samples and 1600 with four-byte
    // samples.
    EXPECT_EQ(at, this->offset + (TypeParam::Bytes == 2 ? 800 : 1600));
    EXPECT_EQ(FileBytes(this->path, at, block.size()), block);
    EXPECT_EQ(test::ReadAll(this->path).size(), static_cast<std::size_t>(at) + block.size());
}

TYPED_TEST(AppendCache, AFailedWriteDropsTheCacheAndStopsTheWriter) {
    auto f = this->NewWriter("fail", 1, 10);
    bool cached = false;
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        ASSERT_TRUE(this->Append(*f, this->Block(100, 1), cached));
        ASSERT_TRUE(cached);
    }
    const auto before = test::ReadAll(this->path);
    f->OpenMode = platform::AccessRead;  // the file opens, but every write fails
    // The cached 100 bytes are written first, and that write fails. The cache is dropped and
    // IsOpen cleared, so the new block is not tried either.
    EXPECT_FALSE(f->AppendRawData(this->Block(50, 2), cached));
    EXPECT_FALSE(cached);
    EXPECT_EQ(f->CacheUsed, 0);
    EXPECT_FALSE(f->IsOpen);
    EXPECT_EQ(test::ReadAll(this->path), before);

    // Until BeginWriteAt the writer is stopped.
    f->OpenMode = platform::AccessReadWrite;
    EXPECT_FALSE(f->AppendRawData(this->Block(50, 2), cached));
    EXPECT_EQ(test::ReadAll(this->path), before);
    // The dropped frames stay counted, since Append had added them. With two-byte samples writing
    // resumes at frame 60, and frames 10 to 59 are a gap in the file.
    f->BeginWriteAt(f->SampleCount);
    EXPECT_TRUE(f->AppendRawData(this->Block(50, 2), cached));
    EXPECT_EQ(FileBytes(this->path, this->offset + f->SampleCount * this->frameSize, 50), this->Block(50, 2));
    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());
}

TYPED_TEST(AppendCache, CachedFramesTheWriterDidNotCountAreARangeFailure) {
    auto f = this->NewWriter("uncounted");
    bool cached = false;
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        ASSERT_TRUE(f->AppendRawData(this->Block(100, 1), cached));  // SampleCount stays 0
    }
    const auto before = test::ReadAll(this->path);
    // SampleCount is 0 while 100 bytes are cached, so they would have to start 100 bytes in front
    // of the data offset, inside the header. The range failure comes before any write.
    EXPECT_THROW(f->AppendRawData(this->Block(10, 2), cached), ERangeError);
    EXPECT_THROW(f->FlushCache(), ERangeError);
    EXPECT_EQ(f->CacheUsed, 100);  // kept: nothing was written
    EXPECT_EQ(test::ReadAll(this->path), before);
    // The failed calls must not leave the file locked. It is closed again before the next flush,
    // which should meet the range failure and not a file in use.
    platform::File check(platform::SystemFiles(), platform::SystemFiles().Open(this->path, platform::AccessReadWrite));
    EXPECT_TRUE(check.valid());
    check.Close();
    // The text ends without a system message because the cause is the range failure; after a
    // sharing violation that message is added.
    f->FlushCacheOnClose();  // swallows the failure, but says what it cost
    EXPECT_EQ(f->CacheUsed, 100);
    EXPECT_EQ(this->boxes.Boxes.Errors,
              std::vector<std::string>{
                  "Time Series File:\r100 bytes of appended samples could not be written to the file and are lost."});
}

// A channel count below 0 makes the frame size negative: positions computed
// with it lie in front of the data offset, in the header.  Nothing is written.
TYPED_TEST(AppendCache, ANegativeChannelCountIsARangeFailureBeforeAnyWrite) {
    this->path = this->Path("negative");
    MakeRecording<TypeParam>(this->path, 2, 10);
    {
        typename TypeParam::File w(ModeReadWrite, this->path, true);
        // The bad count is put on disk first, so that the object opened below takes it from the
        // header as it would from any damaged file.
        w.FHeader->Fields.ChannelCount = -2;
        ASSERT_TRUE(w.FHeader->WriteHeader(false));
    }
    const auto before = test::ReadAll(this->path);
    bool cached = true;
    {
        typename TypeParam::File f(ModeReadWrite, this->path, true);
        ASSERT_TRUE(f.IsOpen);
        EXPECT_THROW(f.AppendRawData(this->Block(40, 1), cached), ERangeError);
        // With two-byte samples a frame is -4 bytes, so frame 10 would lie 40 bytes in front of
        // the data offset.
        f.BeginWriteAt(10);
        EXPECT_THROW(f.AppendFrame(), ERangeError);
    }
    EXPECT_EQ(test::ReadAll(this->path), before);

    // The same for cached bytes: they stay in the cache.
    auto f = this->NewWriter("negative-cache", 1, 5);
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        ASSERT_TRUE(this->Append(*f, this->Block(static_cast<std::size_t>(4 * this->frameSize), 2), cached));
        ASSERT_TRUE(cached);
    }
    const auto written = test::ReadAll(this->path);
    f->ChannelCount = -1;
    f->SelectedCount = -1;  // as a header with that count gives them
    // SampleCount is 9 here. With a negative frame size the end of the cached bytes already falls
    // in front of the data offset, so neither the flush nor an append that flushes first may
    // write.
    EXPECT_THROW(f->FlushCache(), ERangeError);
    EXPECT_THROW(f->AppendRawData(this->Block(8, 3), cached), ERangeError);
    EXPECT_EQ(f->CacheUsed, 4 * this->frameSize);
    EXPECT_EQ(test::ReadAll(this->path), written);
    // Put back so that the destructor can still flush the four cached frames at their proper
    // place.
    f->ChannelCount = 1;
    f->SelectedCount = 1;
}

TYPED_TEST(AppendCache, FlushCacheOnCloseWritesWhatTheFileCanTake) {
    auto f = this->NewWriter("close", 1, 4);
    bool cached = false;
    const auto block = this->Block(static_cast<std::size_t>(6 * this->frameSize), 8);
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        ASSERT_TRUE(this->Append(*f, block, cached));
        // Unlike FlushCache, which only returns false, this call reports bytes it could not write.
        // It keeps them, so calling it again after the release still saves the block.
        f->FlushCacheOnClose();  // still held: kept, with a box
        EXPECT_EQ(f->CacheUsed, static_cast<std::int32_t>(block.size()));
        EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
    }
    f->FlushCacheOnClose();
    EXPECT_EQ(f->CacheUsed, 0);
    EXPECT_EQ(FileBytes(this->path, this->offset + 4 * this->frameSize, block.size()), block);
    // The count is still the one from the held attempt: a flush that succeeds adds no box.
    EXPECT_EQ(this->boxes.Boxes.Errors.size(), 1u);
}

TYPED_TEST(AppendCache, DestroyingTheWriterFlushesTheCache) {
    auto f = this->NewWriter("destroy", 1, 4);
    bool cached = false;
    const auto block = this->Block(static_cast<std::size_t>(6 * this->frameSize), 8);
    {
        HeldByOtherProcess other(this->path);
        ASSERT_TRUE(other.Held());
        ASSERT_TRUE(this->Append(*f, block, cached));
    }
    // No explicit flush comes before this: the destructor alone has to bring the cached block to
    // disk.
    f.reset();
    EXPECT_EQ(FileBytes(this->path, this->offset + 4 * this->frameSize, block.size()), block);

    EXPECT_TRUE(this->boxes.Boxes.Errors.empty());

    // A file still held when the writer goes away keeps what it had, and the
    // loss of the cached block is told, also to a writer without boxes.
    f = this->NewWriter("destroy-held", 1, 4);
    // ShowErrors silences the refusal of a full cache, but not this message, since the samples are
    // gone once the object is destroyed.
    f->ShowErrors = false;
    HeldByOtherProcess other(this->path);
    ASSERT_TRUE(other.Held());
    ASSERT_TRUE(this->Append(*f, block, cached));
    const auto before = test::ReadAll(this->path);
    // Destroyed while the file is still held, so the flush fails for good; releasing the file
    // afterwards can no longer save the block.
    f.reset();
    other.Release();
    EXPECT_EQ(test::ReadAll(this->path), before);
    EXPECT_EQ(this->boxes.Boxes.Errors,
              std::vector<std::string>{"Time Series File:\r" + std::to_string(block.size()) +
                                       " bytes of appended samples could not be written to the file and are lost.\r" +
                                       platform::SysErrorMessage(platform::ErrorSharingViolation)});
}

}  // namespace
}  // namespace qtx::enginetest
