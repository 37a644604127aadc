// The header object of one recording: the container part (file name, open
// mode, preamble, identification numbers) and a format's packed field record.
//
// A format derives from TTaggedHeader, keeps its fields in one packed record
// (FieldRecord) and supplies three schema routines: SetDefaults, Identify and
// DeclareFields.  The declarations bind each tag to an offset inside that
// record; the encoder and decoder move file bytes straight between the file
// and those places, and never outside the record.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "tagheader/Preamble.h"
#include "tagheader/TagFile.h"

namespace qtx {

// Where the values of a header object come from, which decides whether it may
// be written into an existing file: a header that neither came from that file
// nor made it would replace the file's header with defaults.
enum class THeaderState {
    NotRead,       // defaults (and whatever was set), not from the file
    ReadFromFile,  // the preamble of the file was read (whatever its numbers)
    Created,       // this object created the file
};

class TTaggedHeader {
public:
    virtual ~TTaggedHeader() = default;
    TTaggedHeader(const TTaggedHeader&) = delete;
    TTaggedHeader& operator=(const TTaggedHeader&) = delete;

    // Creates a header object of format H with its defaults and identification.
    // Mode -1 means read-write, or read-only for a file with the read-only
    // attribute; any other Mode is taken as the open mode.  Boxes: where its
    // boxes go (none: the process default).  Files: where FileName is opened
    // (it must outlive the object).  No file is touched.
    template <class H>
    static std::unique_ptr<H> Init(std::int16_t Mode, const std::string& FileName, platform::IDialogs* Boxes = nullptr,
                                   platform::IFileBackend& Files = platform::SystemFiles()) {
        // Default-initialised: a format may leave its record to SetDefaults.
        std::unique_ptr<H> h(new H);
        h->TagFile.Boxes = Boxes;
        h->TagFile.Files = &Files;
        h->InitContainer(Mode, FileName);
        return h;
    }

    void SetIdentification(const std::string& Text, std::int16_t ContainerVersion, std::int16_t FormatCode,
                           std::int16_t FormatVersion, std::int16_t Reserved, const std::string& Title);

    // Reads the preamble and the field records of FileName into this object.
    bool ReadHeader();
    // Writes the preamble and every declared field, encoded in memory first
    // and put into the file with one write call; Create makes a new file.
    bool WriteHeader(bool Create);
    // The header as WriteHeader would put it into the file now, encoded in
    // memory; empty when it cannot be encoded (no file is touched).
    std::vector<std::uint8_t> Encode();
    // WriteHeader(false) for a caller that has just encoded the header (and
    // changed nothing since): the bytes of Encode go in as they are, so a
    // header that is checked before it is written is encoded once.
    bool WriteEncoded(const std::vector<std::uint8_t>& Bytes);
    // The largest size the encoded header can take (no file is touched).
    std::int32_t MeasureHeader();
    // The exact size of the header as it would be written now, 0 when it
    // cannot be encoded (no file is touched).
    std::int32_t EncodedSize();

    // Where the header's file is opened.
    platform::IFileBackend& Files() const noexcept { return *TagFile.Files; }

    // ---- container fields ----
    platform::FileHandle Handle = platform::InvalidHandle;
    std::int16_t OpenMode = 0;
    TPreamble Preamble{};
    std::string FileName;
    TTagFile TagFile;
    std::int16_t LastError = 0;
    std::int16_t OwnContainerVersion = 0, OwnFormatCode = 0, OwnFormatVersion = 0;
    std::int16_t ReadContainerVersion = -1, ReadFormatCode = 0, ReadFormatVersion = 0;
    THeaderState State = THeaderState::NotRead;

    // ---- schema routines ----
    virtual void SetDefaults(bool Reading) = 0;
    virtual void Identify() = 0;
    virtual void DeclareFields() = 0;
    // The packed record that the declarations bind into.
    virtual std::span<std::uint8_t> FieldRecord() = 0;

protected:
    TTaggedHeader() = default;

    // Declarations for DeclareFields; offsets are byte offsets into FieldRecord().
    void DeclareScalar(std::uint16_t Tag, std::int16_t Size, std::size_t Offset);
    void DeclareArray(std::uint16_t Tag, std::int16_t Parent, std::int32_t Stride, std::int16_t Count);
    void DeclareMember(std::uint16_t Tag, std::int16_t Parent, std::int16_t Size, std::size_t Offset);

    // The table of a schema whose declarations never change, built once and
    // shared by all its objects (see TFormatHeader); null, the default, has
    // the table declared again for every operation.
    virtual const std::vector<TFieldEntry>* FixedTable() { return nullptr; }
    // The table as DeclareFields declares it, for FixedTable.
    std::vector<TFieldEntry> DeclaredTable();

private:
    void InitContainer(std::int16_t Mode, const std::string& FileName);
    void BuildTable();
    // WriteHeader, with the fields taken from Encoded where it is given.
    bool Write(bool Create, const std::vector<std::uint8_t>* Encoded);
};

}  // namespace qtx
