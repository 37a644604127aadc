#include "tagheader/TagFile.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Numeric.h"

namespace qtx {

using namespace platform;

namespace {

// The first read of a header takes this much; each further read doubles what
// is held, so that a header of any size up to the limit needs at most five.
constexpr std::int64_t FirstRead = 65536;

}  // namespace

void TTagFile::Attach(FileHandle h) {
    Handle = h;
    Table.reset();
    WriteEnabled = true;
    ErrorCode = 0;
    SystemError = 0;
    Position = 0;
    Image.clear();
    ImageToEnd = false;
    Size = -1;
    Pending.clear();
    PendingStart = 0;
}

void TTagFile::Detach() {
    ClearTable();
    Record = {};
    Image = {};
    Pending = {};
}

// ---- raw transfer ----------------------------------------------------------

bool TTagFile::LoadImage(std::int64_t End) {
    const auto held = static_cast<std::int64_t>(Image.size());
    const std::int64_t target = std::min(HeaderRegionLimit, std::max({End, held * 2, FirstRead}));
    if (target <= held) return true;
    // Read straight into the image, and no more than the file holds: most
    // headers fill a fraction of the first read.
    std::int64_t wanted = target - held;
    if (const std::int64_t size = FileSize(); size >= held) wanted = std::min(wanted, size - held);
    if (const PositionResult at = Files->Seek(Handle, held, SeekOrigin::Begin); at.Value != held) {
        SystemError = at.Error;
        return false;
    }
    Image.resize(static_cast<std::size_t>(held + wanted));
    const CountResult read = Files->Read(Handle, Image.data() + held, static_cast<std::int32_t>(wanted));
    const std::int32_t got = read.Value;
    Image.resize(static_cast<std::size_t>(held + std::max(got, 0)));
    if (got < 0) {
        SystemError = read.Error;
        return false;
    }
    if (got < target - held) ImageToEnd = true;
    return true;
}

bool TTagFile::ReadBytes(void* Buffer, std::uint16_t N) {
    const std::int64_t end = CheckedAdd<std::int64_t>(Position, N);
    if (end > static_cast<std::int64_t>(Image.size()) && !ImageToEnd && !LoadImage(end)) {
        ReportReadError(-1);
        return false;
    }
    const auto held = static_cast<std::int64_t>(Image.size());
    // As from the file itself: what there is up to the end arrives, and the
    // position moves past it.
    const std::int64_t available = std::clamp<std::int64_t>(held - Position, 0, N);
    if (available > 0) std::memcpy(Buffer, Image.data() + Position, static_cast<std::size_t>(available));
    Position += available;
    if (available == N) return true;
    if (ImageToEnd || FileSize() <= held) {
        ReportReadError(static_cast<std::int32_t>(available));
    } else {
        // The file goes on, but past the bytes that a header may take.
        ErrorCode = -1;
        DialogsOr(Boxes).ErrorBox(HeaderRegionLimitText);
    }
    return false;
}

bool TTagFile::WriteBytes(const void* Buffer, std::uint16_t N) {
    const auto pendingEnd = PendingStart + static_cast<std::int64_t>(Pending.size());
    if (!Pending.empty() && (Position < PendingStart || Position > pendingEnd) && !FlushWrites()) return false;
    if (Pending.empty()) PendingStart = Position;
    const auto at = static_cast<std::size_t>(Position - PendingStart);
    const auto* bytes = static_cast<const std::uint8_t*>(Buffer);
    if (at == Pending.size()) {
        // The usual case, an encoder writing front to back: appended, not
        // first cleared and then overwritten.
        Pending.insert(Pending.end(), bytes, bytes + N);
    } else {
        if (at + N > Pending.size()) Pending.resize(at + N);
        if (N > 0) std::memcpy(Pending.data() + at, Buffer, N);
    }
    Position += N;
    return true;
}

void TTagFile::PutBack(std::int64_t Start, const std::uint8_t* Old, std::int32_t Had, std::int32_t Written) {
    if (Written <= 0 || Files->Seek(Handle, Start, SeekOrigin::Begin).Value != Start) return;
    (void)Files->Write(Handle, Old, std::min(Had, Written));
    // Bytes that the failed write added behind the old end go again.
    if (Written > Had) (void)Files->SetLength(Handle, Start + Had);
}

bool TTagFile::FlushWrites() {
    if (Pending.empty()) return true;
    std::vector<std::uint8_t> bytes;
    bytes.swap(Pending);
    return PutBytes(PendingStart, bytes);
}

bool TTagFile::PutBytes(std::int64_t start, std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    const std::int32_t n = RangeCast<std::int32_t>(bytes.size());
    // What the file holds there now, so that a write that fails half way can
    // be undone: a header is never left half rewritten.  Only what the read
    // brings in is ever used: the block is not cleared first.
    const std::unique_ptr<std::uint8_t[]> old(new std::uint8_t[bytes.size()]);
    std::int32_t had = -1;
    if (Files->Seek(Handle, start, SeekOrigin::Begin).Value == start) had = Files->Read(Handle, old.get(), n).Value;
    std::int32_t written = -1;
    if (had >= 0 && Files->Seek(Handle, start, SeekOrigin::Begin).Value == start)
        written = Files->Write(Handle, bytes.data(), n).Value;
    // What was read of the file before is no longer what it holds.
    Image.clear();
    ImageToEnd = false;
    Size = -1;
    if (written == n) return true;
    PutBack(start, old.get(), had, written);
    ReportWriteError();
    return false;
}

// ---- counted strings and texts ---------------------------------------------

bool TTagFile::WriteCounted(std::string_view S) {
    if (S.size() > 255) throw ERangeError();
    // Length byte and characters lie together in memory as on disk: one write.
    std::uint8_t buffer[256];
    buffer[0] = static_cast<std::uint8_t>(S.size());
    std::memcpy(buffer + 1, S.data(), S.size());
    return WriteBytes(buffer, static_cast<std::uint16_t>(S.size() + 1));
}

std::optional<std::string> TTagFile::ReadCounted() {
    std::uint8_t n = 0;
    if (!ReadBytes(&n, 1)) return std::nullopt;
    if (n == 0) return std::nullopt;
    std::string s(n, '\0');
    if (!ReadBytes(s.data(), n)) return std::nullopt;
    return s;
}

bool TTagFile::WriteText(std::string_view T) {
    const std::size_t zero = T.find('\0');
    if (zero != std::string_view::npos) T = T.substr(0, zero);
    const auto n = RangeCast<std::uint16_t>(T.size());
    if (!WriteBytes(&n, 2)) return false;
    return n == 0 || WriteBytes(T.data(), n);
}

std::optional<std::string> TTagFile::ReadText() {
    std::uint16_t n = 0;
    if (!ReadBytes(&n, 2)) return std::nullopt;
    if (n == 0) return std::nullopt;
    std::string s(n, '\0');
    if (!ReadBytes(s.data(), n)) return std::nullopt;
    return s;
}

// ---- position ----------------------------------------------------------------

std::int64_t TTagFile::FilePosition() { return Position; }

std::int64_t TTagFile::FileSize() {
    if (ImageToEnd) return static_cast<std::int64_t>(Image.size());
    if (Size < 0) Size = Files->Seek(Handle, 0, SeekOrigin::End).Value;
    return Size;
}

void TTagFile::SkipBytes(std::int64_t N) {
    if (N < 0) throw ERangeError();
    Position = CheckedAdd(Position, N);
}

void TTagFile::AddToCount(std::int64_t N) {
    ByteCount = RangeCast<std::int32_t>(CheckedAdd(static_cast<std::int64_t>(ByteCount), N));
}

// ---- preamble ------------------------------------------------------------------

std::uint8_t TTagFile::PreambleChecksum(const TPreamble& P) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&P);
    std::uint8_t sum = 0;
    for (int i = 0; i < PreambleSize - 1; ++i) sum = static_cast<std::uint8_t>(sum + bytes[i]);
    return sum;
}

bool TTagFile::ReadPreamble(TPreamble& P) {
    Position = 0;
    return ReadBytes(&P, PreambleSize);
}

bool TTagFile::WritePreamble(TPreamble& P) {
    Position = 0;
    P.Checksum = PreambleChecksum(P);
    return WriteBytes(&P, PreambleSize);
}

// ---- field table -----------------------------------------------------------------

bool TTagFile::AllocateTable(std::int16_t N) {
    if (Table) ClearTable();
    if (N < 0) throw ERangeError();
    Capacity = N;
    Count = 0;
    Table = std::make_unique<TFieldEntry[]>(static_cast<std::size_t>(N));
    return true;
}

void TTagFile::ClearTable() {
    Count = 0;
    Table.reset();
}

std::int16_t TTagFile::FindTag(std::uint16_t Tag) {
    if (!Table) return -1;
    for (std::int16_t i = 0; i < Count; ++i) {
        if (Table[static_cast<std::size_t>(i)].Tag == Tag) {
            Found = true;
            return i;
        }
    }
    Found = false;
    return -1;
}

std::uint8_t* TTagFile::RecordBytes(std::int64_t Offset, std::int64_t Size) {
    if (Offset < 0 || Size < 0 || !std::in_range<std::size_t>(Offset) ||
        static_cast<std::size_t>(Offset) > Record.size() ||
        static_cast<std::size_t>(Size) > Record.size() - static_cast<std::size_t>(Offset))
        throw ERangeError("Header field outside its record");
    return Record.data() + Offset;
}

// ---- error reporting ---------------------------------------------------------------

void TTagFile::ReportSystemError() {
    ErrorCode = -1;
    DialogsOr(Boxes).ErrorBox(SysErrorMessage(SystemError));
}

void TTagFile::ReportReadError(std::int32_t R) {
    ErrorCode = -1;
    if (R == -1)
        ReportSystemError();
    else
        DialogsOr(Boxes).ErrorBox(UnexpectedEndOfFileText);
}

void TTagFile::ReportWriteError() {
    ErrorCode = -1;
    ReportReadError(0);
}

}  // namespace qtx
