/*
 * Carries data between the public API's plain values and the library's file classes. A path
 * becomes UTF-8 text, its extension becomes a type code, and that type picks which of the two file
 * classes an EngineFile constructs. ReadHeaderValue then copies the opened object's header into a
 * Header that no longer depends on the object.
 */
#include "api/Engine.h"

#include "formats/FileType.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "platform/Text.h"

namespace qtx::api {

namespace {

// The file type of a code of the extension table, when it has a file class.
std::optional<FileType> WithFileClass(std::int16_t code) {
    if (code == 1) return FileType::QTD;
    if (code == 2) return FileType::QTX;
    return std::nullopt;
}

}  // namespace

// Base and Visit need one of the two pointers set, so they may be called only on an object built
// here and not yet Reset.
EngineFile::EngineFile(FileType type, std::int16_t mode, const std::filesystem::path& path, platform::IDialogs& Boxes,
                       platform::IFileBackend& Files) {
    // Errors are reported so that their texts reach the caller.
    if (type == FileType::QTD)
        qtd_ = std::make_unique<TFileQTD>(mode, PathText(path), true, &Boxes, Files);
    else
        qtx_ = std::make_unique<TFileQTX>(mode, PathText(path), true, &Boxes, Files);
}

}  // namespace qtx::api

namespace qtx {

// Gives nullopt in two cases: the extension is not recognized, or it is recognized but its code is
// neither 1 nor 2.
std::optional<FileType> fileTypeOf(const std::filesystem::path& path) {
    std::int16_t code = 0;
    if (!FileTypeFromName(api::PathText(path), code, false)) return std::nullopt;
    return api::WithFileClass(code);
}

}  // namespace qtx

namespace qtx::api {

// since is the number of boxes counted before the operation, so an older box is not blamed for a
// new failure: with since 2, two boxes give the fallback and three give the third.
std::string ReasonFrom(const std::vector<std::string>& boxes, std::size_t since, const std::string& fallback) {
    return boxes.size() > since ? boxes.back() : fallback;
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

std::filesystem::path PathFromText(const std::string& text) { return std::u8string(text.begin(), text.end()); }

FileType TypeFromPath(const std::filesystem::path& path) {
    std::int16_t code = 0;
    // The box text is the reason, not a warning of an object that exists.
    std::vector<std::string> texts;
    CollectingDialogs boxes(texts);
    const bool known =
        Guarded(Error::Code::Open, path, [&] { return FileTypeFromName(PathText(path), code, true, &boxes); });
    if (!known) throw Error(Error::Code::Open, ReasonFrom(texts, 0, "unknown file type"), path);
    if (const auto type = WithFileClass(code)) return *type;
    // The code indexes FileTypeExtensions here, which relies on FileTypeFromName giving a valid
    // index whenever it returns true.
    throw Error(
        Error::Code::Open,
        "." + FileTypeExtensions[static_cast<std::size_t>(code)] + " files have no file class; use .QTD or .QTX", path);
}

Header ReadHeaderValue(FileType type, const EngineFile& file) {
    using platform::Windows1252ToUtf8;
    TStdFileTS& f = file.Base();
    Header h;
    h.fileType = type;
    h.sampleFormat = static_cast<SampleFormat>(f.SampleFormat);
    h.sampleRate = f.SampleRate;
    h.frameCount = f.SampleCount;
    h.startDayNumber = f.StartTime;
    // A start time that cannot be decoded leaves start empty, while startDayNumber keeps the
    // stored value, so an odd date does not stop the header from being read.
    try {
        const auto t = platform::DecodeDateTime(f.StartTime);
        h.start = DateTime{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.MSec};
    } catch (const std::exception&) {
        h.start.reset();  // not a date the calendar knows
    }
    h.comment = Windows1252ToUtf8(f.Comment);
    // The numbers are collected inside Visit, through the object's own class; the names, units and
    // limits then come through the base class.
    std::vector<std::int16_t> numbers;
    file.Visit([&](auto& typed) {
        h.sampleBytes = typed.SampleBytes;
        h.dataOffset = typed.FHeader->Fields.DataOffset;
        for (std::int16_t p = 0; p < typed.SelectedCount; ++p)
            numbers.push_back(typed.ChannelAt[static_cast<std::size_t>(p)]);
    });
    // p is the place in the frame and n the channel's number: selected channels 3 and 7 become
    // channel 3 at place 0 and channel 7 at place 1.
    for (std::size_t p = 0; p < numbers.size(); ++p) {
        const std::int16_t n = numbers[p];
        h.channels.push_back(Channel{
            n, static_cast<int>(p), Windows1252ToUtf8(f.GetChannelName(n)), Windows1252ToUtf8(f.GetChannelUnit(n)),
            static_cast<ChannelKind>(f.GetChannelKind(n)), f.GetChannelMin(n), f.GetChannelMax(n)});
    }
    // Events are numbered from 1, and the loop stops at MaxEvents even when EventCount is larger.
    for (std::int16_t e = 1; e <= f.EventCount && e <= f.MaxEvents; ++e)
        h.events.push_back(Event{f.GetEventPosition(e), Windows1252ToUtf8(f.GetEventText(e))});
    return h;
}

// The range is tested before narrowing, because 65537 cast to int16 would become channel 1.
// Whether the recording has the channel is not checked here.
std::int16_t ChannelNumber(int number, const std::filesystem::path& path) {
    if (number < 0 || number > 255)
        throw Error(Error::Code::Argument, "channel " + std::to_string(number) + " is not a channel number (0..255)",
                    path);
    return static_cast<std::int16_t>(number);
}

}  // namespace qtx::api
