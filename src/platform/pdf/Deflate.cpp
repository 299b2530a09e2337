#include "Deflate.h"

#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace pdf {
namespace {
struct Compressor {
    z_stream z{};
    int level = -2;
    ~Compressor() {
        if (level != -2) deflateEnd(&z);
    }
};
} // namespace

std::string deflate(std::string_view data, int level) {
    thread_local Compressor c;
    if (c.level == -2) {
        if (deflateInit(&c.z, level) != Z_OK) throw std::bad_alloc();
        c.level = level;
    } else if (c.level != level) {
        deflateEnd(&c.z);
        c.level = -2;
        if (deflateInit(&c.z, level) != Z_OK) throw std::bad_alloc();
        c.level = level;
    } else {
        deflateReset(&c.z);
    }
    std::string out;
    out.resize(deflateBound(&c.z, static_cast<uLong>(data.size())));
    c.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    c.z.avail_in = static_cast<uInt>(data.size());
    c.z.next_out = reinterpret_cast<Bytef*>(out.data());
    c.z.avail_out = static_cast<uInt>(out.size());
    if (::deflate(&c.z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate failed");
    out.resize(c.z.total_out);
    return out;
}

std::string inflate(std::string_view data, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::bad_alloc();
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
        if (out.size() > limit) throw std::runtime_error("zlib stream too long");
        if (status == Z_STREAM_END) return out;
        if (status != Z_OK) throw std::runtime_error("not a zlib stream");
        if (z.avail_in == 0 && z.avail_out != 0) throw std::runtime_error("truncated zlib stream");
    }
}

} // namespace pdf
