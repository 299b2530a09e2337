#pragma once
// The document's bytes on their way to the sink, buffered, counted (object offsets for the
// cross-reference table), and the temporary file that holds what a long document must
// remember but not keep in memory.
#include <cstdint>
#include <string>
#include <string_view>

#include "Sink.h"

namespace pdf {

class Output {
public:
    explicit Output(Sink& sink) : sink_(sink) { buffer_.reserve(capacity); }
    void write(std::string_view bytes) {
        offset_ += bytes.size();
        if (buffer_.size() + bytes.size() > capacity) {
            flush();
            if (bytes.size() > capacity) {
                sink_.write(bytes.data(), bytes.size());
                return;
            }
        }
        buffer_.append(bytes);
    }
    void flush();
    std::uint64_t offset() const { return offset_; }

private:
    static constexpr std::size_t capacity = 64 * 1024;
    Sink& sink_;
    std::string buffer_;
    std::uint64_t offset_ = 0;
};

// An unlinked file in `folder` (or $TMPDIR, or /tmp), gone when closed: records of fixed size
// written anywhere, read back in order. Throws WriteError with the system's message.
class Spool {
public:
    explicit Spool(const std::string& folder);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    void writeAt(std::uint64_t offset, const char* data, std::size_t size);
    // Reads up to size bytes at offset; returns how many there were.
    std::size_t readAt(std::uint64_t offset, char* data, std::size_t size);

private:
    int fd_ = -1;
};

// Where each object begins, by number, spooled so that a document of millions of objects keeps
// none of them in memory; written out as the classic cross-reference table.
class Xref {
public:
    explicit Xref(const std::string& folder) : spool_(folder) {}
    void set(int number, std::uint64_t offset);
    // The table of objects 0 .. count - 1, all of which must have been set.
    void writeTable(Output& out, int count);

private:
    void flushWindow();
    static constexpr int window = 4096;
    static constexpr int entry = 20;
    Spool spool_;
    // Most objects are written in the order of their numbers: they gather here.
    int base_ = 0;
    int filled_ = 0; // entries base_ .. base_ + filled_ - 1 are in the window, any order
    char entries_[window * entry];
};

} // namespace pdf
