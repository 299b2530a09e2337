#pragma once
// zlib streams for /FlateDecode. Each thread keeps one compressor and resets it, so a small
// stream costs no allocation of zlib's window.
#include <string>
#include <string_view>

namespace pdf {

// The level used for content streams, font programs and images; see the benchmark in bench/.
constexpr int deflateLevel = 3;

std::string deflate(std::string_view data, int level = deflateLevel);
// The inverse, for PNG data; throws std::runtime_error on data that is not a zlib stream or
// inflates past `limit` bytes.
std::string inflate(std::string_view data, std::size_t limit);

} // namespace pdf
