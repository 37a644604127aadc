// Tags, the field table and the declarations through which a header schema
// binds its tags to places in its packed field record.
//
// A tag is 16 bits: the type in bits 15..12, the member flag (0x0800: one
// member of an array of records), the array flag (0x0400: an array dimension)
// and a 10-bit id.  The whole value names a field: the same id with another
// type or other flags is another field.
//
// The table is rebuilt for every header operation by running the schema's
// declarations twice: the first pass only counts them, the second fills a table
// of exactly that size.  A schema that breaks the rules of its own tags is a
// defect of the program, not of a file, and ends the program at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace qtx {

class TTagFile;

inline constexpr std::uint16_t TagMemberFlag = 0x0800;
inline constexpr std::uint16_t TagArrayFlag = 0x0400;
inline constexpr std::uint16_t TagIdMask = 0x03FF;
inline constexpr std::uint16_t TerminatorTag = 0x0FFF;

// Field types (the tag's top nibble).
enum : std::uint8_t {
    TypeRaw = 0,  // raw bytes: a uint16 length, or a fixed element size in a member record
    TypeByte = 1,
    TypeInt16 = 2,
    TypeFour = 3,  // 4 bytes (IEEE single in the schemas)
    TypeSix = 4,
    TypeEight = 5,  // 8 bytes (int64 or IEEE double in the schemas)
    TypeTen = 6,
    TypeCounted = 8,  // counted string: a length byte and the characters
    TypeText = 10,    // text: a uint16 length and the characters
    TypeBlock = 11,   // nested block with a uint32 length; only ever skipped
};

// The table holds at most this many entries (indices 0..1024).
inline constexpr std::int16_t MaxFieldEntries = 1025;
// A member lies in at most this many nested arrays.
inline constexpr int MaxArrayLevels = 5;

constexpr std::uint8_t TagType(std::uint16_t tag) { return static_cast<std::uint8_t>(tag >> 12); }
constexpr bool IsMemberTag(std::uint16_t tag) { return (tag & TagMemberFlag) != 0; }
constexpr bool IsArrayTag(std::uint16_t tag) { return (tag & TagArrayFlag) != 0; }

// Payload size of the fixed-size types 1..6, 0 for every other type.
constexpr std::int32_t FixedTypeSize(std::uint8_t type) {
    constexpr std::int32_t sizes[7] = {0, 1, 2, 4, 6, 8, 10};
    return type >= 1 && type <= 6 ? sizes[type] : 0;
}
constexpr bool IsFixedType(std::uint8_t type) { return type >= 1 && type <= 6; }
// The types that a declared field may have and that the encoder can write.
constexpr bool IsFieldType(std::uint8_t type) { return type <= 6 || type == TypeCounted || type == TypeText; }

enum class TFieldKind : std::uint8_t { Scalar, Array, Member };

// One declared tag.  Offsets are byte offsets into the bound field record.
struct TFieldEntry {
    std::uint16_t Tag = 0;
    std::int16_t Parent = -1;  // array: enclosing array tag or -1; member: its array's tag
    std::int32_t Stride = 0;   // array: bytes between consecutive elements
    std::int16_t Count = 0;    // array: declared number of elements
    std::int16_t Size = 0;     // scalar, member: 0 for fixed types, else the field's byte size
    std::size_t Offset = 0;    // scalar: the field; member: the field in element 0

    TFieldKind Kind() const {
        return IsArrayTag(Tag) ? TFieldKind::Array : IsMemberTag(Tag) ? TFieldKind::Member : TFieldKind::Scalar;
    }
};

// The declarations.  During the counting pass (no table) they only count and
// give false; during the filling pass they store the entry and give true.  A
// tag declared twice keeps its first position and takes the later values.
bool DeclareScalar(TTagFile& File, std::uint16_t Tag, std::int16_t Size, std::size_t Offset);
bool DeclareArray(TTagFile& File, std::uint16_t Tag, std::int16_t Parent, std::int32_t Stride, std::int16_t Count);
bool DeclareMember(TTagFile& File, std::uint16_t Tag, std::int16_t Parent, std::int16_t Size, std::size_t Offset);

// Binds Record and builds the table: clears it, counts the declarations of
// DeclareFields, allocates that many entries and runs DeclareFields again.
void BuildTable(TTagFile& File, std::span<std::uint8_t> Record, const std::function<void()>& DeclareFields);
// Binds Record and fills the table with Entries, as BuildTable would fill it
// from declarations that produced them.
void LoadTable(TTagFile& File, std::span<std::uint8_t> Record, std::span<const TFieldEntry> Entries);
// The entries of the table that File holds now.
std::vector<TFieldEntry> TableEntries(const TTagFile& File);

}  // namespace qtx
