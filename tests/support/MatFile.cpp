/*
 * Turns the bytes of a MAT-file into a list of variables by walking the records front to back: a
 * header of five 32-bit integers, the name with its zero, then the elements. The position moves on
 * only after the bytes left have been compared with the length of the next part, so a file cut
 * anywhere inside a record throws.
 */
#include "support/MatFile.h"

namespace qtx::test {

std::string MatVariable::TextColumn(std::int32_t j) const {
    const auto rows = static_cast<std::size_t>(Rows);
    const auto at = static_cast<std::size_t>(j) * rows;
    // The cast turns a negative j into a huge offset, hence the separate test of its sign. With 3
    // rows, column 2 takes bytes 6 to 8 and needs 9 bytes of data.
    if (j < 0 || at + rows > Data.size()) throw std::out_of_range("text column past the matrix " + Name);
    return {reinterpret_cast<const char*>(Data.data() + at), rows};
}

std::size_t MatElementSize(std::int32_t type) {
    switch (type) {
        case 0: return 8;
        case 10:
        case 20: return 4;
        case 30:
        case 40: return 2;
        case 51: return 1;
        default: throw std::runtime_error("unknown MAT type " + std::to_string(type));
    }
}

std::vector<MatVariable> ParseMat(const std::vector<std::uint8_t>& bytes) {
    std::vector<MatVariable> vars;
    std::size_t pos = 0;
    auto i32 = [&](std::size_t at) {
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    while (pos < bytes.size()) {
        if (bytes.size() - pos < 20) throw std::runtime_error("truncated MAT record header");
        MatVariable v;
        v.Offset = pos;
        v.Type = i32(pos);
        v.Rows = i32(pos + 4);
        v.Columns = i32(pos + 8);
        v.Imaginary = i32(pos + 12);
        const std::int32_t nameLen = i32(pos + 16);
        pos += 20;
        // The length includes the terminating zero, so 1 means an empty name. Negative sizes must
        // be refused before the casts to an unsigned type below.
        if (nameLen < 1 || v.Rows < 0 || v.Columns < 0) throw std::runtime_error("bad MAT record header");
        if (bytes.size() - pos < static_cast<std::size_t>(nameLen)) throw std::runtime_error("truncated MAT name");
        if (bytes[pos + static_cast<std::size_t>(nameLen) - 1] != 0)
            throw std::runtime_error("MAT name not terminated");
        v.Name.assign(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(nameLen - 1));
        pos += static_cast<std::size_t>(nameLen);
        // A 3 by 2 matrix of type 30 takes 3 * 2 * 2 = 12 bytes.
        const std::size_t n =
            static_cast<std::size_t>(v.Rows) * static_cast<std::size_t>(v.Columns) * MatElementSize(v.Type);
        if (bytes.size() - pos < n) throw std::runtime_error("truncated MAT data of " + v.Name);
        v.Data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        vars.push_back(std::move(v));
    }
    return vars;
}

// The result refers into vars and lasts only as long as that vector is unchanged. Of equal names
// the first wins.
const MatVariable& FindVariable(const std::vector<MatVariable>& vars, const std::string& name) {
    for (const auto& v : vars)
        if (v.Name == name) return v;
    throw std::runtime_error("no MAT variable " + name);
}

}  // namespace qtx::test
