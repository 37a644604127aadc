// The encoder and decoder of the tagged field records that follow the
// preamble, driven by the field table of a TTagFile.
//
// Records (all little-endian, unaligned):
//   scalar:  tag, payload of its type
//   member:  tag, D (1..5), D x (array tag, uint16 count) outermost first,
//            for raw blocks a uint16 element size, then the elements in
//            row-major order
//   end:     the tag 0x0FFF
//
// A reader copies what it knows, skips what it does not and keeps its values
// for what is missing.  I/O failures show the box of TTagFile and set
// ErrorCode; format errors (an invalid type, a dimension tag without the
// array flag) set ErrorCode without a box; range failures (ERangeError) are
// thrown: more than 5 array levels, a count above 32767 on writing, D outside
// 1..5 for a known member, more than 65535 elements in a skipped member, and
// any element that would lie outside the field record.
#pragma once

#include <cstdint>

#include "tagheader/FieldDeclaration.h"
#include "tagheader/TagFile.h"

namespace qtx {

// Writes (or, with WriteEnabled false, only counts) every declared field and
// the terminator; true if ErrorCode stayed 0.  ByteCount starts at 136.
bool WriteFields(TTagFile& File);
// The largest size the encoded header can take with the declared capacities
// and counts, 0 if the count fails.  Touches no file.
std::int32_t MeasureFields(TTagFile& File);
// Reads field records from the current position up to the terminator or the
// end of the file; true if ErrorCode stayed 0.
bool ReadFields(TTagFile& File);

// One record each; Entry is a scalar or member entry of File's table.
void WriteScalar(TTagFile& File, const TFieldEntry& Entry);
void WriteMember(TTagFile& File, const TFieldEntry& Entry);
// The tag has been read; these read the rest of its record.
void ReadScalar(TTagFile& File, const TFieldEntry& Entry);
void ReadMember(TTagFile& File, const TFieldEntry& Entry);
void SkipScalar(TTagFile& File, std::uint16_t Tag);
void SkipMember(TTagFile& File, std::uint16_t Tag);

}  // namespace qtx
