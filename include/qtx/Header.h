/// @file
/// @brief The header of a recording as a plain value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qtx/Visibility.h"

namespace qtx {

/// The two recording formats, by the extension of their files.
enum class FileType : std::uint8_t {
    QTD = 1,  ///< 16-bit samples only
    QTX = 2,  ///< sample formats 0..3
};

/// The file type a path's extension names (".QTD" or ".QTX", any case), or
/// empty when it names none that has a file class.
QTX_API std::optional<FileType> fileTypeOf(const std::filesystem::path& path);

/// Sample format codes.  A header may carry a code outside 0..3; it is kept as
/// it stands (its samples then read as 0, as the library reads them).
enum class SampleFormat : std::uint16_t {
    Int16 = 0,              ///< int16 raw codes
    Int32 = 1,              ///< int32 raw codes
    Float32Linear = 2,      ///< IEEE single holding the linear value
    Float32Normalized = 3,  ///< IEEE single holding the linear value normalized to -1..+1
};

/// Channel kind codes.  Codes 4..20 are linearized sensors (sensor signal
/// through the kind's linearization table, compensated by the reference
/// junction); any other code converts linearly.
enum class ChannelKind : std::uint8_t {
    None = 0,               ///< switched off: recorded in the frame, but not a measurement
    Linear = 1,             ///< physical value = linear value (the scale pair of the channel)
    Reciprocal = 2,         ///< physical value = 1 / linear value
    ReferenceJunction = 3,  ///< linear; compensates the linearized channels
    FirstSensor = 4,        ///< the first linearized sensor kind
    LastSensor = 20,        ///< the last linearized sensor kind
};

/// True for the linearized sensor kinds 4..20.
constexpr bool IsSensorKind(ChannelKind k) noexcept {
    return k >= ChannelKind::FirstSensor && k <= ChannelKind::LastSensor;
}

/// Day-number date and time split into its calendar parts (local time).
struct DateTime {
    int year = 0;         ///< four digits
    int month = 0;        ///< 1..12
    int day = 0;          ///< 1..31
    int hour = 0;         ///< 0..23
    int minute = 0;       ///< 0..59
    int second = 0;       ///< 0..59
    int millisecond = 0;  ///< 0..999
    /// Member-wise equality.
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// One recorded channel.  Texts are UTF-8 (the file holds Windows-1252).
struct Channel {
    int number = 0;                          ///< logical channel number 0..255: what the read calls take
    int position = 0;                        ///< index of its value in every stored frame
    std::string name;                        ///< channel name
    std::string unit;                        ///< unit of its physical values
    ChannelKind kind = ChannelKind::Linear;  ///< how codes become physical values
    double min = -10.0;                      ///< the physical value of the lowest code
    double max = 10.0;                       ///< the physical value of the highest code
    /// Member-wise equality.
    friend bool operator==(const Channel&, const Channel&) = default;
};

/// An event of a recording: a marked frame with a text.
struct Event {
    std::int64_t position = 0;  ///< frame number
    std::string text;           ///< UTF-8
    /// Member-wise equality.
    friend bool operator==(const Event&, const Event&) = default;
};

/// The header of a recording as a plain value (Recording::header()).
struct Header {
    FileType fileType = FileType::QTD;                ///< the format of the file
    SampleFormat sampleFormat = SampleFormat::Int16;  ///< how each value is stored
    int sampleBytes = 2;                              ///< bytes per stored value: 2 (format 0) or 4
    double sampleRate = 100.0;                        ///< frames per second
    std::int64_t frameCount = 0;                      ///< number of frames
    std::int64_t dataOffset = 0;                      ///< file offset of the first frame
    double startDayNumber = 0;                        ///< days since 1899-12-30 00:00, fraction = time of day
    std::optional<DateTime> start;                    ///< the same split up; empty when it is no valid date
    std::string comment;                              ///< UTF-8
    /// The recorded channels in frame-position order: channels[i].position == i.
    std::vector<Channel> channels;
    std::vector<Event> events;  ///< the events, in the order of the file

    /// Bytes of one stored frame: channels.size() x sampleBytes.
    std::int64_t frameBytes() const noexcept { return static_cast<std::int64_t>(channels.size()) * sampleBytes; }
    /// The channel with a logical number, or null when it is not recorded.
    const Channel* findChannel(int number) const noexcept {
        for (const Channel& c : channels)
            if (c.number == number) return &c;
        return nullptr;
    }
    /// Member-wise equality.
    friend bool operator==(const Header&, const Header&) = default;
};

}  // namespace qtx
