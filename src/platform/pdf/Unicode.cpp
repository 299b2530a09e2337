/*
 * Turns UTF-8 into code points and code points into UTF-16BE hex, with U+FFFD standing in for what
 * cannot be passed on.
 */
#include "Unicode.h"

#include "Format.h"

namespace pdf {

// `at` must be below the size: the first byte is read unchecked.
char32_t nextChar(std::string_view s, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    int length = 0;
    char32_t c = 0, min = 0;
    if (b < 0x80) {
        ++at;
        return b;
    } else if (b >= 0xC2 && b <= 0xDF) {
        length = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4, c = b & 0x07, min = 0x10000;
    } else {
        ++at;
        return 0xFFFD;
    }
    if (at + length > s.size()) {
        ++at;
        return 0xFFFD;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            ++at;
            return 0xFFFD;
        }
        // E2 82 AC: 2, then 0x82, then 0x20AC.
        c = (c << 6) | (next & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 gives 0, below 0x800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return 0xFFFD;
    }
    at += length;
    return c;
}

char32_t readerSafe(char32_t c) {
    // The mask ignores the lowest bit, so one test catches both FFFE and FFFF in every plane.
    if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF))
        return 0xFFFD;
    return c;
}

void appendUtf16(std::string& out, char32_t c) {
    if (c < 0x10000) {
        appendHex(out, c, 4);
    } else {
        // U+1F600 leaves 0xF600: high ten bits 0x3D, low ten 0x200, so D83DDE00.
        c -= 0x10000;
        appendHex(out, 0xD800 + (c >> 10), 4);
        appendHex(out, 0xDC00 + (c & 0x3FF), 4);
    }
}

} // namespace pdf
