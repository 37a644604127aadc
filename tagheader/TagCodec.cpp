#include "tagheader/TagCodec.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Numeric.h"

namespace qtx {

namespace {

// Byte size that a declared field occupies in the record: the type's size for
// the fixed types, the declared size for raw blocks, strings and texts.
std::int64_t FieldExtent(std::uint8_t type, std::int16_t size) {
    return IsFixedType(type) ? FixedTypeSize(type) : size;
}

// The elements of an innermost array level (fixed-size values and counted
// strings) move between the record and the file a run at a time through a
// buffer of this size; larger elements go one by one.
constexpr std::int64_t RunBufferSize = 4096;

// True when each of Count elements of N bytes at Base + i x Stride lies inside
// the bound record.  The addresses run evenly from the first to the last, so
// those two decide it.  Nothing is thrown: a run that fails goes element by
// element, which throws at the element that lies outside.
bool RunInRecord(const TTagFile& f, std::int64_t base, std::int32_t count, std::int32_t stride, std::int64_t n) {
    if (count <= 0) return true;
    const auto size = static_cast<std::int64_t>(f.Record.size());
    if (n > size || base < 0 || base > size - n) return false;
    // |last| < 2^47 and base is within the record: no overflow.
    const std::int64_t last = base + static_cast<std::int64_t>(count - 1) * stride;
    return last >= 0 && last <= size - n;
}

// ---- encoding ---------------------------------------------------------------

void WriteU16(TTagFile& f, std::uint16_t v) {
    if (f.WriteEnabled) f.WriteBytes(&v, 2);
}

void WriteU8(TTagFile& f, std::uint8_t v) {
    if (f.WriteEnabled) f.WriteBytes(&v, 1);
}

// One value of a declared field at Offset: a scalar's payload without the
// length of a raw block, or one member element.  Raw blocks take ElementSize
// bytes.  The field must lie inside the record also while only counting, so
// that a faulty schema is found by measuring as well.
void WriteValue(TTagFile& f, std::uint8_t type, std::int64_t offset, std::int16_t size, std::uint16_t elementSize) {
    if (IsFixedType(type)) {
        const std::int32_t n = FixedTypeSize(type);
        const std::uint8_t* p = f.RecordBytes(offset, n);
        if (f.WriteEnabled) f.WriteBytes(p, static_cast<std::uint16_t>(n));
    } else if (type == TypeRaw) {
        const std::uint8_t* p = f.RecordBytes(offset, elementSize);
        if (f.WriteEnabled) f.WriteBytes(p, elementSize);
    } else if (type == TypeCounted) {
        const std::uint8_t* p = f.RecordBytes(offset, size);
        // The length byte may hold anything (other members overlay it); what
        // is written never reaches beyond the field's capacity, which is also
        // what measuring counted.
        const std::size_t n = std::min<std::size_t>(p[0], static_cast<std::size_t>(size - 1));
        if (!f.WriteEnabled) return;
        // A length byte within the capacity lies in front of its characters
        // as on disk: the field goes out as it is.
        if (n == p[0])
            f.WriteBytes(p, static_cast<std::uint16_t>(n + 1));
        else
            f.WriteCounted(std::string_view(reinterpret_cast<const char*>(p + 1), n));
    } else if (type == TypeText) {
        const std::uint8_t* p = f.RecordBytes(offset, size);
        const auto* chars = reinterpret_cast<const char*>(p);
        const std::size_t n = ::strnlen(chars, static_cast<std::size_t>(size - 1));
        if (f.WriteEnabled) f.WriteText(std::string_view(chars, n));
    }
}

// Count elements of N bytes from From (Step bytes apart) to To (ToStep bytes
// apart): the gather of the encoder and the scatter of the decoder.  The
// sizes of the fixed types copy as single moves instead of a library call
// each (a header has thousands of elements).
template <std::size_t N>
void CopyFixed(std::uint8_t* to, std::int64_t toStep, const std::uint8_t* from, std::int64_t step, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) std::memcpy(to + i * toStep, from + i * step, N);
}

void CopyElements(std::uint8_t* to, std::int64_t toStep, const std::uint8_t* from, std::int64_t step,
                  std::int64_t count, std::int64_t n) {
    switch (n) {
        case 1: return CopyFixed<1>(to, toStep, from, step, count);
        case 2: return CopyFixed<2>(to, toStep, from, step, count);
        case 4: return CopyFixed<4>(to, toStep, from, step, count);
        case 8: return CopyFixed<8>(to, toStep, from, step, count);
        default:
            for (std::int64_t i = 0; i < count; ++i)
                std::memcpy(to + i * toStep, from + i * step, static_cast<std::size_t>(n));
    }
}

struct TWriteLevel {
    std::uint16_t Tag = 0;
    std::int16_t Count = 0;
    std::int32_t Stride = 0;
};

class TMemberWriter {
public:
    TMemberWriter(TTagFile& f, const TFieldEntry& e, const TWriteLevel* levels)
        : f_(f), type_(TagType(e.Tag)), size_(e.Size), levels_(levels) {}

    void Level(int level, std::int64_t base) {
        const TWriteLevel& l = levels_[level];
        if (level > 1) {
            for (std::int32_t i = 0; i < l.Count; ++i) {
                Level(level - 1, Address(base, i, l.Stride));
                if (f_.ErrorCode != 0) return;
            }
            return;
        }
        // The innermost block is attempted as a whole; errors are looked at
        // after it.
        if (!WriteRun(l, base))
            for (std::int32_t i = 0; i < l.Count; ++i)
                WriteValue(f_, type_, Address(base, i, l.Stride), size_, f_.RawElementSize);
        f_.AddToCount(static_cast<std::int64_t>(l.Count) * ElementCount());
    }

private:
    // An innermost block of fixed-size elements or counted strings that lies
    // wholly inside the record, gathered and written a buffer at a time: the
    // same bytes as WriteValue element by element.  False (nothing done) for
    // any other block.
    bool WriteRun(const TWriteLevel& l, std::int64_t base) {
        const bool counted = type_ == TypeCounted;
        if (!IsFixedType(type_) && type_ != TypeRaw && !counted) return false;
        // What an element takes in the record, and at most in the file.
        const std::int64_t n = IsFixedType(type_) ? FixedTypeSize(type_) : counted ? size_ : f_.RawElementSize;
        if (n == 0 || n > RunBufferSize || !RunInRecord(f_, base, l.Count, l.Stride, n)) return false;
        if (!f_.WriteEnabled) return true;
        std::uint8_t buffer[RunBufferSize];
        // Each element takes at most n bytes: a buffer holds perRun of them.
        const std::int64_t perRun = RunBufferSize / n;
        for (std::int64_t first = 0; first < l.Count; first += perRun) {
            const std::int64_t end = first + std::min<std::int64_t>(perRun, l.Count - first);
            const std::uint8_t* record = f_.Record.data() + base;
            std::uint8_t* out = buffer;
            if (counted) {
                // The length byte limited to the capacity, then the characters.
                const auto capacity = static_cast<std::uint8_t>(std::min<std::int64_t>(n - 1, 255));
                for (std::int64_t i = first; i < end; ++i) {
                    const std::uint8_t* p = record + i * l.Stride;
                    const std::uint8_t length = std::min(p[0], capacity);
                    *out = length;
                    std::memcpy(out + 1, p + 1, length);
                    out += length + 1;
                }
            } else {
                CopyElements(out, n, record + first * l.Stride, l.Stride, end - first, n);
                out += (end - first) * n;
            }
            f_.WriteBytes(buffer, static_cast<std::uint16_t>(out - buffer));
        }
        return true;
    }

    static std::int64_t Address(std::int64_t base, std::int32_t i, std::int32_t stride) {
        return CheckedAdd(base, static_cast<std::int64_t>(i) * stride);
    }
    std::int64_t ElementCount() const {
        if (IsFixedType(type_)) return FixedTypeSize(type_);
        if (type_ == TypeRaw) return f_.RawElementSize;
        return static_cast<std::int64_t>(size_) + 1;
    }

    TTagFile& f_;
    std::uint8_t type_;
    std::int16_t size_;
    const TWriteLevel* levels_;
};

// ---- reuse of member records ------------------------------------------------

// What the writing passes of this thread keep of their last complete
// encodings, so that a member record whose declaration and record bytes are
// unchanged is written again as it was instead of element by element: a
// writer rewrites its header for every new sample count while its 256
// channel records stay as they are, and a new recording mostly starts from
// the same records as the one before.  A member record depends on nothing
// else, so any header may take one that another header wrote.
struct TEncodingReuse {
    struct TMember {
        // The declaration and its array levels: tag, size, offset, depth,
        // then tag, count and stride of each level.
        std::array<std::int64_t, 4 + 3 * MaxArrayLevels> Key{};
        std::int64_t Lo = 0, Hi = 0;   // the record bytes its elements come from
        std::size_t At = 0, Size = 0;  // the member record within Bytes
        std::int64_t Counted = 0;      // what it added to ByteCount
    };
    std::vector<TMember> Members;      // of the last complete encoding
    std::vector<std::uint8_t> Bytes;   // that encoding, as Pending held it
    std::vector<std::uint8_t> Record;  // the field record it was encoded from
    // During a writing pass: the members written so far, at their place in
    // Pending; they become Members when the pass completes.
    std::vector<TMember> Next;
    // Record bytes found equal to Record during the pass: the members of one
    // array cover almost the same bytes, which are then compared once.
    std::int64_t SameLo = 0, SameHi = 0;
    std::uint64_t LastUse = 0;
};

// True when the current record holds the kept record's bytes in [lo, hi)
// (both records of the same size, the range inside them).
bool Unchanged(TEncodingReuse& r, const TTagFile& f, std::int64_t lo, std::int64_t hi) {
    const auto same = [&](std::int64_t a, std::int64_t b) {
        return a >= b || std::memcmp(f.Record.data() + a, r.Record.data() + a, static_cast<std::size_t>(b - a)) == 0;
    };
    // Only the part outside the bytes already found equal is compared, when
    // the two ranges meet.
    if (r.SameLo < r.SameHi && lo <= r.SameHi && hi >= r.SameLo) {
        if (!same(lo, std::max(lo, std::min(hi, r.SameLo))) || !same(std::min(hi, std::max(lo, r.SameHi)), hi))
            return false;
        r.SameLo = std::min(r.SameLo, lo);
        r.SameHi = std::max(r.SameHi, hi);
        return true;
    }
    if (!same(lo, hi)) return false;
    r.SameLo = lo;
    r.SameHi = hi;
    return true;
}

// One encoding is kept per record size (a few of them: one per schema in
// use), so that headers of different formats written in turn each find theirs.
TEncodingReuse& ReuseFor(std::size_t recordSize) {
    thread_local std::array<TEncodingReuse, 4> kept;
    thread_local std::uint64_t uses = 0;
    TEncodingReuse* pick = &kept[0];
    for (TEncodingReuse& r : kept) {
        if (r.LastUse != 0 && r.Record.size() == recordSize) {
            pick = &r;
            break;
        }
        if (r.LastUse < pick->LastUse) pick = &r;
    }
    pick->LastUse = ++uses;
    return *pick;
}

// The kept encoding that the writing pass under way on this thread uses, if any.
TEncodingReuse*& ActiveReuse() {
    thread_local TEncodingReuse* active = nullptr;
    return active;
}

// The writing pass of WriteFields: members are looked up in, and collected
// for, the kept encoding of the record's size while their records go into
// Pending one after another.  Only a pass that completes replaces what was
// kept; any other end (an error, a range failure) drops it, so that what is
// kept always matches its record copy.
class TReusePass {
public:
    // A counting pass (WriteEnabled false) leaves what was kept alone.
    explicit TReusePass(TTagFile& f) : f_(f), start_(f.PendingStart) {
        if (f_.WriteEnabled) {
            r_ = &ReuseFor(f_.Record.size());
            r_->Next.clear();
            r_->SameLo = r_->SameHi = 0;
        }
        ActiveReuse() = r_ && Appending(f_) ? r_ : nullptr;
    }
    ~TReusePass() {
        ActiveReuse() = nullptr;
        if (r_ && !committed_) {
            r_->Members.clear();
            r_->Next.clear();
            r_->Bytes.clear();
            r_->Record.clear();
        }
    }
    TReusePass(const TReusePass&) = delete;
    TReusePass& operator=(const TReusePass&) = delete;

    // Called once the pass has written everything.
    void Commit() {
        if (!r_ || ActiveReuse() != r_ || f_.ErrorCode != 0 || f_.PendingStart != start_) return;
        r_->Members.swap(r_->Next);
        r_->Next.clear();
        r_->Bytes.assign(f_.Pending.begin(), f_.Pending.end());
        r_->Record.assign(f_.Record.begin(), f_.Record.end());
        committed_ = true;
    }

    // Writes go to the end of Pending, so that a record's place there is known.
    static bool Appending(const TTagFile& f) {
        return f.Position == f.PendingStart + static_cast<std::int64_t>(f.Pending.size());
    }

private:
    TTagFile& f_;
    TEncodingReuse* r_ = nullptr;
    std::int64_t start_;
    bool committed_ = false;
};

// The member record of Entry over the array levels 1..depth, written again
// from the kept encoding when it holds it with the same
// declaration and the same record bytes; otherwise written by Write and, when
// that succeeds, kept for the next encoding.
template <class W>
void WriteReusable(TTagFile& File, const TFieldEntry& Entry, const TWriteLevel* levels, int depth, W&& Write) {
    if (!ActiveReuse() || !TReusePass::Appending(File)) {
        ActiveReuse() = nullptr;
        Write();
        return;
    }
    TEncodingReuse& r = *ActiveReuse();
    TEncodingReuse::TMember m;
    m.Key[0] = Entry.Tag;
    m.Key[1] = Entry.Size;
    m.Key[2] = static_cast<std::int64_t>(Entry.Offset);
    m.Key[3] = depth;
    // The elements lie at Offset plus, per level, 0 .. (Count - 1) x Stride.
    const auto offset = static_cast<std::int64_t>(Entry.Offset);
    std::int64_t lo = offset, hi = offset + FieldExtent(TagType(Entry.Tag), Entry.Size);
    for (int level = 1; level <= depth; ++level) {
        const TWriteLevel& l = levels[level];
        const std::size_t key = 3 * static_cast<std::size_t>(level);
        m.Key[key + 1] = l.Tag;
        m.Key[key + 2] = l.Count;
        m.Key[key + 3] = l.Stride;
        const std::int64_t span = static_cast<std::int64_t>(std::max<std::int16_t>(l.Count, 1) - 1) * l.Stride;
        (span < 0 ? lo : hi) += span;
    }
    const auto recordSize = static_cast<std::int64_t>(File.Record.size());
    const bool inRecord = Entry.Offset <= File.Record.size() && lo >= 0 && lo <= hi && hi <= recordSize;
    m.Lo = lo;
    m.Hi = hi;
    m.At = File.Pending.size();
    if (inRecord && r.Record.size() == File.Record.size()) {
        // Members come in the same order every time: the one at this place
        // is tried first.
        const std::size_t hint = std::min(r.Next.size(), r.Members.size());
        for (std::size_t k = 0; k < r.Members.size(); ++k) {
            const TEncodingReuse::TMember& old = r.Members[(hint + k) % r.Members.size()];
            if (old.Key[0] != m.Key[0] || old.Key != m.Key) continue;
            if (old.Lo == lo && old.Hi == hi && old.At <= r.Bytes.size() && old.Size <= r.Bytes.size() - old.At &&
                Unchanged(r, File, lo, hi)) {
                for (std::size_t done = 0; done < old.Size;) {
                    const std::size_t n = std::min<std::size_t>(old.Size - done, 65535);
                    File.WriteBytes(r.Bytes.data() + old.At + done, static_cast<std::uint16_t>(n));
                    done += n;
                }
                File.AddToCount(old.Counted);
                m.Size = old.Size;
                m.Counted = old.Counted;
                r.Next.push_back(m);
                return;
            }
            break;
        }
    }
    const std::int32_t before = File.ByteCount;
    Write();
    if (inRecord && File.ErrorCode == 0 && TReusePass::Appending(File) && File.Pending.size() >= m.At) {
        m.Size = File.Pending.size() - m.At;
        m.Counted = static_cast<std::int64_t>(File.ByteCount) - before;
        r.Next.push_back(m);
    }
}

// ---- decoding ---------------------------------------------------------------

// A counted string into dest (null: read and dropped), cut to the field's
// capacity; nothing is stored when the file does not hold it completely.
void ReadCountedValue(TTagFile& f, std::uint8_t* dest, std::int16_t size) {
    std::uint8_t n = 0;
    const std::uint8_t* chars = nullptr;
    char copied[255];
    // Names and units of every channel are read at every open: from the
    // image in place when it holds the whole string, as two reads otherwise.
    if (const std::uint8_t* count = f.Peek(1); count && (chars = f.Peek(1 + std::size_t{*count}))) {
        n = *count;
        ++chars;
        f.Skip(1 + std::size_t{n});
    } else {
        if (!f.ReadBytes(&n, 1) || (n > 0 && !f.ReadBytes(copied, n))) return;
        chars = reinterpret_cast<const std::uint8_t*>(copied);
    }
    if (!dest) return;
    const std::size_t kept = std::min<std::size_t>(n, static_cast<std::size_t>(size - 1));
    dest[0] = static_cast<std::uint8_t>(kept);
    if (kept > 0) std::memcpy(dest + 1, chars, kept);
}

void StoreText(std::uint8_t* dest, std::int16_t size, const std::optional<std::string>& s) {
    const std::size_t n = s ? std::min<std::size_t>(s->size(), static_cast<std::size_t>(size - 1)) : 0;
    if (n > 0) std::memcpy(dest, s->data(), n);
    dest[n] = 0;
}

// Reads one value of a string or fixed type; dest is null when the value is
// read and dropped.  Raw blocks are handled by the callers, which know their
// length.
void ReadValue(TTagFile& f, std::uint8_t type, std::uint8_t* dest, std::int16_t size) {
    if (IsFixedType(type)) {
        const auto n = static_cast<std::uint16_t>(FixedTypeSize(type));
        std::uint8_t buffer[10];
        if (f.ReadBytes(buffer, n) && dest) std::memcpy(dest, buffer, n);
    } else if (type == TypeCounted) {
        ReadCountedValue(f, dest, size);
    } else if (type == TypeText) {
        const auto s = f.ReadText();
        if (f.ErrorCode == 0 && dest) StoreText(dest, size, s);
    } else {
        f.ErrorCode = -1;
    }
}

struct TReadLevel {
    bool Declared = false;  // the file's array tag is declared as an array here
    std::int16_t DeclaredCount = 0;
    std::int32_t Stride = 0;
    std::int16_t Count = 0;  // as stored in the file; above 32767 reads as negative
};

class TMemberReader {
public:
    TMemberReader(TTagFile& f, const TFieldEntry& e, const TReadLevel* levels, std::uint16_t elementSize)
        : f_(f), type_(TagType(e.Tag)), size_(e.Size), levels_(levels), raw_(type_ == TypeRaw ? elementSize : 0) {}

    // Stops at the first failed transfer: the file has ended or cannot be
    // read, and the counts of a damaged record could otherwise keep the
    // reader busy (and showing boxes) for up to 32767^5 elements.
    void Level(int level, std::int64_t base, bool store) {
        const TReadLevel& l = levels_[level];
        store = store && l.Declared;
        if (level == 1 && ReadRun(l, base, store)) return;
        for (std::int32_t i = 0; i < l.Count; ++i) {
            const bool here = store && i < l.DeclaredCount;
            const std::int64_t address = here ? CheckedAdd(base, static_cast<std::int64_t>(i) * l.Stride) : 0;
            if (level > 1)
                Level(level - 1, address, here);
            else
                Element(address, here);
            if (f_.ErrorCode != 0) return;
        }
    }

private:
    // An innermost block of fixed-size elements whose stored part lies wholly
    // inside the record, read a buffer at a time: the same stores, position
    // and error as Element one by one, which stops at the first element the
    // file does not hold completely.  False (nothing read) for any other block.
    bool ReadRun(const TReadLevel& l, std::int64_t base, bool store) {
        if (type_ == TypeCounted) return ReadCountedRun(l, base, store);
        if (!IsFixedType(type_) && type_ != TypeRaw) return false;
        const std::int64_t n = IsFixedType(type_) ? FixedTypeSize(type_) : static_cast<std::int64_t>(raw_.size());
        const std::int64_t extent = FieldExtent(type_, size_);
        const std::int64_t kept = IsFixedType(type_) ? n : std::min<std::int64_t>(n, size_);
        const std::int32_t stored = StoredCount(l, store);
        if (n == 0 || n > RunBufferSize || !RunInRecord(f_, base, stored, l.Stride, extent)) return false;
        std::uint8_t buffer[RunBufferSize];
        const std::int64_t perRun = RunBufferSize / n;
        for (std::int64_t first = 0; first < l.Count; first += perRun) {
            const std::int64_t k = std::min<std::int64_t>(perRun, l.Count - first);
            const std::int64_t before = f_.Position;
            const bool ok = f_.ReadBytes(buffer, static_cast<std::uint16_t>(k * n));
            // A short read still moved the position past what arrived.
            const std::int64_t whole = ok ? k : (f_.Position - before) / n;
            const std::int64_t copies = kept > 0 ? std::min<std::int64_t>(whole, stored - first) : 0;
            if (copies > 0) CopyElements(f_.Record.data() + base + first * l.Stride, l.Stride, buffer, n, copies, kept);
            if (!ok) return true;
        }
        return true;
    }

    // The elements of an innermost block that go into the record: the first
    // ones, as far as the array is declared.
    static std::int32_t StoredCount(const TReadLevel& l, bool store) {
        return store ? std::clamp<std::int32_t>(l.DeclaredCount, 0, l.Count) : 0;
    }

    // The same for counted strings, whose lengths are only known as they are read.
    bool ReadCountedRun(const TReadLevel& l, std::int64_t base, bool store) {
        const std::int32_t stored = StoredCount(l, store);
        if (!RunInRecord(f_, base, stored, l.Stride, size_)) return false;
        for (std::int64_t i = 0; i < l.Count && f_.ErrorCode == 0; ++i)
            ReadCountedValue(f_, i < stored ? f_.Record.data() + base + i * l.Stride : nullptr, size_);
        return true;
    }

    void Element(std::int64_t address, bool store) {
        std::uint8_t* dest = store ? f_.RecordBytes(address, FieldExtent(type_, size_)) : nullptr;
        if (type_ == TypeRaw) {
            const std::size_t stored = std::min<std::size_t>(raw_.size(), static_cast<std::size_t>(size_));
            if (f_.ReadBytes(raw_.data(), static_cast<std::uint16_t>(raw_.size())) && dest && stored > 0)
                std::memcpy(dest, raw_.data(), stored);
        } else {
            ReadValue(f_, type_, dest, size_);
        }
    }

    TTagFile& f_;
    std::uint8_t type_;
    std::int16_t size_;
    const TReadLevel* levels_;
    std::vector<std::uint8_t> raw_;
};

}  // namespace

// ---- records ------------------------------------------------------------------

void WriteScalar(TTagFile& File, const TFieldEntry& Entry) {
    const std::uint8_t type = TagType(Entry.Tag);
    if (!IsFieldType(type)) {
        File.ErrorCode = -1;
        return;
    }
    WriteU16(File, Entry.Tag);
    File.AddToCount(2);
    if (IsFixedType(type)) {
        WriteValue(File, type, static_cast<std::int64_t>(Entry.Offset), Entry.Size, 0);
        File.AddToCount(FixedTypeSize(type));
    } else if (type == TypeRaw) {
        const auto n = static_cast<std::uint16_t>(Entry.Size);
        File.RecordBytes(static_cast<std::int64_t>(Entry.Offset), n);
        WriteU16(File, n);
        WriteValue(File, type, static_cast<std::int64_t>(Entry.Offset), Entry.Size, n);
        File.AddToCount(static_cast<std::int64_t>(n) + 2);
    } else if (type == TypeCounted) {
        WriteValue(File, type, static_cast<std::int64_t>(Entry.Offset), Entry.Size, 0);
        File.AddToCount(static_cast<std::int64_t>(Entry.Size) + 1);
    } else {
        WriteValue(File, type, static_cast<std::int64_t>(Entry.Offset), Entry.Size, 0);
        File.AddToCount(static_cast<std::int64_t>(Entry.Size) + 2);
    }
}

void WriteMember(TTagFile& File, const TFieldEntry& Entry) {
    // The array chain, innermost first; a member of an undeclared array is
    // not written at all.
    TWriteLevel levels[MaxArrayLevels + 1];
    int depth = 0;
    for (std::int16_t parent = Entry.Parent; parent != -1;) {
        const std::int16_t index = File.FindTag(static_cast<std::uint16_t>(parent));
        if (index < 0) return;
        const TFieldEntry& array = File.Table[static_cast<std::size_t>(index)];
        if (array.Kind() != TFieldKind::Array) return;
        if (depth == MaxArrayLevels) throw ERangeError("More than 5 array levels");
        ++depth;
        levels[depth] = {array.Tag, array.Count, array.Stride};
        parent = array.Parent;
    }
    if (depth == 0) return;
    const std::uint8_t type = TagType(Entry.Tag);
    if (!IsFieldType(type)) {
        File.ErrorCode = -1;
        return;
    }
    for (int level = 1; level <= depth; ++level)
        if (levels[level].Count < 0) throw ERangeError("Array count beyond 32767");

    if (type == TypeRaw) File.RawElementSize = static_cast<std::uint16_t>(Entry.Size);
    WriteReusable(File, Entry, levels, depth, [&] {
        WriteU16(File, Entry.Tag);
        WriteU8(File, static_cast<std::uint8_t>(depth));
        for (int level = depth; level >= 1; --level) {
            WriteU16(File, levels[level].Tag);
            WriteU16(File, static_cast<std::uint16_t>(levels[level].Count));
        }
        File.AddToCount(3 + 4 * depth);
        if (type == TypeRaw) {
            WriteU16(File, File.RawElementSize);
            File.AddToCount(2);
        }
        TMemberWriter(File, Entry, levels).Level(depth, static_cast<std::int64_t>(Entry.Offset));
    });
}

void ReadScalar(TTagFile& File, const TFieldEntry& Entry) {
    const std::uint8_t type = TagType(Entry.Tag);
    const auto offset = static_cast<std::int64_t>(Entry.Offset);
    if (type == TypeRaw) {
        std::uint8_t* dest = File.RecordBytes(offset, Entry.Size);
        std::uint16_t n = 0;
        if (!File.ReadBytes(&n, 2)) return;
        std::vector<std::uint8_t> buffer(n);
        if (n > 0 && !File.ReadBytes(buffer.data(), n)) return;
        const std::size_t stored = std::min<std::size_t>(n, static_cast<std::size_t>(Entry.Size));
        if (stored > 0) std::memcpy(dest, buffer.data(), stored);
    } else if (IsFieldType(type)) {
        ReadValue(File, type, File.RecordBytes(offset, FieldExtent(type, Entry.Size)), Entry.Size);
    } else {
        File.ErrorCode = -1;
    }
}

void ReadMember(TTagFile& File, const TFieldEntry& Entry) {
    std::uint8_t depth = 0;
    if (!File.ReadBytes(&depth, 1)) return;
    if (depth < 1 || depth > MaxArrayLevels) throw ERangeError("Array levels outside 1..5");

    // Every dimension is read before the first element, as the writer put
    // them all in front of the elements (also when a count is 0).
    TReadLevel levels[MaxArrayLevels + 1];
    for (int level = depth; level >= 1; --level) {
        std::uint16_t tag = 0;
        std::int16_t count = 0;
        if (!File.ReadBytes(&tag, 2) || !File.ReadBytes(&count, 2)) return;
        TReadLevel& l = levels[level];
        l.Count = count;
        const std::int16_t index = File.FindTag(tag);
        if (index >= 0 && File.Table[static_cast<std::size_t>(index)].Kind() == TFieldKind::Array) {
            const TFieldEntry& array = File.Table[static_cast<std::size_t>(index)];
            l.Declared = true;
            l.DeclaredCount = array.Count;
            l.Stride = array.Stride;
        }
    }
    const std::uint8_t type = TagType(Entry.Tag);
    std::uint16_t elementSize = 0;
    if (type == TypeRaw) {
        if (!File.ReadBytes(&elementSize, 2)) return;
        File.RawElementSize = elementSize;
    }
    for (int level = 1; level <= depth; ++level)
        if (levels[level].Count <= 0) return;  // no elements
    if (!IsFieldType(type)) {
        File.ErrorCode = -1;
        return;
    }
    // Raw elements of 0 bytes carry nothing to read or store.
    if (type == TypeRaw && elementSize == 0) return;
    TMemberReader(File, Entry, levels, elementSize).Level(depth, static_cast<std::int64_t>(Entry.Offset), true);
}

void SkipScalar(TTagFile& File, std::uint16_t Tag) {
    const std::uint8_t type = TagType(Tag);
    if (IsFixedType(type)) {
        File.SkipBytes(FixedTypeSize(type));
    } else if (type == TypeRaw || type == TypeText) {
        std::uint16_t n = 0;
        if (File.ReadBytes(&n, 2)) File.SkipBytes(n);
    } else if (type == TypeCounted) {
        std::uint8_t n = 0;
        if (File.ReadBytes(&n, 1)) File.SkipBytes(n);
    } else if (type == TypeBlock) {
        std::uint32_t n = 0;
        if (File.ReadBytes(&n, 4)) File.SkipBytes(n);
    } else {
        File.ErrorCode = -1;
    }
}

void SkipMember(TTagFile& File, std::uint16_t Tag) {
    std::uint8_t depth = 0;
    if (!File.ReadBytes(&depth, 1)) return;
    std::int64_t product = 1;
    for (int level = 0; level < depth; ++level) {
        std::uint16_t tag = 0;
        if (!File.ReadBytes(&tag, 2)) return;
        if (!IsArrayTag(tag)) {
            File.ErrorCode = -1;
            return;
        }
        std::uint16_t count = 0;
        if (!File.ReadBytes(&count, 2)) return;
        product *= count;
        if (product > 65535) throw ERangeError("More than 65535 elements in a member record");
    }
    const std::uint8_t type = TagType(Tag);
    if (IsFixedType(type)) {
        File.SkipBytes(product * FixedTypeSize(type));
    } else if (type == TypeRaw) {
        std::uint16_t elementSize = 0;
        if (File.ReadBytes(&elementSize, 2)) File.SkipBytes(product * elementSize);
    } else if (type == TypeCounted) {
        for (std::int64_t i = 0; i < product; ++i) {
            std::uint8_t n = 0;
            if (!File.ReadBytes(&n, 1)) return;
            File.SkipBytes(n);
        }
    } else if (type == TypeText) {
        for (std::int64_t i = 0; i < product; ++i) {
            std::uint16_t n = 0;
            if (!File.ReadBytes(&n, 2)) return;
            File.SkipBytes(n);
        }
    } else {
        File.ErrorCode = -1;
    }
}

// ---- whole header ---------------------------------------------------------------

bool WriteFields(TTagFile& File) {
    File.ByteCount = PreambleSize;
    TReusePass reuse(File);
    const std::int16_t count = File.Table ? File.Count : std::int16_t{0};
    for (std::int16_t i = 0; i < count; ++i) {
        const TFieldEntry entry = File.Table[static_cast<std::size_t>(i)];
        switch (entry.Kind()) {
            case TFieldKind::Array: continue;
            case TFieldKind::Member: WriteMember(File, entry); break;
            case TFieldKind::Scalar: WriteScalar(File, entry); break;
        }
        if (File.ErrorCode != 0) return false;
    }
    WriteU16(File, TerminatorTag);
    File.AddToCount(2);
    if (File.ErrorCode != 0) return false;
    reuse.Commit();
    return true;
}

std::int32_t MeasureFields(TTagFile& File) {
    struct Restore {
        TTagFile& f;
        ~Restore() { f.WriteEnabled = true; }
    } restore{File};
    File.WriteEnabled = false;
    return WriteFields(File) ? File.ByteCount : 0;
}

bool ReadFields(TTagFile& File) {
    const std::int64_t size = File.FileSize();
    while (File.ErrorCode == 0 && File.FilePosition() < size) {
        std::uint16_t tag = 0;
        if (!File.ReadBytes(&tag, 2)) return false;
        if (tag == TerminatorTag) break;
        const std::int16_t index = File.FindTag(tag);
        const TFieldEntry* known = index >= 0 ? &File.Table[static_cast<std::size_t>(index)] : nullptr;
        if (IsMemberTag(tag)) {
            if (known && known->Kind() == TFieldKind::Member)
                ReadMember(File, TFieldEntry(*known));
            else
                SkipMember(File, tag);
        } else {
            // Array tags have no records of their own; one found here is
            // passed over like an unknown scalar.
            if (known && known->Kind() == TFieldKind::Scalar)
                ReadScalar(File, TFieldEntry(*known));
            else
                SkipScalar(File, tag);
        }
        if (File.ErrorCode != 0) return false;
    }
    return File.ErrorCode == 0;
}

}  // namespace qtx
