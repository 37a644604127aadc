/*
 * Converts Windows-1252 text to UTF-8 and back, and escapes text for a terminal line. HighCodes
 * serves both directions: CodeOf indexes it by byte, while Utf8ToWindows1252 searches it for the
 * code point that NextCodePoint decoded. EscapeControls uses neither and works directly on the
 * bytes.
 */
#include "platform/Text.h"

#include <array>
#include <cstdint>

namespace qtx::platform {

namespace {

// Code points of 0x80..0x9F; the unassigned bytes keep their C1 code.
constexpr std::array<char16_t, 32> HighCodes = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80..0x9F a byte equals its code point: 0xE9 is U+00E9, while 0x80 becomes U+20AC
// through the table.
char32_t CodeOf(unsigned char b) { return b >= 0x80 && b <= 0x9F ? HighCodes[b - 0x80] : b; }

// Writes at most three bytes, so cp must not exceed 0xFFFF; CodeOf yields nothing larger. U+20AC
// becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i.  -1 for an invalid one
// (i then moves by one byte).
std::int32_t NextCodePoint(std::string_view text, std::size_t& i) {
    // The caller must ensure i < text.size().
    const auto b0 = static_cast<unsigned char>(text[i]);
    int len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
        ++i;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4;
        cp = b0 & 0x07;
    } else {
        // A continuation byte (0x80..0xBF) or 0xF8 and above cannot start a sequence.
        ++i;
        return -1;
    }
    // Checked before the loop below, which would otherwise read past the end of a sequence that is
    // cut short.
    if (i + static_cast<std::size_t>(len) > text.size()) {
        ++i;
        return -1;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so that the byte that broke the sequence is decoded
            // afresh: C3 41 gives -1 and then 'A'.
            ++i;
            return -1;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // Indexed by sequence length, to refuse a code written longer than needed: C0 80 decodes to 0,
    // below the 0x80 that two bytes must reach. Surrogates and codes above 0x10FFFF are refused
    // too.
    static constexpr char32_t Smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < Smallest[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return -1;
    }
    i += static_cast<std::size_t>(len);
    return static_cast<std::int32_t>(cp);
}

}  // namespace

std::string Windows1252ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) AppendUtf8(out, CodeOf(static_cast<unsigned char>(c)));
    return out;
}

std::string Utf8ToWindows1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The loop has no step of its own: NextCodePoint moves i by at least one byte, even on invalid
    // input.
    for (std::size_t i = 0; i < text.size();) {
        const std::int32_t cp = NextCodePoint(text, i);
        char byte = '?';
        // U+0080..U+009F must go through the table instead: U+0081 is found there and gives 0x81,
        // but U+0080 is not and stays '?'.
        if (cp >= 0 && (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))) {
            byte = static_cast<char>(cp);
        } else if (cp >= 0) {
            // The index found is the distance from 0x80: U+0178 sits at 31 and gives 0x9F.
            for (std::size_t k = 0; k < HighCodes.size(); ++k)
                if (HighCodes[k] == static_cast<char32_t>(cp)) byte = static_cast<char>(0x80 + k);
        }
        out += byte;
    }
    return out;
}

std::string EscapeControls(std::string_view text) {
    static constexpr char Octal[] = "01234567";
    std::string out;
    out.reserve(text.size());
    // Always three digits, the most a C octal escape takes, so a digit that follows in the text is
    // not read as part of it: byte 0x01 before '7' gives \0017.
    auto octal = [&](unsigned char b) {
        out += '\\';
        out += Octal[(b >> 6) & 7];
        out += Octal[(b >> 3) & 7];
        out += Octal[b & 7];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The continue in these cases goes on with the for loop, past the tests below the switch.
        switch (b) {
#ifndef _WIN32
            // On Windows the backslash is the path separator, and a name cannot
            // hold a control character whose escape it could be taken for.
            case '\\': out += "\\\\"; continue;
#endif
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case 0x1B: out += "\\e"; continue;
            default: break;
        }
        if (b < 0x20 || b == 0x7F) {
            octal(b);
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control in UTF-8: terminals obey it like its 7-bit form.
            octal(b);
            // Takes the second byte along with the first, so U+009B (C2 9B) comes out as \302\233.
            octal(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(b);
        }
    }
    return out;
}

}  // namespace qtx::platform
