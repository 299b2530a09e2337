#include "Output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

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

void Xref::set(int number, std::uint64_t offset) {
    char line[entry + 1];
    for (int i = 9; i >= 0; --i) {
        line[i] = static_cast<char>('0' + offset % 10);
        offset /= 10;
    }
    std::memcpy(line + 10, " 00000 n\r\n", 10);
    if (number >= base_ + window) {
        flushWindow();
        base_ = number - number % window;
    }
    if (number >= base_) {
        std::memcpy(entries_ + (number - base_) * entry, line, entry);
        if (number - base_ >= filled_) filled_ = number - base_ + 1;
    } else {
        spool_.writeAt(static_cast<std::uint64_t>(number) * entry, line, entry);
    }
}

void Xref::flushWindow() {
    // Entries of the window not set yet are written too (as whatever the window holds) and
    // set later through the file; each entry is set exactly once before the table is written.
    if (filled_)
        spool_.writeAt(static_cast<std::uint64_t>(base_) * entry, entries_,
                       static_cast<std::size_t>(filled_) * entry);
    filled_ = 0;
}

void Xref::writeTable(Output& out, int count) {
    flushWindow();
    std::string head = "xref\n0 ";
    head += std::to_string(count);
    head += "\n0000000000 65535 f\r\n";
    out.write(head);
    char chunk[window * entry];
    for (std::uint64_t at = entry; at < static_cast<std::uint64_t>(count) * entry;) {
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof chunk, static_cast<std::uint64_t>(count) * entry - at));
        const std::size_t got = spool_.readAt(at, chunk, want);
        if (got != want) throw WriteError("Cannot read a temporary file: it is short");
        out.write(std::string_view(chunk, got));
        at += got;
    }
}

} // namespace pdf
