#include "tagheader/TaggedHeader.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/Numeric.h"
#include "tagheader/FieldDeclaration.h"
#include "tagheader/TagCodec.h"

namespace qtx {

using namespace platform;

namespace {

constexpr const char* NewerFormatText =
    "File format version is newer than the format\rsupported by program.\r\r"
    "If you confirm the operation, some file data\rcan be lost. Confirm?";

// One header operation on an open file: the handle is lent to the tag file
// and, whatever way the operation ends (also by an exception), the table is
// released and the file closed.
class TFileOperation {
public:
    TFileOperation(TTaggedHeader& header, const OpenResult& opened) : header_(header), file_(header.Files(), opened) {
        header_.Handle = file_.get();
        header_.TagFile.Attach(file_.get());
    }
    ~TFileOperation() {
        header_.TagFile.Detach();
        header_.Handle = InvalidHandle;
    }
    TFileOperation(const TFileOperation&) = delete;
    TFileOperation& operator=(const TFileOperation&) = delete;

private:
    TTaggedHeader& header_;
    File file_;
};

}  // namespace

void TTaggedHeader::InitContainer(std::int16_t Mode, const std::string& Name) {
    if (Mode == -1)
        OpenMode = (Files().Exists(Name) && Files().IsReadOnly(Name)) ? AccessRead : AccessReadWrite;
    else
        OpenMode = Mode;
    FileName = Name;
    LastError = 0;
    ReadContainerVersion = -1;
    Identify();
    SetDefaults(false);
}

void TTaggedHeader::SetIdentification(const std::string& Text, std::int16_t ContainerVersion, std::int16_t FormatCode,
                                      std::int16_t FormatVersion, std::int16_t Reserved, const std::string& Title) {
    OwnContainerVersion = ContainerVersion;
    OwnFormatCode = FormatCode;
    OwnFormatVersion = FormatVersion;

    std::memset(Preamble.Identification, 0, sizeof(Preamble.Identification));
    const std::size_t n = std::min<std::size_t>(Text.size(), sizeof(Preamble.Identification) - 1);
    std::memcpy(Preamble.Identification, Text.data(), n);
    Preamble.Identification[n] = '\x1A';

    Preamble.ContainerVersion = ContainerVersion;
    Preamble.FormatCode = FormatCode;
    Preamble.FormatVersion = FormatVersion;
    std::memset(Preamble.Pad, 0, sizeof(Preamble.Pad));
    Preamble.Reserved = Reserved;

    const DateTimeParts now = NowParts();
    Preamble.CreatedYear = now.Year;
    Preamble.CreatedMonth = now.Month;
    Preamble.CreatedDay = now.Day;
    Preamble.CreatedHour = now.Hour;
    Preamble.CreatedMinute = now.Minute;
    Preamble.CreatedSecond = now.Second;

    std::memset(Preamble.Title, 0, sizeof(Preamble.Title));
    const std::size_t t = std::min<std::size_t>(Title.size(), sizeof(Preamble.Title) - 1);
    Preamble.Title[0] = static_cast<std::uint8_t>(t);
    std::memcpy(Preamble.Title + 1, Title.data(), t);
    Preamble.Checksum = 0;
}

bool TTaggedHeader::ReadHeader() {
    SetDefaults(true);
    // Only a failed open asks whether there is a file at all, so that a header
    // that reads costs no extra look-up; a missing file is no error to show.
    const OpenResult opened = Files().Open(FileName, OpenMode);
    if (!opened.Ok()) {
        if (Files().Exists(FileName)) DialogsOr(TagFile.Boxes).ErrorBox(SysErrorMessage(opened.Error));
        return false;
    }
    TFileOperation operation(*this, opened);

    // A file too short for a preamble leaves the one in memory as it was.
    TPreamble read{};
    if (!TagFile.ReadPreamble(read)) return false;
    Preamble = read;
    State = THeaderState::ReadFromFile;
    ReadContainerVersion = Preamble.ContainerVersion;
    ReadFormatCode = Preamble.FormatCode;
    ReadFormatVersion = Preamble.FormatVersion;

    BuildTable();
    const bool result = ReadFields(TagFile);
    LastError = TagFile.ErrorCode;
    return result;
}

bool TTaggedHeader::WriteHeader(bool Create) { return Write(Create, nullptr); }

bool TTaggedHeader::WriteEncoded(const std::vector<std::uint8_t>& Bytes) {
    // Bytes that could not be encoded fail as the encoder fails while writing.
    return Write(false, Bytes.empty() ? nullptr : &Bytes);
}

bool TTaggedHeader::Write(bool Create, const std::vector<std::uint8_t>* Encoded) {
    const OpenResult opened = Create ? Files().Create(FileName) : Files().Open(FileName, OpenMode);
    if (!opened.Ok()) {
        // A file that cannot be created is left for the caller to report.
        if (!Create) DialogsOr(TagFile.Boxes).ErrorBox(SysErrorMessage(opened.Error));
        return false;
    }
    TFileOperation operation(*this, opened);

    if (Create) State = THeaderState::Created;
    if (!Create && State == THeaderState::ReadFromFile &&
        static_cast<std::uint16_t>(OwnFormatVersion) < static_cast<std::uint16_t>(ReadFormatVersion)) {
        if (!DialogsOr(TagFile.Boxes).ConfirmBox(NewerFormatText)) return false;
    }
    if (!TagFile.WritePreamble(Preamble)) return false;

    bool result = false;
    if (Encoded) {
        // The same preamble and fields, encoded a moment ago, go in as they
        // are (the preamble written above is among them).
        TagFile.Pending.clear();
        result = TagFile.PutBytes(0, *Encoded);
    } else {
        BuildTable();
        // Nothing reaches the file unless the whole header was encoded.
        result = WriteFields(TagFile) && TagFile.FlushWrites();
    }
    LastError = TagFile.ErrorCode;
    return result;
}

namespace {

// A header operation without a file: the table is built over the record and
// released again at the end.
class TInMemoryOperation {
public:
    explicit TInMemoryOperation(TTaggedHeader& header) : file_(header.TagFile) { file_.Attach(header.Handle); }
    ~TInMemoryOperation() { file_.Detach(); }
    TInMemoryOperation(const TInMemoryOperation&) = delete;
    TInMemoryOperation& operator=(const TInMemoryOperation&) = delete;

private:
    TTagFile& file_;
};

}  // namespace

std::int32_t TTaggedHeader::MeasureHeader() {
    const TInMemoryOperation operation(*this);
    BuildTable();
    return MeasureFields(TagFile);
}

std::vector<std::uint8_t> TTaggedHeader::Encode() {
    const TInMemoryOperation operation(*this);
    TPreamble preamble = Preamble;
    TagFile.WritePreamble(preamble);
    BuildTable();
    if (!WriteFields(TagFile)) return {};
    // Written in order from offset 0, the encoding is one run of pending bytes.
    std::vector<std::uint8_t> bytes;
    bytes.swap(TagFile.Pending);
    return bytes;
}

std::int32_t TTaggedHeader::EncodedSize() { return RangeCast<std::int32_t>(Encode().size()); }

void TTaggedHeader::BuildTable() {
    // Every open, measure and write needs the table: declaring it costs two
    // passes over the schema with a search per declaration, copying it a
    // few dozen entries.
    if (const std::vector<TFieldEntry>* fixed = FixedTable())
        qtx::LoadTable(TagFile, FieldRecord(), *fixed);
    else
        qtx::BuildTable(TagFile, FieldRecord(), [this] { DeclareFields(); });
}

std::vector<TFieldEntry> TTaggedHeader::DeclaredTable() {
    qtx::BuildTable(TagFile, FieldRecord(), [this] { DeclareFields(); });
    std::vector<TFieldEntry> entries = TableEntries(TagFile);
    TagFile.ClearTable();
    return entries;
}

void TTaggedHeader::DeclareScalar(std::uint16_t Tag, std::int16_t Size, std::size_t Offset) {
    qtx::DeclareScalar(TagFile, Tag, Size, Offset);
}

void TTaggedHeader::DeclareArray(std::uint16_t Tag, std::int16_t Parent, std::int32_t Stride, std::int16_t Count) {
    qtx::DeclareArray(TagFile, Tag, Parent, Stride, Count);
}

void TTaggedHeader::DeclareMember(std::uint16_t Tag, std::int16_t Parent, std::int16_t Size, std::size_t Offset) {
    qtx::DeclareMember(TagFile, Tag, Parent, Size, Offset);
}

}  // namespace qtx
