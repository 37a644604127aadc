// Fixtures for the sample window and append cache tests: the file classes and
// sample formats they run over, recordings with known frames, and ways to hold
// a recording so that the library cannot open it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/FileQTD.h"
#include "formats/FileQTX.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"

namespace qtx::enginetest {

// One file class in one sample format.
struct QTD16 {
    using File = TFileQTD;
    static constexpr int Format = 0;
    static constexpr int Bytes = 2;
    static constexpr const char* Ext = ".QTD";
};
struct QTX16 {
    using File = TFileQTX;
    static constexpr int Format = 0;
    static constexpr int Bytes = 2;
    static constexpr const char* Ext = ".QTX";
};
struct QTX32 {
    using File = TFileQTX;
    static constexpr int Format = 1;
    static constexpr int Bytes = 4;
    static constexpr const char* Ext = ".QTX";
};
struct QTXSingle {
    using File = TFileQTX;
    static constexpr int Format = 3;
    static constexpr int Bytes = 4;
    static constexpr const char* Ext = ".QTX";
};

struct CaseNames {
    template <class C>
    static std::string GetName(int) {
        if constexpr (std::is_same_v<C, QTD16>) return "QTD";
        if constexpr (std::is_same_v<C, QTX16>) return "QTX_format0";
        if constexpr (std::is_same_v<C, QTX32>) return "QTX_format1";
        if constexpr (std::is_same_v<C, QTXSingle>) return "QTX_format3";
        return "unknown";
    }
};

using AllCases = ::testing::Types<QTD16, QTX16, QTX32, QTXSingle>;

// The bytes of frame `frame` in a recording of `channels` values of `bytes`
// bytes each: every value differs from its neighbours and from the same
// position of nearby frames.
inline std::vector<std::uint8_t> FrameBytes(std::int64_t frame, int channels, int bytes) {
    std::vector<std::uint8_t> out;
    for (int p = 0; p < channels; ++p) {
        const auto v = static_cast<std::uint32_t>(frame * 31 + p * 7 + 1) ^ (static_cast<std::uint32_t>(p) << 24);
        for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    return out;
}

inline std::vector<std::uint8_t> FramesBytes(std::int64_t first, std::int64_t count, int channels, int bytes) {
    std::vector<std::uint8_t> out;
    for (std::int64_t k = 0; k < count; ++k) {
        const auto f = FrameBytes(first + k, channels, bytes);
        out.insert(out.end(), f.begin(), f.end());
    }
    return out;
}

// `count` bytes of a file from `offset` (fewer at the end of the file).
inline std::vector<std::uint8_t> FileBytes(const std::string& path, std::int64_t offset, std::size_t count) {
    const auto all = test::ReadAll(path);
    if (offset < 0 || static_cast<std::size_t>(offset) >= all.size()) return {};
    const auto from = static_cast<std::size_t>(offset);
    const auto n = std::min(count, all.size() - from);
    return {all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// Puts bytes into a file at an offset, extending it as needed.
inline void PutBytes(const std::string& path, std::int64_t offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    if (!f) throw std::runtime_error("cannot open " + path);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// A writer's object for a new recording with channels 0..channels-1 selected
// and the case's sample format; nothing is written yet.
template <class C>
void PrepareWriter(typename C::File& f, int channels) {
    f.ClearChannelSelection();
    for (int c = 0; c < channels; ++c) f.SelectChannel(static_cast<std::int16_t>(c));
    f.SetChannelCount(static_cast<std::int16_t>(channels));
    if constexpr (C::File::IsQTX) f.SetSampleFormat(C::Format);
    f.ResetWindow();
}

// A recording whose header says `frames` frames and whose data hold
// `dataFrames` frames (default: as many) plus `extraBytes` bytes.  Gives the
// data offset.
template <class C>
std::int64_t MakeRecording(const std::string& path, int channels, std::int64_t frames, std::int64_t dataFrames = -1,
                           int extraBytes = 0) {
    std::int64_t offset = 0;
    {
        typename C::File f(ModeCreate, path, false);
        PrepareWriter<C>(f, channels);
        f.SetSampleCount(frames);
        if (!f.WriteHeader()) throw std::runtime_error("header not written");
        offset = f.FHeader->Fields.DataOffset;
    }
    auto data = FramesBytes(0, dataFrames < 0 ? frames : dataFrames, channels, C::Bytes);
    data.insert(data.end(), static_cast<std::size_t>(extraBytes), 0xAB);
    if (!data.empty()) PutBytes(path, offset, data);
    return offset;
}

// The bytes of window frame k (counted from the window's start).
template <class F>
std::vector<std::uint8_t> WindowFrame(const F& f, std::int64_t k) {
    const auto size = static_cast<std::size_t>(f.SelectedCount) * static_cast<std::size_t>(f.SampleBytes);
    const auto* p = f.Buffer.get() + static_cast<std::size_t>(k) * size;
    return {p, p + size};
}

// Puts frame bytes into window frame k, the way the sample setters would.
template <class F>
void FillWindowFrame(F& f, std::int64_t k, const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::size_t>(f.SelectedCount) * static_cast<std::size_t>(f.SampleBytes);
    ASSERT_EQ(bytes.size(), size);
    ASSERT_LE((static_cast<std::size_t>(k) + 1) * size, static_cast<std::size_t>(f.BufferSize));
    std::memcpy(f.Buffer.get() + static_cast<std::size_t>(k) * size, bytes.data(), size);
    f.BufferClean = false;
}

struct WindowState {
    std::int64_t WindowStart, WindowEnd, CurrentFrame;
    std::int32_t PendingFrames, FrameBase;
    bool EndOfData, Modified;
    bool operator==(const WindowState&) const = default;
};

template <class F>
WindowState StateOf(const F& f) {
    return {f.WindowStart, f.WindowEnd, f.CurrentFrame, f.PendingFrames, f.FrameBase, f.EndOfData, f.Modified};
}

inline std::ostream& operator<<(std::ostream& os, const WindowState& s) {
    return os << "{start " << s.WindowStart << ", end " << s.WindowEnd << ", current " << s.CurrentFrame << ", pending "
              << s.PendingFrames << ", base " << s.FrameBase << ", eod " << s.EndOfData << ", modified " << s.Modified
              << "}";
}

// Records the waits of the retrying open instead of sleeping; OnWait runs
// after each recorded wait.
class SleepRecorder {
public:
    SleepRecorder() {
        platform::SetSleepHook([this](std::uint32_t ms) {
            Waits.push_back(ms);
            if (OnWait) OnWait();
        });
    }
    ~SleepRecorder() { platform::SetSleepHook({}); }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;
    std::vector<std::uint32_t> Waits;
    std::function<void()> OnWait;
};

// Holds a file open in this process: every open by the library fails with a
// sharing violation until Release.
class HeldHere {
public:
    explicit HeldHere(const std::string& path)
        : h_(platform::SystemFiles(), platform::SystemFiles().Open(path, platform::AccessRead)) {}
    bool Held() const { return h_.valid(); }
    void Release() { h_.Close(); }

private:
    platform::File h_;
};

using test::HeldByOtherProcess;

// Base of the typed fixtures: a scratch folder, recorded boxes and waits.
template <class C>
class EngineTest : public ::testing::Test {
protected:
    using File = typename C::File;
    static constexpr int Bytes = C::Bytes;

    std::string Path(const std::string& base) { return dir.File(base + C::Ext); }

    test::TempDir dir;
    test::DialogScope boxes;
    SleepRecorder sleeps;
};

}  // namespace qtx::enginetest
