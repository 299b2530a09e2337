#pragma once
// A line's bytes as characters: UTF-8 where the bytes are valid UTF-8, otherwise
// Windows-1252, so that old Windows files keep their accents. No Qt: the shaper and the
// windows' decoding share this one table.
#include <cstddef>
#include <string>

namespace text {

// Windows-1252 at 0x80..0x9F; the five unassigned bytes keep their C1 code points.
extern const char16_t kCp1252High[32];

// Overlong forms, surrogates and code points above U+10FFFF are not valid. When rightToLeft
// is given it tells whether the text holds right-to-left letters or bidi controls, whose
// reordering can move text across the whole line.
bool IsValidUtf8(const char* data, std::size_t size, bool* rightToLeft = nullptr);
inline bool IsValidUtf8(const std::string& s) {
    return IsValidUtf8(s.data(), s.size());
}

inline char32_t fromCp1252(unsigned char c) {
    return c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c;
}

// Reads one character at `i` (the bytes are known valid when utf8 is set).
inline char32_t decodeAt(const std::string& s, std::size_t& i, bool utf8) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (!utf8) return fromCp1252(c);
    if (c < 0x80) return c;
    const auto next = [&](char32_t cp) {
        return (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    };
    const std::size_t left = s.size() - i;
    // Two and three bytes (accents, Greek, Cyrillic, Hebrew, Arabic, CJK), most characters.
    if (c < 0xE0 && left >= 1) return next(c & 0x1F);
    if (c < 0xF0 && left >= 2) return next(next(c & 0x0F));
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    while (extra-- > 0 && i < s.size())
        cp = next(cp);
    return cp;
}

inline void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

} // namespace text
