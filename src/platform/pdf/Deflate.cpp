/*
 * Packs bytes into zlib streams and unpacks them. Whole buffers go through libdeflate, with one
 * compressor per thread and level, or, when small, through a hand-written one-pass encoder that
 * uses only deflate's fixed codes and so needs no compressor at all. Data that arrives in parts
 * goes through zlib's own streaming state, held by a writer object whose last write must ask for
 * the finish. Failures of the one-shot functions are thrown, while the streaming writer reports
 * them by returning false.
 */
#include "Deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <libdeflate.h>
#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace pdf {
namespace {
// A thread's compressors by level, made on first use and kept: a small stream costs no
// allocation of their tables.
struct Compressors {
    // Indexed directly by level 0 to 12; a null entry is a level this thread has not used yet.
    libdeflate_compressor* byLevel[13] = {};
    ~Compressors() {
        for (libdeflate_compressor* c : byLevel)
            if (c) libdeflate_free_compressor(c);
    }
};
} // namespace

// Levels outside 0 to 12 are clamped, so the index into the thread's table stays in range. The
// output is first sized to libdeflate's worst case, then cut to what was written.
std::string deflate(std::string_view data, int level) {
    thread_local Compressors compressors;
    level = std::clamp(level, 0, 12);
    // A reference to the slot, so that the allocation below is kept for the thread's next call.
    libdeflate_compressor*& c = compressors.byLevel[level];
    if (!c) c = libdeflate_alloc_compressor(level);
    if (!c) throw std::bad_alloc();
    std::string out;
    out.resize(libdeflate_zlib_compress_bound(c, data.size()));
    const std::size_t size =
        libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    // libdeflate returns 0 when the result does not fit the buffer.
    if (!size) throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

namespace {
// The fixed codes (bit-reversed, as deflate packs Huffman codes from their high bit) of the
// literals, and of each match length 3 .. 258 with its extra bits.
struct FixedCodes {
    std::array<std::uint16_t, 256> literal{};
    std::array<std::uint8_t, 256> literalBits{};
    std::array<std::uint32_t, 259> length{};
    std::array<std::uint8_t, 259> lengthBits{};
    std::uint32_t end = 0;
    FixedCodes() {
        const auto reversed = [](unsigned v, int n) {
            unsigned r = 0;
            for (int i = 0; i < n; ++i)
                r |= ((v >> i) & 1u) << (n - 1 - i);
            return r;
        };
        // Gives the code of symbol s ready to be packed and sets n to its length. The literal 65
        // has the code 0x30 + 65 = 0x71 in 8 bits, which reversed is 0x8E.
        const auto code = [&](unsigned s, int& n) {
            unsigned c;
            if (s < 144)
                c = 0x30 + s, n = 8;
            else if (s < 256)
                c = 0x190 + (s - 144), n = 9;
            else if (s < 280)
                c = s - 256, n = 7;
            else
                c = 0xC0 + (s - 280), n = 8;
            return reversed(c, n);
        };
        int n = 0;
        for (unsigned s = 0; s < 256; ++s) {
            literal[s] = static_cast<std::uint16_t>(code(s, n));
            literalBits[s] = static_cast<std::uint8_t>(n);
        }
        end = code(256, n);
        for (unsigned match = 3; match <= 258; ++match) {
            const unsigned l = match - 3;
            unsigned symbol = 257 + l, extra = 0;
            int extraBits = 0;
            // The longest match has a symbol of its own without extra bits; the general rule would
            // give it 284 with extra 31.
            if (match == 258) {
                symbol = 285;
            } else if (l >= 8) {
                const int top = std::bit_width(l) - 1; // 3 .. 7
                // Each power of two is split into four symbols. Match 20: l = 17, top = 4, symbol
                // 257 + 12 + 0 = 269, with two extra bits holding 1, that is 19 + 1.
                symbol = 257 + 4 * (top - 1) + ((l >> (top - 2)) & 3);
                extraBits = top - 2;
                extra = l & ((1u << extraBits) - 1);
            }
            const unsigned c = code(symbol, n);
            // Extra bits follow the code and, unlike it, are not reversed.
            length[match] = c | extra << n;
            lengthBits[match] = static_cast<std::uint8_t>(n + extraBits);
        }
    }
};

// A distance code, its high bit first.
unsigned reverse5(unsigned v) {
    return ((v & 1) << 4) | ((v & 2) << 2) | (v & 4) | ((v & 8) >> 2) | ((v & 16) >> 4);
}

std::uint32_t read32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
} // namespace

// Greedy: at each position the latest earlier place with the same four bytes is taken if there is
// one, else a literal is written. Empty input still gives a valid stream of 8 bytes: header 2,
// block 10 bits padded to 2, checksum 4.
std::string deflateSmall(std::string_view data) {
    if (data.size() > smallDeflateAtMost) return deflate(data);
    static const FixedCodes fixed;
    static constexpr int hashBits = 12;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    const std::size_t n = data.size();
    // At most 9 bits a byte, the header, the block's end and the checksum, and 8 bytes that
    // a store of the bit buffer may pass its end by.
    std::string out(n + n / 8 + 32, '\0');
    char* to = out.data();
    *to++ = '\x78';
    *to++ = '\x01';
    std::uint64_t acc = 0;
    int filled = 0;
    // Bits from the least significant end; at most 18 at once.
    const auto put = [&](std::uint64_t bits, int count) {
        acc |= bits << filled;
        filled += count;
        if (filled >= 32) {
            // Stores all 8 bytes but advances only past the full ones, so the next store
            // overwrites the rest. This needs a little-endian machine. With 37 bits held, 4 bytes
            // are kept and 5 bits stay. At most 31 bits wait between calls, so adding 18 cannot
            // overflow the 64.
            std::memcpy(to, &acc, 8);
            const int bytes = filled >> 3;
            to += bytes;
            acc >>= 8 * bytes;
            filled &= 7;
        }
    };
    put(3, 3); // the last block, of the fixed codes
    // Positions plus one (0: none); the input is far shorter than 65,535 bytes.
    std::uint16_t table[1 << hashBits] = {};
    const auto hash = [](std::uint32_t v) { return (v * 2654435761u) >> (32 - hashBits); };
    std::size_t i = 0;
    while (i < n) {
        std::size_t match = 0, from = 0;
        if (i + 4 <= n) {
            const std::uint32_t v = read32(in + i);
            std::uint16_t& slot = table[hash(v)];
            // Different bytes can share a slot, so the four bytes themselves are compared.
            if (slot && read32(in + slot - 1) == v) {
                from = slot - 1u;
                const std::size_t most = std::min<std::size_t>(258, n - i);
                match = 4;
                // The source may run into the bytes being matched, as deflate allows: "aaaaaa"
                // becomes one literal and a match of 5 at distance 1.
                while (match < most && in[from + match] == in[i + match])
                    ++match;
            }
            slot = static_cast<std::uint16_t>(i + 1);
        }
        if (!match) {
            put(fixed.literal[in[i]], fixed.literalBits[in[i]]);
            ++i;
            continue;
        }
        put(fixed.length[match], fixed.lengthBits[match]);
        // Distance 1 + d: five bits of code, then its extra bits.
        const unsigned d = static_cast<unsigned>(i - from - 1);
        if (d < 4) {
            put(reverse5(d), 5);
        } else {
            const int top = std::bit_width(d) - 1; // 2 .. 13
            const unsigned extra = d & ((1u << (top - 1)) - 1);
            // For distance 12, d = 11 and top = 3: code 6, then two extra bits holding 3, in 7
            // bits altogether.
            put(reverse5(2 * top + ((d >> (top - 1)) & 1)) | extra << 5, 5 + top - 1);
        }
        // The positions the match covers go in the table too, for the matches after it.
        for (std::size_t k = i + 1; k < i + match && k + 4 <= n; ++k)
            table[hash(read32(in + k))] = static_cast<std::uint16_t>(k + 1);
        i += match;
    }
    put(fixed.end, 7);
    // Fewer than 32 bits are left; the last partial byte is padded with zero bits.
    std::memcpy(to, &acc, 8);
    to += (filled + 7) >> 3;
    // zlib's trailer is the checksum of the uncompressed input, high byte first.
    const std::uint32_t adler = libdeflate_adler32(1, data.data(), n);
    for (int shift = 24; shift >= 0; shift -= 8)
        *to++ = static_cast<char>(adler >> shift & 0xFF);
    out.resize(static_cast<std::size_t>(to - out.data()));
    return out;
}

// Kept on the heap at a fixed address, because zlib's internal state points back to its z_stream.
struct ZlibWriter::State {
    z_stream z{};
};

ZlibWriter::ZlibWriter(int level) : state_(std::make_unique<State>()) {
    // A null state marks a failed start: every write then returns false and the destructor has
    // nothing to end.
    if (deflateInit(&state_->z, level) != Z_OK) state_.reset();
}

ZlibWriter::~ZlibWriter() {
    if (state_) deflateEnd(&state_->z);
}

// Appends to out without clearing it. Unless finish is set, zlib may hold data back, so a
// successful write can add nothing.
bool ZlibWriter::write(std::string_view in, bool finish, std::string& out) {
    if (!state_) return false;
    z_stream& z = state_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
    char piece[16384];
    int status = Z_OK;
    do {
        z.next_out = reinterpret_cast<Bytef*>(piece);
        z.avail_out = sizeof piece;
        // The global qualifier picks zlib's function, which this namespace's own deflate would
        // otherwise hide.
        status = ::deflate(&z, flush);
        if (status == Z_STREAM_ERROR) return false;
        out.append(piece, sizeof piece - z.avail_out);
    } while (z.avail_out == 0 || (finish && status != Z_STREAM_END));
    return true;
}

// Returns at the stream's end and ignores bytes after it. A result of exactly limit bytes is
// accepted.
std::string inflate(std::string_view data, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
    // Ends the zlib state on return and on every throw below.
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[16384];
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        const int status = ::inflate(&z, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - z.avail_out);
        // Checked after each piece, so out exceeds the limit by at most one buffer before the
        // throw.
        if (out.size() > limit) throw std::runtime_error("zlib stream too long");
        if (status == Z_STREAM_END) return out;
        if (status != Z_OK) throw std::runtime_error("not a zlib stream");
        // Input used up with room left in the buffer means nothing more can come. This must follow
        // the test for the stream's end, where the same holds for a complete stream.
        if (z.avail_in == 0 && z.avail_out != 0) throw std::runtime_error("truncated zlib stream");
    }
}

} // namespace pdf
