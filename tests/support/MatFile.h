// The one reader of MATLAB Level 4 MAT-files in the tests, for checking what
// the export wrote.  Strict: every declared size must match what follows.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace qtx::test {

struct MatVariable {
    std::string Name;
    std::int32_t Type = 0, Rows = 0, Columns = 0, Imaginary = 0;
    std::size_t Offset = 0;          // of the record in the file
    std::vector<std::uint8_t> Data;  // the elements, as stored

    // Column j of a text matrix, as raw bytes (zero padding kept).
    std::string TextColumn(std::int32_t j) const;

    // Element i in storage order (column-major); throws past the end.
    template <class T>
    T Element(std::size_t i) const {
        T v{};
        if ((i + 1) * sizeof(T) > Data.size()) throw std::out_of_range("element past the matrix " + Name);
        std::memcpy(&v, Data.data() + i * sizeof(T), sizeof(T));
        return v;
    }
    // Every element, in storage order.
    template <class T>
    std::vector<T> Elements() const {
        std::vector<T> out(Data.size() / sizeof(T));
        std::memcpy(out.data(), Data.data(), out.size() * sizeof(T));
        return out;
    }
};

// Bytes per element of a MAT type code (0 double, 10 single, 20 int32,
// 30 int16, 40 uint16, 51 text); throws on any other code.
std::size_t MatElementSize(std::int32_t type);

// Parses every record; throws std::runtime_error unless the records fill the
// bytes exactly, with names zero-terminated.
std::vector<MatVariable> ParseMat(const std::vector<std::uint8_t>& bytes);

// The variable called name; throws when there is none.
const MatVariable& FindVariable(const std::vector<MatVariable>& vars, const std::string& name);

}  // namespace qtx::test
