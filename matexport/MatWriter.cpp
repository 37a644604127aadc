#include "matexport/MatWriter.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Numeric.h"
#include "tsfile/StdFileTS.h"

namespace qtx {

namespace {

template <class U>
void PutLittleEndian(TMatOutput& Out, U v) {
    static_assert(std::is_unsigned_v<U>);
    std::uint8_t b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) {
        b[i] = static_cast<std::uint8_t>(v & 0xFFu);
        v = static_cast<U>(v >> 8);
    }
    Out.PutBytes(b, sizeof(U));
}

// Writes the whole block at Offset, resuming after short writes; false on any
// failure.
bool WriteFullyAt(int fd, std::uint64_t Offset, std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::uint64_t at = Offset + done;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return false;
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class TFdSink : public TMatFileSink {
public:
    explicit TFdSink(int fd) : fd_(fd) {}
    void WriteAt(std::uint64_t Offset, std::span<const std::uint8_t> Data) override {
        errno = 0;
        if (!WriteFullyAt(fd_, Offset, Data))
            throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "MAT-file write");
    }

private:
    int fd_;
};

// Creates a temporary file next to Path that did not exist before (an existing
// file of that name, e.g. left by a crash, is never reused or truncated).
int CreateTemporary(const std::string& Path, std::string& TempPath) {
    const std::string stem = Path + ".~" + std::to_string(::getpid());
    for (int i = 0; i < 100; ++i) {
        TempPath = i == 0 ? stem : stem + "-" + std::to_string(i);
        const int fd = ::open(TempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

// ---- TMatOutput -----------------------------------------------------------------

void TMatOutput::PutBytes(const void* Data, std::size_t Count) {
    constexpr std::size_t limit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    if (Count > limit - Data_.size()) throw ERangeError("MAT-file too large");
    const auto* p = static_cast<const std::uint8_t*>(Data);
    Data_.insert(Data_.end(), p, p + Count);
}

void TMatOutput::PutInt32(std::int32_t Value) { PutLittleEndian(*this, static_cast<std::uint32_t>(Value)); }
void TMatOutput::PutInt16(std::int16_t Value) { PutLittleEndian(*this, static_cast<std::uint16_t>(Value)); }
void TMatOutput::PutUInt16(std::uint16_t Value) { PutLittleEndian(*this, Value); }
void TMatOutput::PutSingle(float Value) { PutLittleEndian(*this, std::bit_cast<std::uint32_t>(Value)); }
void TMatOutput::PutDouble(double Value) { PutLittleEndian(*this, std::bit_cast<std::uint64_t>(Value)); }

void TMatOutput::PutFixedText(const std::string& Text, std::size_t Width) {
    const std::size_t n = std::min(Text.size(), Width);
    PutBytes(Text.data(), n);
    static constexpr std::uint8_t zeros[64] = {};
    for (std::size_t left = Width - n; left > 0;) {
        const std::size_t k = std::min(left, sizeof zeros);
        PutBytes(zeros, k);
        left -= k;
    }
}

// ---- records --------------------------------------------------------------------

void WriteMatHeader(TMatOutput& Out, std::int32_t Type, std::int32_t Rows, std::int32_t Columns,
                    const std::string& Name) {
    if (Rows < 0 || Columns < 0) throw ERangeError("Negative MAT dimension");
    const std::int32_t nameLength = CheckedAdd(RangeCast<std::int32_t>(Name.size()), std::int32_t{1});
    Out.PutInt32(Type);
    Out.PutInt32(Rows);
    Out.PutInt32(Columns);
    Out.PutInt32(0);
    Out.PutInt32(nameLength);
    Out.PutBytes(Name.data(), Name.size());
    Out.PutBytes("", 1);
}

void WriteMatInt32(TMatOutput& Out, const std::string& Name, std::int32_t Value) {
    WriteMatHeader(Out, MatTypeInt32, 1, 1, Name);
    Out.PutInt32(Value);
}

void WriteMatSingle(TMatOutput& Out, const std::string& Name, float Value) {
    WriteMatHeader(Out, MatTypeSingle, 1, 1, Name);
    Out.PutSingle(Value);
}

void WriteMatDouble(TMatOutput& Out, const std::string& Name, double Value) {
    WriteMatHeader(Out, MatTypeDouble, 1, 1, Name);
    Out.PutDouble(Value);
}

void WriteMatInt16(TMatOutput& Out, const std::string& Name, std::int16_t Value) {
    WriteMatHeader(Out, MatTypeInt16, 1, 1, Name);
    Out.PutInt16(Value);
}

void WriteMatUInt16(TMatOutput& Out, const std::string& Name, std::uint16_t Value) {
    WriteMatHeader(Out, MatTypeUInt16, 1, 1, Name);
    Out.PutUInt16(Value);
}

void WriteMatText(TMatOutput& Out, const std::string& Name, const std::string& Text) {
    const std::string text = CutText(Text, TextCapacity);
    if (text.empty()) {
        WriteMatHeader(Out, MatTypeText, 1, 1, Name);
        Out.PutBytes("", 1);
        return;
    }
    WriteMatHeader(Out, MatTypeText, static_cast<std::int32_t>(text.size()), 1, Name);
    Out.PutBytes(text.data(), text.size());
}

// ---- saving ---------------------------------------------------------------------

bool SaveMatFile(const std::string& Path, std::span<const std::uint8_t> Data) noexcept {
    return SaveMatFileWith(Path, [Data](TMatFileSink& sink) { sink.WriteAt(0, Data); });
}

bool SaveMatFileWith(const std::string& Path, const std::function<void(TMatFileSink&)>& Produce) noexcept {
    try {
        if (Path.empty()) return false;
        std::string tempPath;
        const int fd = CreateTemporary(Path, tempPath);
        if (fd < 0) return false;
        bool ok = true;
        try {
            TFdSink sink(fd);
            Produce(sink);
        } catch (...) {
            ok = false;
        }
        // fsync before the rename: otherwise a crash right after it could leave
        // an empty file where the previous MAT-file stood.
        ok = ok && ::fsync(fd) == 0;
        if (::close(fd) != 0) ok = false;
        // The platform's rename refuses a read-only target and one that an open
        // holds, as creating over it would.
        if (ok) ok = platform::RenameFile(tempPath, Path);
        if (!ok) ::unlink(tempPath.c_str());
        return ok;
    } catch (...) {
        return false;
    }
}

}  // namespace qtx
