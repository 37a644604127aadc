// The append cache: blocks of stored sample bytes appended while another
// program holds the recording are kept in memory (Cache, at most CacheCapacity
// bytes, create mode only) and written ahead of the next block that gets
// through, or by FlushCache.  The memory is taken as blocks arrive: a writer
// whose file is never held needs none.  The open makes a single attempt and
// reports nothing, so that a held file is recognised at once and the writer
// never waits.
//
// Positions follow the writer's SampleCount: the cached bytes are the newest
// CacheUsed div (ChannelCount x SampleBytes) frames before it, and a new block
// goes at it.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/TimeSeriesFile.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Numeric.h"

namespace qtx {

template <class THeader>
std::int64_t TTimeSeriesFile<THeader>::CachePosition() {
    // Cached frames are counted with the file's channel count; without
    // channels no whole frame can be told apart, and the bytes go at SampleCount.
    const std::int32_t frameSize = CheckedMul<std::int32_t>(ChannelCount, SampleBytes);
    if (frameSize < 0) throw ERangeError("Channel count below 0");
    const std::int32_t frames = frameSize > 0 ? CacheUsed / frameSize : 0;
    const std::int64_t first = CheckedSub<std::int64_t>(SampleCount, frames);
    if (first < 0) throw ERangeError();  // the writer has not counted the cached frames
    return FramePosition(first);
}

template <class THeader>
bool TTimeSeriesFile<THeader>::WriteCachedBytes(std::int64_t Position) {
    const std::int32_t bytes = CacheUsed;
    if (bytes < 0 || static_cast<std::size_t>(bytes) > Cache.size()) throw ERangeError();
    // The cache is emptied whether or not its bytes got through.
    CacheUsed = 0;
    if (!SeekTo(Position) || Kept(Files().Write(FHandle, Cache.data(), bytes)) != bytes) {
        IsOpen = false;
        return false;
    }
    return true;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::AppendRawData(std::span<const std::uint8_t> Data, bool& Cached) {
    Cached = false;
    const std::int32_t count = RangeCast<std::int32_t>(Data.size());

    if (OpenWithRetry(1, false)) {
        const platform::File file(Files(), FHandle);
        if (!IsOpen) return false;
        // Both places are known before anything is written: a range failure
        // leaves the file and the cache as they were.
        const std::int64_t cacheAt = CacheUsed > 0 ? CachePosition() : 0;
        const std::int64_t dataAt = FramePosition(SampleCount);
        bool ok = true;
        if (CacheUsed > 0 && !WriteCachedBytes(cacheAt)) ok = false;
        if (!SeekTo(dataAt)) {
            IsOpen = false;
            return false;
        }
        if (Kept(file.Write(Data.data(), count)) != count) {
            IsOpen = false;
            ok = false;
        }
        return ok;
    }

    // Another program holds the file: keep the block for later.
    if (!IsOpen || OpenError != platform::ErrorSharingViolation || RequestedMode != ModeCreate) return false;
    if (CacheUsed > CacheCapacity - count) {
        ReportSystemError(platform::ErrorSharingViolation);
        return false;
    }
    const auto needed = static_cast<std::size_t>(CacheUsed) + static_cast<std::size_t>(count);
    if (Cache.size() < needed) {
        // Doubling, but never beyond the capacity.
        if (Cache.capacity() < needed)
            Cache.reserve(std::min<std::size_t>(CacheCapacity, std::max(needed, 2 * Cache.capacity())));
        Cache.resize(needed);
    }
    if (count > 0) std::memcpy(Cache.data() + CacheUsed, Data.data(), static_cast<std::size_t>(count));
    CacheUsed += count;
    Cached = true;
    return true;
}

template <class THeader>
bool TTimeSeriesFile<THeader>::FlushCache() {
    if (CacheUsed <= 0) return true;
    // A file still held, or an object that cannot write, keeps the cache for
    // a later call.
    if (!IsOpen || !OpenWithRetry(1, false)) return false;
    const platform::File file(Files(), FHandle);
    return WriteCachedBytes(CachePosition());
}

template <class THeader>
void TTimeSeriesFile<THeader>::FlushCacheOnClose() noexcept {
    const std::int32_t bytes = CacheUsed;
    if (bytes <= 0) return;
    bool written = false;
    try {
        written = FlushCache();
    } catch (...) {
        // A range failure from a destructor cannot be passed on; the box
        // below says what it cost.
    }
    if (written) return;
    try {
        std::string text = ErrorPrefix + std::to_string(bytes) +
                           " bytes of appended samples could not be written to the file and are lost.";
        if (OpenError != 0) text += "\r" + platform::SysErrorMessage(static_cast<std::uint32_t>(OpenError));
        Dialogs().ErrorBox(text);
    } catch (...) {
    }
}

}  // namespace qtx
