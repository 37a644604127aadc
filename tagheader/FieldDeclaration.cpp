#include "tagheader/FieldDeclaration.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/Numeric.h"
#include "tagheader/TagFile.h"

namespace qtx {

namespace {

// A schema that contradicts its own tags cannot be trusted with any file:
// stop before it writes or reads anything.
[[noreturn]] void SchemaDefect(const char* what, std::uint16_t tag) {
    // The program ends here whether or not the message got out.
    (void)std::fprintf(stderr, "Tagged header schema defect: %s (tag 0x%04X)\n", what, static_cast<unsigned>(tag));
    (void)std::fflush(stderr);
    std::abort();
}

void CheckFieldTag(std::uint16_t tag, std::int16_t size) {
    const std::uint8_t type = TagType(tag);
    if (type == TypeBlock) SchemaDefect("a nested block cannot be declared", tag);
    if (size < 0) SchemaDefect("negative field size", tag);
    // Strings and texts keep a length byte or a terminating zero inside the field.
    if ((type == TypeCounted || type == TypeText) && size < 1) SchemaDefect("string field without room", tag);
}

// The counting pass: no table yet, only the number of declarations matters.
bool Counting(TTagFile& f) {
    if (f.Table) return false;
    f.Count = CheckedAdd<std::int16_t>(f.Count, 1);
    return true;
}

// The entry for Tag: the existing one (it keeps its position) or a new one at
// the end of the table.
TFieldEntry& EntryFor(TTagFile& f, std::uint16_t tag) {
    const std::int16_t index = f.FindTag(tag);
    if (f.Found && index >= 0) return f.Table[static_cast<std::size_t>(index)];
    if (f.Count >= f.Capacity) SchemaDefect("more declarations than counted", tag);
    if (f.Count >= MaxFieldEntries) throw ERangeError("Too many header fields");
    TFieldEntry& e = f.Table[static_cast<std::size_t>(f.Count)];
    f.Count = static_cast<std::int16_t>(f.Count + 1);
    return e;
}

}  // namespace

bool DeclareScalar(TTagFile& File, std::uint16_t Tag, std::int16_t Size, std::size_t Offset) {
    if (Counting(File)) return false;
    if (IsMemberTag(Tag) || IsArrayTag(Tag)) SchemaDefect("a scalar tag carries the member or array flag", Tag);
    CheckFieldTag(Tag, Size);
    TFieldEntry& e = EntryFor(File, Tag);
    e = TFieldEntry{};
    e.Tag = Tag;
    e.Size = Size;
    e.Offset = Offset;
    return true;
}

bool DeclareArray(TTagFile& File, std::uint16_t Tag, std::int16_t Parent, std::int32_t Stride, std::int16_t Count) {
    if (Counting(File)) return false;
    if (!IsArrayTag(Tag) || IsMemberTag(Tag)) SchemaDefect("an array tag needs the array flag alone", Tag);
    if (TagType(Tag) == TypeBlock) SchemaDefect("a nested block cannot be declared", Tag);
    TFieldEntry& e = EntryFor(File, Tag);
    e = TFieldEntry{};
    e.Tag = Tag;
    e.Parent = Parent;
    e.Stride = Stride;
    e.Count = Count;
    return true;
}

bool DeclareMember(TTagFile& File, std::uint16_t Tag, std::int16_t Parent, std::int16_t Size, std::size_t Offset) {
    if (Counting(File)) return false;
    if (!IsMemberTag(Tag) || IsArrayTag(Tag)) SchemaDefect("a member tag needs the member flag alone", Tag);
    if (Parent == -1) SchemaDefect("a member belongs to no array", Tag);
    CheckFieldTag(Tag, Size);
    TFieldEntry& e = EntryFor(File, Tag);
    e = TFieldEntry{};
    e.Tag = Tag;
    e.Parent = Parent;
    e.Size = Size;
    e.Offset = Offset;
    return true;
}

void BuildTable(TTagFile& File, std::span<std::uint8_t> Record, const std::function<void()>& DeclareFields) {
    File.ClearTable();
    File.Record = Record;
    DeclareFields();
    File.AllocateTable(File.Count);
    DeclareFields();
}

void LoadTable(TTagFile& File, std::span<std::uint8_t> Record, std::span<const TFieldEntry> Entries) {
    File.ClearTable();
    File.Record = Record;
    File.AllocateTable(RangeCast<std::int16_t>(Entries.size()));
    std::copy(Entries.begin(), Entries.end(), File.Table.get());
    File.Count = File.Capacity;
}

std::vector<TFieldEntry> TableEntries(const TTagFile& File) {
    if (!File.Table) return {};
    return {File.Table.get(), File.Table.get() + File.Count};
}

}  // namespace qtx
