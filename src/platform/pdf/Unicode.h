#pragma once
// The characters of the text layer: UTF-8 read leniently, UTF-16BE as hex, and the characters
// that a PDF reader cannot hand on.
#include <string>
#include <string_view>

namespace pdf {

// The character at `at`, moving `at` past it; a byte that starts no valid sequence reads as
// U+FFFD and is skipped alone.
char32_t nextChar(std::string_view utf8, std::size_t& at);

// U+FFFD for the noncharacters (U+FDD0..U+FDEF and every U+xxFFFE, U+xxFFFF), which readers
// drop or take for a byte order mark; every other character as it is.
char32_t readerSafe(char32_t c);

// The character as UTF-16BE hex: 4 digits, or 8 for a surrogate pair.
void appendUtf16(std::string& out, char32_t c);

} // namespace pdf
