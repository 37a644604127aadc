/*
 * Fills the QTD header's defaults and identification and declares its fields by number and record
 * offset.
 */
#include "formats/QTDHeader.h"

namespace qtx {

void TQTDHeader::SetDefaults(bool Reading) {
    // A header about to be read gets no defaults here.
    if (Reading) return;
    SetSharedDefaults();
}

void TQTDHeader::Identify() { SetIdentification("Qorv time domain", 4096, 1, 256, 0, ""); }

void TQTDHeader::DeclareFields() {
    DeclareLayoutFields();
    DeclareScalar(0x20C8, 0, offsetof(TQTDFields, ChannelCount));
    DeclareChannelFields({0x38CF, 0x38D1, 0x38D2, 0x28D3});
    DeclareAcquisitionFields(0x30FA);
}

}  // namespace qtx
