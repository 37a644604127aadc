#include "qtx/RecordingWriter.h"

#include <cmath>
#include <set>

#include "api/Engine.h"
#include "platform/AtomicFile.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace qtx {

namespace {

void Refuse(const std::filesystem::path& path, const std::string& why) { throw Error(Error::Code::Format, why, path); }

void CheckSetup(const std::filesystem::path& path, FileType type, const RecordingSetup& setup) {
    const auto format = static_cast<int>(setup.sampleFormat);
    if (format < 0 || format > 3) Refuse(path, "sample format " + std::to_string(format) + " does not exist");
    if (type == FileType::QTD && format != 0) Refuse(path, "QTD recordings hold 16-bit samples only");
    if (!(std::isfinite(setup.sampleRate) && setup.sampleRate > 0)) Refuse(path, "the sample rate must be above 0");
    if (setup.channels.empty() || setup.channels.size() > 256) Refuse(path, "a recording has 1 to 256 channels");
    std::set<int> seen;
    for (const ChannelSetup& c : setup.channels) {
        if (c.number < 0 || c.number > 255) Refuse(path, "channel " + std::to_string(c.number) + " is not 0..255");
        if (!seen.insert(c.number).second) Refuse(path, "channel " + std::to_string(c.number) + " is listed twice");
        if (!std::isfinite(c.min) || !std::isfinite(c.max))
            Refuse(path, "the limits of channel " + std::to_string(c.number) + " must be finite");
    }
    if (setup.events.size() > 32) Refuse(path, "a recording holds at most 32 events");
    for (const Event& e : setup.events)
        if (e.position < 0 || e.position > 2147483647) Refuse(path, "an event position lies outside 0..2147483647");
}

}  // namespace

struct RecordingWriter::Impl {
    std::filesystem::path Path, Temporary;
    // The recording is built in a temporary beside the target, which takes
    // the target's name, durable, only at the commit.
    platform::AtomicGroup Group;
    std::size_t Ticket = 0;
    std::vector<std::string> Warnings;
    api::CollectingDialogs Boxes{Warnings};  // the engine's boxes, declared before the file that shows them
    api::EngineFile File;
    std::vector<std::int16_t> Numbers;  // frame-position order
    std::int64_t Frames = 0;
    bool Committed = false;

    template <class Fn>
    decltype(auto) Call(Fn&& fn) {
        return api::Guarded(Error::Code::Write, Path, std::forward<Fn>(fn));
    }

    // A failed write leaves the object unusable: the reason is the library's
    // last report.
    void CheckOpen(std::size_t before, const std::string& what) { CheckOpenOr(before, what + " failed"); }
    void CheckOpenOr(std::size_t before, const std::string& fallback) {
        if (File.Base().IsOpen) return;
        std::string reason = api::ReasonFrom(Warnings, before, fallback);
        Warnings.resize(before);
        throw Error(Error::Code::Write, std::move(reason), Path);
    }

    template <class T, class Put>
    void Append(std::span<const T> values, Put&& put) {
        if (Committed) throw Error(Error::Code::Argument, "the recording is committed already", Path);
        const std::size_t width = Numbers.size();
        if (values.size() % width != 0)
            throw Error(Error::Code::Argument,
                        std::to_string(values.size()) + " values are no whole number of frames of " +
                            std::to_string(width) + " channels",
                        Path);
        const std::size_t before = Warnings.size();
        // What the library refuses here is a value (beyond the single range of
        // format 2, say); a failed write shows in IsOpen below.
        api::Guarded(Error::Code::Argument, Path, [&] {
            TStdFileTS& f = File.Base();
            for (std::size_t i = 0; i < values.size(); i += width) {
                for (std::size_t c = 0; c < width; ++c) put(f, Numbers[c], values[i + c]);
                f.AppendFrame();
                ++Frames;
            }
        });
        CheckOpen(before, "writing the frames");
    }

    void Discard() noexcept {
        // What the library still reports on the way out is no longer anyone's warning.
        const std::size_t before = Warnings.size();
        try {
            File.Reset();
        } catch (...) {
        }
        Warnings.resize(before);
        if (!Temporary.empty()) Group.Discard(Ticket);
        Temporary.clear();
    }
};

RecordingWriter::RecordingWriter(const std::filesystem::path& path, const RecordingSetup& setup)
    : impl_(std::make_unique<Impl>()) {
    Impl& w = *impl_;
    w.Path = path;
    const FileType type = setup.fileType ? *setup.fileType : api::TypeFromPath(path);
    CheckSetup(path, type, setup);
    for (const ChannelSetup& c : setup.channels) w.Numbers.push_back(static_cast<std::int16_t>(c.number));

    std::string temporary;
    if (const platform::FileStatus lent = w.Group.Lend(path.string(), temporary, w.Ticket); !lent.Ok())
        throw Error(Error::Code::Write, lent.Cause(), path, lent.Fault == platform::FileFault::System ? lent.Errno : 0);
    w.Temporary = temporary;
    const std::size_t before = w.Warnings.size();
    try {
        w.Call([&] { w.File = api::EngineFile(type, ModeCreate, w.Temporary, w.Boxes); });
        // The library creates the file without a box: the system says why not.
        const std::uint32_t cause = w.File.Base().SystemError;
        w.CheckOpenOr(before, cause != 0 ? platform::SysErrorMessage(cause) : "creating the file failed");
        w.Call([&] {
            using platform::Utf8ToWindows1252;
            TStdFileTS& f = w.File.Base();
            f.SetSampleFormat(static_cast<std::int32_t>(setup.sampleFormat));
            f.ClearChannelSelection();
            for (const std::int16_t n : w.Numbers) f.SelectChannel(n);
            f.SetChannelCount(static_cast<std::int16_t>(w.Numbers.size()));
            for (const ChannelSetup& c : setup.channels) {
                const auto n = static_cast<std::int16_t>(c.number);
                f.SetChannelKind(n, static_cast<std::uint8_t>(c.kind));
                f.SetChannelName(n, Utf8ToWindows1252(c.name));
                f.SetChannelUnit(n, Utf8ToWindows1252(c.unit));
                f.SetChannelMax(n, c.max);
                f.SetChannelMin(n, c.min);
            }
            f.SampleRate = setup.sampleRate;
            f.Comment = Utf8ToWindows1252(setup.comment);
            if (setup.startDayNumber) f.StartTime = *setup.startDayNumber;
            f.SetEventCount(static_cast<std::int16_t>(setup.events.size()));
            for (std::size_t e = 0; e < setup.events.size(); ++e) {
                const auto number = static_cast<std::int16_t>(e + 1);
                f.SetEventPosition(number, setup.events[e].position);
                f.SetEventText(number, Utf8ToWindows1252(setup.events[e].text));
            }
            if (!f.WriteHeader()) f.IsOpen = false;
            // Scale pairs come from the limits just set.
            f.BeginWriteAt(0);
        });
        w.CheckOpen(before, "writing the header");
    } catch (...) {
        w.Discard();
        throw;
    }
}

RecordingWriter::~RecordingWriter() {
    if (impl_ && !impl_->Committed) impl_->Discard();
}

RecordingWriter::RecordingWriter(RecordingWriter&&) noexcept = default;
RecordingWriter& RecordingWriter::operator=(RecordingWriter&& other) noexcept {
    if (this != &other) {
        if (impl_ && !impl_->Committed) impl_->Discard();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

void RecordingWriter::appendPhysical(std::span<const double> values) {
    impl_->Append(values,
                  [](TStdFileTS& f, std::int16_t n, double v) { f.SetStoredValue(f.PhysicalToStored(n, v), n); });
}

void RecordingWriter::appendRaw(std::span<const std::int32_t> values) {
    impl_->Append(values, [](TStdFileTS& f, std::int16_t n, std::int32_t v) { f.SetRawValue(v, n); });
}

void RecordingWriter::appendStored(std::span<const std::uint32_t> values) {
    impl_->Append(values, [](TStdFileTS& f, std::int16_t n, std::uint32_t v) { f.SetStoredValue(v, n); });
}

std::int64_t RecordingWriter::frameCount() const noexcept { return impl_->Frames; }
const std::filesystem::path& RecordingWriter::path() const noexcept { return impl_->Path; }
const std::vector<std::string>& RecordingWriter::warnings() const noexcept { return impl_->Warnings; }

void RecordingWriter::commit() {
    Impl& w = *impl_;
    if (w.Committed) throw Error(Error::Code::Argument, "the recording is committed already", w.Path);
    const std::size_t before = w.Warnings.size();
    try {
        w.Call([&] {
            TStdFileTS& f = w.File.Base();
            f.FlushWindow();
            f.SetSampleCount(w.Frames);
            if (f.IsOpen && !f.WriteHeader()) f.IsOpen = false;
        });
        w.CheckOpen(before, "writing the recording");
        w.Call([&] { w.File.Reset(); });
        const std::vector<platform::FileStatus> done = w.Group.Commit();
        w.Temporary.clear();  // committed or removed by the group
        if (done.empty() || !done.front().Ok())
            throw Error(Error::Code::Write, done.empty() ? "the recording was not committed" : done.front().Cause(),
                        w.Path);
    } catch (...) {
        w.Discard();
        w.Committed = true;  // nothing left to write to
        throw;
    }
    w.Committed = true;
}

}  // namespace qtx
