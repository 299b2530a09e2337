#pragma once
// zlib streams for /FlateDecode, made by libdeflate (the whole buffer at once: faster than
// zlib at the same size, and smaller at its higher levels); read back by zlib.
#include <memory>
#include <string>
#include <string_view>

namespace pdf {

// libdeflate's level (0 to 12) where a caller names none: images and CMaps. (Content streams
// have their own, see Content.cpp; dictionaries and font programs ask for 6 or 9.) On the two-up
// pages of 100,000 lines, 4 made them 5% smaller than zlib's level 3 did, for less work; 6 is
// 1.5% smaller again for a third more; 7 to 9 gain nothing more; 10 and up take six times as
// long.
constexpr int deflateLevel = 4;

std::string deflate(std::string_view data, int level = deflateLevel);
// Inputs up to this size may go to deflateSmall.
constexpr std::size_t smallDeflateAtMost = 16 * 1024;
// A zlib stream of one block of the fixed codes, with greedy matches from a small hash table:
// no code tables to build and little state to clear, so a few kilobytes cost a fifth of
// deflate()'s work at level 1, for some 20% more bytes. What a small file makes once (its
// dictionaries) goes this way. At most smallDeflateAtMost bytes.
std::string deflateSmall(std::string_view data);
// A zlib stream made a piece at a time, for what is too large or too scattered to hold whole.
class ZlibWriter {
public:
    explicit ZlibWriter(int level);
    ~ZlibWriter();
    ZlibWriter(const ZlibWriter&) = delete;
    ZlibWriter& operator=(const ZlibWriter&) = delete;
    bool ready() const { return state_ != nullptr; }
    // Compresses `in` on, appending what comes out to `out`; `finish` ends the stream. False
    // where zlib fails.
    bool write(std::string_view in, bool finish, std::string& out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The inverse, for PNG data; throws std::runtime_error on data that is not a zlib stream or
// inflates past `limit` bytes.
std::string inflate(std::string_view data, std::size_t limit);

} // namespace pdf
