#include "tagheader/TagFile.h"

#include <cstring>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Numeric.h"

namespace qtx {

using namespace platform;

void TTagFile::Attach(FileHandle h) {
    Handle = h;
    Table.reset();
    WriteEnabled = true;
    ErrorCode = 0;
}

void TTagFile::Detach() {
    ClearTable();
    Record = {};
}

// ---- raw transfer ----------------------------------------------------------

bool TTagFile::ReadBytes(void* Buffer, std::uint16_t N) {
    const std::int32_t r = FileRead(Handle, Buffer, N);
    if (r == N) return true;
    ReportReadError(r);
    return false;
}

bool TTagFile::WriteBytes(const void* Buffer, std::uint16_t N) {
    if (FileWrite(Handle, Buffer, N) == N) return true;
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

std::int64_t TTagFile::FilePosition() { return FileSeek(Handle, 0, SeekOrigin::Current); }

std::int64_t TTagFile::FileSize() {
    const std::int64_t position = FilePosition();
    const std::int64_t size = FileSeek(Handle, 0, SeekOrigin::End);
    if (position >= 0) FileSeek(Handle, position, SeekOrigin::Begin);
    return size;
}

void TTagFile::SkipBytes(std::int64_t N) {
    if (N < 0) throw ERangeError();
    if (N == 0) return;
    FileSeek(Handle, CheckedAdd(FilePosition(), N), SeekOrigin::Begin);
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
    if (FileSeek(Handle, 0, SeekOrigin::Begin) < 0) {
        ReportSystemError();
        return false;
    }
    return ReadBytes(&P, PreambleSize);
}

bool TTagFile::WritePreamble(TPreamble& P) {
    if (FileSeek(Handle, 0, SeekOrigin::Begin) < 0) {
        ReportSystemError();
        return false;
    }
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
    ShowErrorBox(SysErrorMessage(GetLastError()));
}

void TTagFile::ReportReadError(std::int32_t R) {
    ErrorCode = -1;
    if (R == -1)
        ReportSystemError();
    else
        ShowErrorBox(UnexpectedEndOfFileText);
}

void TTagFile::ReportWriteError() {
    ErrorCode = -1;
    ReportReadError(0);
}

}  // namespace qtx
