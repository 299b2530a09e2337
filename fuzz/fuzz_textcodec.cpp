// The decoding of a line for drawing. IsValidUtf8 against the table of well-formed byte
// sequences; ToUtf8 always gives valid UTF-8, keeps valid input as it is, and otherwise
// gives one character per byte (Windows-1252); DecodeText reads the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "FuzzCheck.h"
#include "platform/TextCodec.h"

namespace {
// The well-formed sequences as the Unicode standard lists them (ranges per byte).
bool referenceValid(const std::string& s) {
    auto in = [](unsigned char c, int lo, int hi) { return c >= lo && c <= hi; };
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = b[i];
        auto at = [&](std::size_t k) -> int { return i + k < n ? b[i + k] : -1; };
        auto tail = [&](std::size_t k) {
            return at(k) >= 0 && in(static_cast<unsigned char>(at(k)), 0x80, 0xBF);
        };
        auto second = [&](int lo, int hi) {
            return at(1) >= 0 && in(static_cast<unsigned char>(at(1)), lo, hi);
        };
        if (c <= 0x7F) {
            i += 1;
        } else if (in(c, 0xC2, 0xDF)) {
            if (!tail(1)) return false;
            i += 2;
        } else if (c == 0xE0) {
            if (!second(0xA0, 0xBF) || !tail(2)) return false;
            i += 3;
        } else if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) {
            if (!tail(1) || !tail(2)) return false;
            i += 3;
        } else if (c == 0xED) {
            if (!second(0x80, 0x9F) || !tail(2)) return false;
            i += 3;
        } else if (c == 0xF0) {
            if (!second(0x90, 0xBF) || !tail(2) || !tail(3)) return false;
            i += 4;
        } else if (in(c, 0xF1, 0xF3)) {
            if (!tail(1) || !tail(2) || !tail(3)) return false;
            i += 4;
        } else if (c == 0xF4) {
            if (!second(0x80, 0x8F) || !tail(2) || !tail(3)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Windows-1252 for the bytes that differ from Latin-1; the five it leaves out keep theirs.
char32_t cp1252(unsigned char c) {
    static const char32_t high[32] = {
        0x20AC, 0x81,   0x201A, 0x192,  0x201E, 0x2026, 0x2020, 0x2021, 0x2C6,  0x2030, 0x160,
        0x2039, 0x152,  0x8D,   0x17D,  0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x2DC,  0x2122, 0x161,  0x203A, 0x153,  0x9D,   0x17E,  0x178};
    return c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const bool valid = referenceValid(input);
    FUZZ_CHECK(IsValidUtf8(input) == valid, Escaped(input) + (valid ? " refused" : " accepted"));

    const std::string out = ToUtf8(input);
    FUZZ_CHECK(referenceValid(out), "ToUtf8 gave invalid UTF-8 for " + Escaped(input));
    if (valid) {
        FUZZ_CHECK(out == input, "valid input changed: " + Escaped(input));
    } else {
        const std::u32string chars =
            QString::fromUtf8(out.data(), qsizetype(out.size())).toStdU32String();
        FUZZ_CHECK(chars.size() == input.size(), "not one character per byte: " + Escaped(input));
        for (std::size_t i = 0; i < input.size(); ++i)
            FUZZ_CHECK(chars[i] == cp1252(static_cast<unsigned char>(input[i])),
                       "byte " + std::to_string(i) + " of " + Escaped(input));
    }
    const QString decoded = DecodeText(input);
    FUZZ_CHECK(decoded == QString::fromUtf8(out.data(), qsizetype(out.size())),
               "DecodeText and ToUtf8 disagree on " + Escaped(input));
    // Qt drops a byte-order mark at the very start when it decodes; it is never drawn.
    const std::string bom = "\xEF\xBB\xBF";
    const std::string shown = out.compare(0, 3, bom) == 0 ? out.substr(3) : out;
    FUZZ_CHECK(FromQString(decoded) == shown,
               "FromQString(DecodeText) differs on " + Escaped(input));
    return 0;
}
