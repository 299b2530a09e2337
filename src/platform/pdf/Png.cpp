/*
 * Turns a PNG held in memory into 8-bit RGB and a separate alpha plane. decodePng gathers the
 * chunks, checks the header's values, inflates the joined image data and has unfilter restore the
 * rows, then converts pixel by pixel whatever the colour type and depth. Input it cannot handle,
 * such as an interlaced picture, a bad length or too little data, gives no value.
 */
#include "Png.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "Deflate.h"

namespace pdf {
namespace {

// Big-endian, as PNG stores its numbers. The caller makes sure that four bytes are there; the cast
// to unsigned char keeps bytes above 127 from being sign-extended.
std::uint32_t be32(std::string_view s, std::size_t at) {
    const auto b = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i]));
    };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// Picks whichever of left (a), above (b) and above left (c) is nearest to a + b - c. With 10, 20
// and 15 the estimate is 15, so c wins. Ties go to a, then b, and must, since the encoder
// predicted in that order.
int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the per-row filters in place; rows are stride bytes after their filter byte.
bool unfilter(std::string& data, std::size_t rows, std::size_t stride, std::size_t bpp) {
    // The input must hold rows * (stride + 1) bytes. Rows are restored into a second buffer,
    // without their filter bytes, which replaces data only on success.
    std::string out(rows * stride, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    for (std::size_t y = 0; y < rows; ++y) {
        const unsigned char filter = in[y * (stride + 1)];
        const unsigned char* src = in + y * (stride + 1) + 1;
        unsigned char* row = o + y * stride;
        const unsigned char* up = y ? row - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // The neighbours come from the restored output, not the input, bpp bytes back for the
            // same byte of the previous pixel. Outside the picture they count as 0.
            const int a = x >= bpp ? row[x - bpp] : 0;
            const int b = up ? up[x] : 0;
            const int c = up && x >= bpp ? up[x - bpp] : 0;
            int v = src[x];
            switch (filter) {
            case 0:
                break;
            case 1:
                v += a;
                break;
            case 2:
                v += b;
                break;
            case 3:
                v += (a + b) / 2;
                break;
            case 4:
                v += paeth(a, b, c);
                break;
            default:
                return false;
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 is stored as 44.
            row[x] = static_cast<unsigned char>(v);
        }
    }
    data.swap(out);
    return true;
}

} // namespace

std::optional<Pixels> decodePng(std::string_view png) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    if (png.size() < 8 || png.substr(0, 8) != std::string_view(signature, 8)) return std::nullopt;
    std::uint32_t width = 0, height = 0;
    int depth = 0, type = -1, interlace = 0;
    std::string palette, transparency, compressed;
    for (std::size_t at = 8; at + 12 <= png.size();) {
        const std::uint32_t length = be32(png, at);
        // The 12 bytes are the length, tag and checksum around a body. The loop's condition keeps
        // the subtraction from wrapping, and a huge length is never added to anything before this
        // test.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view tag = png.substr(at + 4, 4);
        const std::string_view body = png.substr(at + 8, length);
        if (tag == "IHDR" && length >= 13) {
            width = be32(body, 0);
            height = be32(body, 4);
            depth = static_cast<unsigned char>(body[8]);
            type = static_cast<unsigned char>(body[9]);
            interlace = static_cast<unsigned char>(body[12]);
        } else if (tag == "PLTE") {
            palette = body;
        } else if (tag == "tRNS") {
            transparency = body;
        } else if (tag == "IDAT") {
            // One compressed stream may be split over several chunks, so they are joined before
            // inflating.
            compressed.append(body);
        } else if (tag == "IEND") {
            break;
        }
        at += 12 + length;
    }
    // Emoji strikes are a few hundred pixels; anything huge is a broken font.
    if (!width || !height || width > 4096 || height > 4096 || interlace) return std::nullopt;
    int channels = 0;
    switch (type) {
    case 0:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 3:
        channels = 1;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return std::nullopt;
    }
    const bool depthOk = depth == 8 || depth == 16 ||
                         ((type == 0 || type == 3) && (depth == 1 || depth == 2 || depth == 4));
    if (!depthOk || (type == 3 && depth == 16)) return std::nullopt;
    const std::size_t bits = static_cast<std::size_t>(channels) * depth;
    // Rows are padded to whole bytes: 5 pixels of 2 bits make 10 bits, so 2 bytes. For such small
    // pixels the filters still look one whole byte back, hence the minimum of 1 for bpp.
    const std::size_t stride = (width * bits + 7) / 8;
    const std::size_t bpp = std::max<std::size_t>(1, bits / 8);
    std::string data;
    try {
        data = inflate(compressed, height * (stride + 1));
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    if (data.size() < height * (stride + 1)) return std::nullopt;
    data.resize(height * (stride + 1));
    if (!unfilter(data, height, stride, bpp)) return std::nullopt;

    Pixels out;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.rgb.resize(std::size_t(width) * height * 3);
    out.alpha.assign(std::size_t(width) * height, '\xff');
    bool translucent = false;
    const auto* d = reinterpret_cast<const unsigned char*>(data.data());
    // The sample of channel c of pixel x in a row as stored, and scaled to 8 bits.
    const auto raw = [&](const unsigned char* row, std::size_t x, int c) -> int {
        if (depth == 16) return row[(x * channels + c) * 2] << 8 | row[(x * channels + c) * 2 + 1];
        if (depth == 8) return row[x * channels + c];
        // Below 8 bits there is one channel, so c plays no part, and the leftmost pixel sits in
        // the high bits. At depth 2, pixel 5 starts at bit 10: byte 1, shifted right by 4, masked
        // with 3.
        const std::size_t bit = x * depth;
        return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
    };
    const auto sample = [&](const unsigned char* row, std::size_t x, int c) -> int {
        const int v = raw(row, x, c);
        if (depth == 16) return v >> 8;
        // A palette index must stay as it is; a grey value is stretched to the full range, so 10
        // at depth 4 becomes 170.
        if (depth == 8 || type == 3) return v;
        return v * 255 / ((1 << depth) - 1);
    };
    // The transparent colour is compared with raw samples, not scaled ones: 16-bit values that
    // differ only in the low byte would otherwise match too.
    const auto trns = [&](int i) {
        return static_cast<unsigned char>(transparency[i * 2]) << 8 |
               static_cast<unsigned char>(transparency[i * 2 + 1]);
    };
    for (std::size_t y = 0; y < height; ++y) {
        const unsigned char* row = d + y * stride;
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t p = y * width + x;
            int r = 0, g = 0, b = 0, a = 255;
            if (type == 3) {
                const int i = sample(row, x, 0);
                // An index past the palette stays black, and one past the transparency table stays
                // opaque.
                if (std::size_t(i) * 3 + 2 < palette.size()) {
                    r = static_cast<unsigned char>(palette[i * 3]);
                    g = static_cast<unsigned char>(palette[i * 3 + 1]);
                    b = static_cast<unsigned char>(palette[i * 3 + 2]);
                }
                if (std::size_t(i) < transparency.size())
                    a = static_cast<unsigned char>(transparency[i]);
            } else if (type == 0 || type == 4) {
                r = g = b = sample(row, x, 0);
                if (type == 4)
                    a = sample(row, x, 1);
                else if (transparency.size() >= 2 && raw(row, x, 0) == trns(0))
                    a = 0;
            } else {
                r = sample(row, x, 0), g = sample(row, x, 1), b = sample(row, x, 2);
                if (type == 6)
                    a = sample(row, x, 3);
                else if (transparency.size() >= 6 && raw(row, x, 0) == trns(0) &&
                         raw(row, x, 1) == trns(1) && raw(row, x, 2) == trns(2))
                    a = 0;
            }
            out.rgb[p * 3] = static_cast<char>(r);
            out.rgb[p * 3 + 1] = static_cast<char>(g);
            out.rgb[p * 3 + 2] = static_cast<char>(b);
            out.alpha[p] = static_cast<char>(a);
            if (a != 255) translucent = true;
        }
    }
    // An empty alpha stands for a fully opaque picture.
    if (!translucent) out.alpha.clear();
    return out;
}

} // namespace pdf
