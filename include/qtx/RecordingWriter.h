/// @file
/// @brief Creating a recording.
///
/// @code
///   qtx::RecordingSetup setup;
///   setup.sampleFormat = qtx::SampleFormat::Int16;
///   setup.sampleRate = 1000;
///   setup.channels = {{.number = 0, .name = "force", .unit = "kN", .min = -5, .max = 5}};
///   qtx::RecordingWriter w("out.QTX", setup);
///   w.appendPhysical(values);   // frame-major: one value per channel per frame
///   w.commit();                 // only now does out.QTX exist (or get replaced)
/// @endcode
///
/// The recording is built in a temporary file beside the target and renamed
/// over it by commit().  A writer that is destroyed without commit(), or whose
/// commit() fails, leaves no file behind and an existing file at the path as
/// it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qtx/Error.h"
#include "qtx/Header.h"

namespace qtx {

/// One channel of a new recording.
struct ChannelSetup {
    int number = 0;                          ///< logical channel number 0..255, each at most once
    std::string name;                        ///< UTF-8; cut to 15 characters in the file
    std::string unit;                        ///< UTF-8; cut to 7 characters
    ChannelKind kind = ChannelKind::Linear;  ///< how its codes become physical values
    double min = -10.0;                      ///< physical value of the lowest code
    double max = 10.0;                       ///< physical value of the highest code
};

/// What a new recording is made of, besides its frames.
struct RecordingSetup {
    std::optional<FileType> fileType;                 ///< empty: from the path's extension
    SampleFormat sampleFormat = SampleFormat::Int16;  ///< QTD: Int16 only
    double sampleRate = 100.0;                        ///< frames per second
    std::optional<double> startDayNumber;             ///< empty: the moment of creation
    std::string comment;                              ///< UTF-8; cut to 30 characters in the file
    /// In frame-position order: the order of the values in every frame passed
    /// to the append calls.  At least one.
    std::vector<ChannelSetup> channels;
    std::vector<Event> events;  ///< at most 32
};

/// Creates a recording, frame by frame, and puts it at its path on commit().
class QTX_API RecordingWriter {
public:
    /// Creates the temporary file and writes the header.  Throws Error
    /// (Code::Format for a setup the format cannot hold, Code::Write when the
    /// file cannot be created).
    RecordingWriter(const std::filesystem::path& path, const RecordingSetup& setup);
    ~RecordingWriter();  ///< without commit(): the temporary file is removed
    ///@{
    /// Takes over the other's file; the other may then only be destroyed or
    /// assigned to.
    RecordingWriter(RecordingWriter&&) noexcept;
    RecordingWriter& operator=(RecordingWriter&&) noexcept;
    ///@}
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    /// Appends whole frames (values.size() must be a multiple of the channel
    /// count), frame-major in the setup's channel order.  A value the format
    /// cannot hold throws Error (Code::Argument); the frames before its frame
    /// are kept.  A failed write throws Error (Code::Write) and leaves the
    /// writer able only to be dropped.
    /// Physical values are converted by the channel's kind and saturate at the
    /// ends of the code range.
    void appendPhysical(std::span<const double> values);
    /// Raw codes (saturated to the format's range).
    void appendRaw(std::span<const std::int32_t> values);
    /// Stored values as readStored gives them (format 0: the low 16 bits).
    void appendStored(std::span<const std::uint32_t> values);

    /// The frames appended so far.
    std::int64_t frameCount() const noexcept;
    /// The path the recording is put at by commit().
    const std::filesystem::path& path() const noexcept;
    /// What the library reported without failing, one line each.
    const std::vector<std::string>& warnings() const noexcept;

    /// Writes the last frames and the final header, then puts the recording at
    /// its path (replacing a file there).  Throws Error (Code::Write) and
    /// leaves nothing behind when that fails.  After commit() the writer takes
    /// no more frames.
    void commit();

    /// The library's side of a writer (not part of the API).
    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtx
