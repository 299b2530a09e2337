#pragma once
// zlib streams for /FlateDecode, made by libdeflate (the whole buffer at once: faster than
// zlib at the same size, and smaller at its higher levels); read back by zlib.
#include <string>
#include <string_view>

namespace pdf {

// libdeflate's level (0 to 12) for content streams and images. On the two-up pages 6 makes
// them 6.5% smaller than zlib's level 3 for an eighth more instructions; 4 is 1.5% larger for
// a fifth fewer; 8 and 9 are slower and no smaller; 10 and up take six times as long.
constexpr int deflateLevel = 6;

std::string deflate(std::string_view data, int level = deflateLevel);
// The inverse, for PNG data; throws std::runtime_error on data that is not a zlib stream or
// inflates past `limit` bytes.
std::string inflate(std::string_view data, std::size_t limit);

} // namespace pdf
