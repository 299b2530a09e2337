#include "Format.h"

#include <cmath>

#include "Unicode.h"

namespace pdf {

void appendInt(std::string& out, long long value) {
    char digits[24];
    int n = 0;
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    if (value < 0) out += '-';
    while (n)
        out += digits[--n];
}

void appendReal(std::string& out, double value, int decimals) {
    static const long long scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    // Readers take numbers of about 32 bits; anything beyond is nonsense from the caller.
    if (!std::isfinite(value)) value = 0;
    if (value > 1e9) value = 1e9;
    if (value < -1e9) value = -1e9;
    const long long scale = scales[decimals];
    long long scaled = std::llround(value * static_cast<double>(scale));
    if (scaled < 0) {
        out += '-';
        scaled = -scaled;
    }
    appendInt(out, scaled / scale);
    long long fraction = scaled % scale;
    if (!fraction) return;
    char digits[8];
    int n = decimals;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --n;
    }
    for (int i = n - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
}

void appendHex(std::string& out, std::uint32_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 15];
}

void appendName(std::string& out, std::string_view name) {
    out += '/';
    for (unsigned char c : name) {
        const bool delimiter = c == '(' || c == ')' || c == '<' || c == '>' || c == '[' ||
                               c == ']' || c == '{' || c == '}' || c == '/' || c == '%' || c == '#';
        if (c > 32 && c < 127 && !delimiter) {
            out += static_cast<char>(c);
        } else {
            out += '#';
            appendHex(out, c, 2);
        }
    }
}

void appendLiteral(std::string& out, std::string_view bytes) {
    out += '(';
    for (unsigned char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 32 || c == 127) {
            // Octal, so that a reader never mistakes a raw CR or LF for a line end to convert.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        } else {
            out += static_cast<char>(c);
        }
    }
    out += ')';
}

void appendTextString(std::string& out, std::string_view utf8) {
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c < 32 || c > 126) ascii = false;
    if (ascii) {
        appendLiteral(out, utf8);
        return;
    }
    out += "<FEFF";
    for (std::size_t at = 0; at < utf8.size();)
        appendUtf16(out, readerSafe(nextChar(utf8, at)));
    out += '>';
}

} // namespace pdf
