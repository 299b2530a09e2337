#pragma once
// How numbers, names and strings are spelled in a PDF. Our own formatter: printf would pay for
// locale look-ups and format parsing on every number of every content stream.
#include <cstdint>
#include <string>
#include <string_view>

namespace pdf {

void appendInt(std::string& out, long long value);
// Rounded to `decimals` places (at most 6), trailing zeros dropped: "12.5", "-0.25", "3".
void appendReal(std::string& out, double value, int decimals = 2);
// appendReal into a buffer of at least kMaxReal bytes at `to`; returns the end of what it wrote.
constexpr std::size_t kMaxReal = 24;
char* formatReal(char* to, double value, int decimals = 2);
// `digits` upper-case hex digits of the low bits of value.
void appendHex(std::string& out, std::uint32_t value, int digits);
// "/Name" with every byte outside the printable regular characters written as #xx.
void appendName(std::string& out, std::string_view name);
// "(bytes)" with the delimiters and control bytes escaped.
void appendLiteral(std::string& out, std::string_view bytes);
// A text string: a literal where the text is printable ASCII, else UTF-16BE with a byte order
// mark, as hex.
void appendTextString(std::string& out, std::string_view utf8);

} // namespace pdf
