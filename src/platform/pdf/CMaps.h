#pragma once
// The ToUnicode CMaps of our fonts: a code to the characters it stands for.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pdf {

// Codes of codeBytes bytes (1, 2 or 4) to what they stand for: one character each (`chars`)
// or a text (`texts`, UTF-8), each list sorted by code and without repeats. Noncharacters come
// out as U+FFFD.
std::string toUnicodeCMap(const std::vector<std::pair<std::uint32_t, char32_t>>& chars,
                          const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                          int codeBytes);

} // namespace pdf
