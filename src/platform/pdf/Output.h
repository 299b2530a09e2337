#pragma once
// The document's bytes on their way to the sink, buffered, counted (object offsets for the
// cross-reference table), and the temporary file that holds what a long document must
// remember but not keep in memory.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Sink.h"

namespace pdf {

class Output {
public:
    // (The buffer grows as it fills: a file of a few kilobytes, as a job for each sheet
    // makes, costs no block of the full size.)
    explicit Output(Sink& sink) : sink_(sink) {}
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

// Where each object is, by number: at an offset of the file, or in an object stream. Held in
// memory for the first few thousand objects; a document of millions of objects spools them to
// a temporary file made then, so it keeps none of them in memory. Written out as the
// cross-reference stream.
class Xref {
public:
    explicit Xref(std::string folder) : folder_(std::move(folder)) {}
    void setOffset(int number, std::uint64_t offset) { set(number, {offset, 0, 1}); }
    void setPacked(int number, int stream, int index) {
        set(number, {static_cast<std::uint64_t>(stream), static_cast<std::uint32_t>(index), 2});
    }
    // The cross-reference stream of objects 0 .. count - 1, all set but its own, `number`,
    // which begins at `offset`; `trailer` holds the entries it adds to its dictionary.
    void writeStream(Output& out, int count, int number, std::uint64_t offset,
                     std::string_view trailer);

private:
    struct Entry {
        std::uint64_t value; // offset, or the object stream's number
        std::uint32_t index; // in the object stream
        std::uint32_t type;  // 1: at an offset, 2: in an object stream
    };
    void set(int number, Entry entry);
    void flushWindow();
    Spool& spool();
    static constexpr int window = 4096;
    std::string folder_;
    std::unique_ptr<Spool> spool_;
    // Most objects are written in the order of their numbers: they gather here.
    int base_ = 0;
    int filled_ = 0; // entries base_ .. base_ + filled_ - 1 are in the window, any order
    std::vector<Entry> entries_; // grown to `window` as needed
};

} // namespace pdf
