#include "formats/QTXHeader.h"

namespace qtx {

void TQTXHeader::SetDefaults(bool Reading) {
    if (Reading) return;
    SetSharedDefaults();
    Fields.SampleFormat = 0;
    Fields.SampleScale = 1;
    // AuxFlag keeps its zero fill.
}

void TQTXHeader::Identify() { SetIdentification("Qorv time domain", 4096, 7, 256, 0, ""); }

void TQTXHeader::DeclareFields() {
    DeclareLayoutFields();
    DeclareScalar(0x2069, 0, offsetof(TQTXFields, SampleFormat));
    DeclareScalar(0x206A, 0, offsetof(TQTXFields, SampleScale));
    DeclareScalar(0x20C8, 0, offsetof(TQTXFields, ChannelCount));
    // Word is declared with 8-byte elements: existing files carry the next
    // record's first 6 bytes (or SampleRate's, after record 255) in it.
    DeclareChannelFields({0x58CF, 0x58D1, 0x58D2, 0x58D3});
    DeclareAcquisitionFields(0x50FA);
    DeclareScalar(0x13E6, 0, offsetof(TQTXFields, AuxFlag));
}

}  // namespace qtx
