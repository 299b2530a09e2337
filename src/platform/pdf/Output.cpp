#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "Deflate.h"
#include "Format.h"

namespace pdf {
namespace {
[[noreturn]] void fail(const char* what) {
    throw WriteError(std::string(what) + ": " + std::strerror(errno));
}
} // namespace

void Output::flush() {
    if (buffer_.empty()) return;
    sink_.write(buffer_.data(), buffer_.size());
    buffer_.clear();
}

Spool::Spool(const std::string& folder) {
    std::string dir = folder;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // File systems without O_TMPFILE: a named file, unlinked at once.
        std::string name = dir + "/.pagepair-spool-XXXXXX";
        fd_ = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd_ < 0) fail("Cannot create a temporary file");
        ::unlink(name.c_str());
    }
}

Spool::~Spool() {
    if (fd_ >= 0) ::close(fd_);
}

void Spool::writeAt(std::uint64_t offset, const char* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot write a temporary file");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
}

std::size_t Spool::readAt(std::uint64_t offset, char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, data + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("Cannot read a temporary file");
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

Spool& Xref::spool() {
    if (!spool_) spool_ = std::make_unique<Spool>(folder_);
    return *spool_;
}

void Xref::set(int number, Entry entry) {
    if (number >= base_ + window) {
        flushWindow();
        base_ = number - number % window;
    }
    if (number >= base_) {
        const auto at = static_cast<std::size_t>(number - base_);
        if (at >= entries_.size())
            entries_.resize(std::min<std::size_t>(std::max(2 * at, std::size_t(64)), window));
        entries_[at] = entry;
        if (number - base_ >= filled_) filled_ = number - base_ + 1;
    } else {
        spool().writeAt(static_cast<std::uint64_t>(number) * sizeof(Entry),
                        reinterpret_cast<const char*>(&entry), sizeof entry);
    }
}

void Xref::flushWindow() {
    // Entries of the window not set yet are written too (as whatever the window holds) and
    // set later through the file; each entry is set exactly once before the table is written.
    if (filled_)
        spool().writeAt(static_cast<std::uint64_t>(base_) * sizeof(Entry),
                        reinterpret_cast<const char*>(entries_.data()),
                        static_cast<std::size_t>(filled_) * sizeof(Entry));
    filled_ = 0;
}

void Xref::writeStream(Output& out, int count, int number, std::uint64_t offset,
                       std::string_view trailer) {
    set(number, {offset, 0, 1});
    // Each row: the type, then the offset (or the object stream's number) in as few bytes as
    // the largest needs, then the index in its object stream (below 256, see Objects).
    int width = 1;
    for (std::uint64_t largest = std::max<std::uint64_t>(offset, static_cast<std::uint64_t>(count));
         width < 8 && largest >> (8 * width); ++width) {
    }
    const std::size_t row = 2 + static_cast<std::size_t>(width);
    // A document small enough has all its entries in the window; otherwise they come back
    // from the spool, and so does the deflated stream, whose length must come first.
    const bool spooled = spool_ != nullptr;
    if (spooled) flushWindow();
    const std::uint64_t packedAt = static_cast<std::uint64_t>(count) * sizeof(Entry);
    std::uint64_t packedSize = 0;
    std::string packed;

    // The rows of a small document are deflated at once (by the thread's kept compressor:
    // a file for each sheet allocates no zlib state); a spooled one's as they come.
    std::optional<ZlibWriter> zlib;
    if (spooled) {
        zlib.emplace(6);
        if (!zlib->ready()) throw std::bad_alloc();
    }
    const auto feed = [&](const std::string& in, bool finish) {
        if (!spooled) return;
        if (!zlib->write(in, finish, packed))
            throw WriteError("Cannot compress the cross-references");
        if (packed.size() >= 65536 || finish) {
            spool().writeAt(packedAt + packedSize, packed.data(), packed.size());
            packedSize += packed.size();
            packed.clear();
        }
    };

    // PNG "up" rows (predictor 12): each byte less the one above, so that rows that differ
    // little deflate to little. A few rows deflate smaller as they are, without the
    // predictor's bytes and parameters.
    const bool predicted = count > 256;
    std::string previous(row, '\0'), current(row, '\0'), rows;
    const auto put = [&](const Entry& e) {
        current[0] = static_cast<char>(e.type);
        for (int b = 0; b < width; ++b)
            current[1 + b] = static_cast<char>(e.value >> (8 * (width - 1 - b)));
        current[row - 1] = static_cast<char>(e.index);
        if (!predicted) {
            rows += current;
            return;
        }
        rows += '\2';
        for (std::size_t i = 0; i < row; ++i)
            rows += static_cast<char>(current[i] - previous[i]);
        previous.swap(current);
    };
    put({0, 0, 0}); // object 0, free
    std::vector<Entry> chunk(spooled ? window : 0);
    for (int at = 1; at < count;) {
        const int n = std::min(window, count - at);
        const Entry* from = entries_.data() + at;
        if (spooled) {
            const std::size_t bytes = static_cast<std::size_t>(n) * sizeof(Entry);
            if (spool().readAt(static_cast<std::uint64_t>(at) * sizeof(Entry),
                               reinterpret_cast<char*>(chunk.data()), bytes) != bytes)
                throw WriteError("Cannot read a temporary file: it is short");
            from = chunk.data();
        }
        for (int i = 0; i < n; ++i)
            put(from[i]);
        at += n;
        if (spooled) {
            feed(rows, false);
            rows.clear();
        }
    }
    // The rows of a few dozen objects are stored as they are: deflating them costs a small
    // file some 45,000 instructions, as much as the rest of its trailer, for 10 bytes.
    const bool stored = !spooled && count <= 64;
    if (spooled) {
        feed(rows, true);
    } else if (stored) {
        packed.swap(rows);
        packedSize = packed.size();
    } else {
        packed = deflate(rows, 6);
        packedSize = packed.size();
    }

    std::string head;
    appendInt(head, number);
    head += " 0 obj\n<</Type/XRef/Length ";
    appendInt(head, static_cast<long long>(packedSize));
    if (!stored) head += "/Filter/FlateDecode";
    if (predicted) {
        head += "/DecodeParms<</Predictor 12/Columns ";
        appendInt(head, static_cast<long long>(row));
        head += ">>";
    }
    head += "/W[1 ";
    appendInt(head, width);
    head += " 1]/Size ";
    appendInt(head, count);
    head += trailer;
    head += ">>stream\n";
    out.write(head);
    if (!spooled) {
        out.write(packed);
    } else {
        char piece[16384];
        for (std::uint64_t at = 0; at < packedSize;) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof piece, packedSize - at));
            if (spool().readAt(packedAt + at, piece, want) != want)
                throw WriteError("Cannot read a temporary file: it is short");
            out.write(std::string_view(piece, want));
            at += want;
        }
    }
    out.write("\nendstream\nendobj\n");
}

} // namespace pdf
