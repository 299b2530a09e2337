#include "Utf8.h"

#include <cstdint>
#include <cstring>

namespace text {

const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

namespace {
// Hebrew, Arabic, Syriac, Thaana, NKo, ... and their presentation forms, the RTL scripts of
// the supplementary planes, and the marks and controls that open or steer a bidi run.
bool isRightToLeft(unsigned cp) {
    return (cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
           (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
           (cp >= 0x1E800 && cp <= 0x1EFFF) || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069);
}
} // namespace

bool IsValidUtf8(const char* data, std::size_t size, bool* rightToLeft) {
    const auto* s = reinterpret_cast<const unsigned char*>(data);
    bool rtl = false;
    if (rightToLeft) *rightToLeft = false;
    std::size_t i = 0;
    while (i < size) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // Plain ASCII eight bytes at a time: lines can be hundreds of megabytes long. Tried
            // at ASCII only, so that text of other scripts is not read twice.
            ++i;
            while (size - i >= 8) {
                std::uint64_t word;
                std::memcpy(&word, s + i, 8);
                if (word & 0x8080808080808080ULL) break;
                i += 8;
            }
            continue;
        }
        // Two and three bytes, the letters of most scripts, checked at once.
        if (c >= 0xC2 && c < 0xE0) {
            if (size - i < 2 || (s[i + 1] & 0xC0) != 0x80) return false;
            if (rightToLeft && !rtl) rtl = isRightToLeft(((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu));
            i += 2;
            continue;
        }
        if (c >= 0xE0 && c < 0xF0) {
            if (size - i < 3 || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80)
                return false;
            const unsigned cp3 =
                ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
            if (cp3 < 0x800 || (cp3 >= 0xD800 && cp3 <= 0xDFFF)) return false;
            if (rightToLeft && !rtl) rtl = isRightToLeft(cp3);
            i += 3;
            continue;
        }
        std::size_t len;
        unsigned min, cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2, min = 0x80, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, min = 0x800, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        if (size - i < len) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (rightToLeft && !rtl) rtl = isRightToLeft(cp);
        i += len;
    }
    if (rightToLeft) *rightToLeft = rtl;
    return true;
}

} // namespace text
