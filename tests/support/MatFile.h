// A small reader of MATLAB Level 4 MAT-files, for checking what the export wrote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qtx::test {

struct MatVariable {
    std::string Name;
    std::int32_t Type = 0, Rows = 0, Columns = 0;
    std::size_t Offset = 0;          // of the record in the file
    std::vector<std::uint8_t> Data;  // the elements, as stored
};

// Parses every record; throws std::runtime_error on a malformed file.
std::vector<MatVariable> ParseMat(const std::vector<std::uint8_t>& bytes);

}  // namespace qtx::test
