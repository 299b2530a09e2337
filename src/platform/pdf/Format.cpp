#include "Format.h"

#include <cmath>
#include <cstring>

#include "Unicode.h"

namespace pdf {

namespace {

// The digits of v, written backwards from `end`; returns where they begin.
char* digitsBefore(char* end, unsigned long long v) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    return end;
}

} // namespace

// Each number is put together in a buffer and appended at once: one append, not one a digit.
void appendInt(std::string& out, long long value) {
    char buffer[24];
    char* const end = buffer + sizeof buffer;
    char* at = digitsBefore(end, value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                           : static_cast<unsigned long long>(value));
    if (value < 0) *--at = '-';
    out.append(at, static_cast<std::size_t>(end - at));
}

char* formatReal(char* to, double value, int decimals) {
    static const double scales[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
    if (decimals < 0) decimals = 0;
    if (decimals > 6) decimals = 6;
    // Readers take numbers of about 32 bits; anything beyond is nonsense from the caller.
    if (!std::isfinite(value)) value = 0;
    if (value > 1e9) value = 1e9;
    if (value < -1e9) value = -1e9;
    // Halves away from zero, as llround, without the call: the scaled value is below 2^53.
    const double scaledValue = value * scales[decimals];
    long long scaled = static_cast<long long>(scaledValue);
    const double rest = scaledValue - static_cast<double>(scaled);
    if (rest >= 0.5)
        ++scaled;
    else if (rest <= -0.5)
        --scaled;
    const bool negative = scaled < 0;
    unsigned long long u = negative ? 0ULL - static_cast<unsigned long long>(scaled)
                                    : static_cast<unsigned long long>(scaled);
    // All digits first, at least one before the point; then the point put in and the
    // fraction's trailing zeros dropped.
    char buffer[40];
    char* const end = buffer + sizeof buffer;
    char* at = end;
    int count = 0;
    do {
        *--at = static_cast<char>('0' + u % 10);
        u /= 10;
        ++count;
    } while (u || count <= decimals);
    char* last = end;
    char* const point = end - decimals;
    while (last > point && last[-1] == '0')
        --last;
    if (last > point) {
        for (char* c = at; c < point; ++c)
            c[-1] = c[0];
        --at;
        point[-1] = '.';
    }
    if (negative) *--at = '-';
    const auto length = static_cast<std::size_t>(last - at);
    std::memcpy(to, at, length);
    return to + length;
}

void appendReal(std::string& out, double value, int decimals) {
    char buffer[kMaxReal];
    out.append(buffer, static_cast<std::size_t>(formatReal(buffer, value, decimals) - buffer));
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
