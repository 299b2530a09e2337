#include "Deflate.h"

#include <algorithm>
#include <libdeflate.h>
#include <memory>
#include <stdexcept>
#include <zlib.h>

namespace pdf {
namespace {
// A thread's compressors by level, made on first use and kept: a small stream costs no
// allocation of their tables.
struct Compressors {
    libdeflate_compressor* byLevel[13] = {};
    ~Compressors() {
        for (libdeflate_compressor* c : byLevel)
            if (c) libdeflate_free_compressor(c);
    }
};
} // namespace

std::string deflate(std::string_view data, int level) {
    thread_local Compressors compressors;
    level = std::clamp(level, 0, 12);
    libdeflate_compressor*& c = compressors.byLevel[level];
    if (!c) c = libdeflate_alloc_compressor(level);
    if (!c) throw std::bad_alloc();
    std::string out;
    out.resize(libdeflate_zlib_compress_bound(c, data.size()));
    const std::size_t size =
        libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    if (!size) throw std::runtime_error("deflate failed");
    out.resize(size);
    return out;
}

struct ZlibWriter::State {
    z_stream z{};
};

ZlibWriter::ZlibWriter(int level) : state_(std::make_unique<State>()) {
    if (deflateInit(&state_->z, level) != Z_OK) state_.reset();
}

ZlibWriter::~ZlibWriter() {
    if (state_) deflateEnd(&state_->z);
}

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
        status = ::deflate(&z, flush);
        if (status == Z_STREAM_ERROR) return false;
        out.append(piece, sizeof piece - z.avail_out);
    } while (z.avail_out == 0 || (finish && status != Z_STREAM_END));
    return true;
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
