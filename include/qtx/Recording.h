/// @file
/// @brief Reading a QTD or QTX recording.
///
/// @code
///   qtx::Recording rec("run1.QTX");                 // type from the extension
///   const qtx::Header& h = rec.header();
///   std::vector<float> v(h.frameCount * h.channels.size());
///   rec.readPhysical(0, h.frameCount, v);          // every recorded channel
/// @endcode
///
/// Layout of every sample read: frame-major and interleaved, one value per
/// requested channel per frame, in the order the channels were asked for:
///
/// @code
///   out[k * channels.size() + c] = channel channels[c] at frame first + k
/// @endcode
///
/// Only the first count x channels.size() elements of out are written; a larger
/// buffer is fine, a smaller one is refused before anything is read.
///
/// Channels are logical channel numbers 0..255 (Header::channels[i].number),
/// or names through channelNumber().  A number that is not recorded reads as 0 in every form.  A channel may be
/// asked for more than once, in any order.
///
/// Values are exactly those the library gives one at a time (physical: the
/// channel's linear value after its kind's rule: reciprocal, linearized with
/// reference-junction compensation; float output: that double rounded to
/// float).
///
/// Errors throw qtx::Error (Error.h), which names the path; causes are in the
/// operating system's words (docs/errors.md).  Recording is move-only; a moved-from
/// Recording may only be destroyed or assigned to.  A Recording is not meant for concurrent
/// use by several threads; distinct Recordings may be used from different
/// threads (their calls into the library take turns).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qtx/Error.h"
#include "qtx/Header.h"

namespace qtx {

/// A recording opened for reading: its header, its warnings and its samples.
class QTX_API Recording {
public:
    ///@{
    /// Opens a recording for reading and reads its header.  The file type comes
    /// from the extension (".QTD" or ".QTX", any case) or is given.  Throws
    /// Error (Code::Open) when the type is unknown, the file cannot be opened
    /// or its header cannot be read.
    ///
    /// The file is opened once, here, and the Recording keeps it open until
    /// it ends or close(): the header and every sample come from that one
    /// file, and the path is never opened again.  A file renamed over the path
    /// or the path deleted afterwards changes nothing of what it reads; make a
    /// new Recording to see the new file.  The file is held only while a read
    /// runs, shared with other readers (a writer is refused meanwhile, and a
    /// file a writer holds fails the read with "held by another process").
    explicit Recording(const std::filesystem::path& path);
    Recording(const std::filesystem::path& path, FileType type);
    ///@}
    /// Closes the file.
    ~Recording();
    ///@{
    /// Takes over the other's file and header; the other may then only be
    /// destroyed or assigned to.
    Recording(Recording&&) noexcept;
    Recording& operator=(Recording&&) noexcept;
    ///@}
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    /// Lets the file go (its handle is closed); the header, the path and the
    /// warnings stay.  Every read after it throws Error (Code::Read, "the
    /// recording is closed", with the path).  Closing again does nothing.
    void close() noexcept;
    /// False after close().
    bool isOpen() const noexcept;

    /// The path the recording was opened from.
    const std::filesystem::path& path() const noexcept;
    /// The header, read when the recording was opened.
    const Header& header() const noexcept;
    /// What the library reported without failing (oldest first), one line each,
    /// then what the header says against itself (a QTX header in a .QTD file,
    /// negative counts, a data offset inside the header, an unknown format).
    const std::vector<std::string>& warnings() const noexcept;

    /// The logical numbers of all recorded channels, in frame-position order
    /// (the channel list the overloads without one use).
    std::vector<int> allChannels() const;

    ///@{
    /// The logical number of the recorded channel with this name (UTF-8, exact
    /// match), for the read calls:
    /// @code
    ///   rec.readPhysical(0, n, rec.channelNumbers({{"Flow", "Period"}}), out);
    /// @endcode
    /// Error (Code::Argument, naming the channel) when no recorded channel or
    /// more than one has the name.
    int channelNumber(std::string_view name) const;
    std::vector<int> channelNumbers(std::span<const std::string> names) const;
    ///@}

    ///@{
    /// Physical values in the channel's unit, of the given channels or of all.
    void readPhysical(std::int64_t first, std::int64_t count, std::span<const int> channels, std::span<float> out);
    void readPhysical(std::int64_t first, std::int64_t count, std::span<const int> channels, std::span<double> out);
    void readPhysical(std::int64_t first, std::int64_t count, std::span<float> out);
    void readPhysical(std::int64_t first, std::int64_t count, std::span<double> out);
    ///@}

    ///@{
    /// Raw codes: the int16 / int32 code (formats 0 and 1); for the single
    /// formats the code the value stands for (saturated to int32).
    void readRaw(std::int64_t first, std::int64_t count, std::span<const int> channels, std::span<std::int32_t> out);
    void readRaw(std::int64_t first, std::int64_t count, std::span<std::int32_t> out);
    ///@}

    ///@{
    /// Stored values: the bits the file holds, 32 bits wide (int16 samples
    /// sign-extended, IEEE singles as their bits).
    void readStored(std::int64_t first, std::int64_t count, std::span<const int> channels,
                    std::span<std::uint32_t> out);
    void readStored(std::int64_t first, std::int64_t count, std::span<std::uint32_t> out);
    ///@}
    ///@{
    /// The same for int16 samples (QTD, QTX format 0) as they are: Error
    /// (Code::Argument) for a recording of 32-bit samples.  All channels is a
    /// plain copy of the frames, as fast as readFrameBytes.
    void readStored(std::int64_t first, std::int64_t count, std::span<const int> channels, std::span<std::int16_t> out);
    void readStored(std::int64_t first, std::int64_t count, std::span<std::int16_t> out);
    ///@}

    /// The frames exactly as stored in the file: count x header().frameBytes()
    /// bytes, little-endian, every recorded channel in frame-position order.
    /// The fastest read: one read straight into out.
    void readFrameBytes(std::int64_t first, std::int64_t count, std::span<std::byte> out);

    /// The length in bytes of the file this recording reads: the one opened
    /// when it was made, whatever its path names now.  A header may claim more
    /// frames than the file holds; this tells how many are there before a
    /// buffer for them is made.
    std::int64_t fileSize() const;

    /// Number of elements a read of count frames of n channels writes
    /// (count x n); throws Error (Code::Argument) when negative or too large.
    static std::size_t valuesFor(std::int64_t count, std::size_t channels);

    /// The library's side of a recording (not part of the API).
    struct Impl;

private:
    explicit Recording(std::unique_ptr<Impl> impl) noexcept;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qtx
