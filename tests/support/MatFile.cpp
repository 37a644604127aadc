#include "support/MatFile.h"

#include <cstring>
#include <stdexcept>

namespace qtx::test {

std::vector<MatVariable> ParseMat(const std::vector<std::uint8_t>& bytes) {
    std::vector<MatVariable> vars;
    std::size_t pos = 0;
    auto i32 = [&](std::size_t at) {
        if (at + 4 > bytes.size()) throw std::runtime_error("truncated MAT record");
        std::int32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    while (pos < bytes.size()) {
        MatVariable v;
        v.Offset = pos;
        v.Type = i32(pos);
        v.Rows = i32(pos + 4);
        v.Columns = i32(pos + 8);
        const std::int32_t nameLen = i32(pos + 16);
        if (nameLen < 1 || v.Rows < 0 || v.Columns < 0) throw std::runtime_error("bad MAT record");
        pos += 20;
        if (pos + static_cast<std::size_t>(nameLen) > bytes.size()) throw std::runtime_error("truncated MAT name");
        v.Name.assign(reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(nameLen - 1));
        pos += static_cast<std::size_t>(nameLen);
        std::size_t elem = 0;
        switch (v.Type) {
            case 0: elem = 8; break;
            case 10:
            case 20: elem = 4; break;
            case 30:
            case 40: elem = 2; break;
            case 51: elem = 1; break;
            default: throw std::runtime_error("unknown MAT type");
        }
        const std::size_t n = static_cast<std::size_t>(v.Rows) * static_cast<std::size_t>(v.Columns) * elem;
        if (pos + n > bytes.size()) throw std::runtime_error("truncated MAT data");
        v.Data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                      bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
        pos += n;
        vars.push_back(std::move(v));
    }
    return vars;
}

}  // namespace qtx::test
