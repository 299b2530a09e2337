#pragma once
// Where a PDF's bytes go, front to back: a file descriptor, a CUPS job's document, a string in
// tests. A sink that cannot take the bytes throws; the writer then stops, and its caller must
// not take what was written for a whole file.
#include <cstddef>
#include <stdexcept>
#include <string>

namespace pdf {

// A failure to store the document, with the system's message ("No space left on device").
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Sink {
public:
    virtual ~Sink() = default;
    virtual void write(const char* data, std::size_t size) = 0;
};

// Writes to a descriptor it does not own, retrying short writes and EINTR.
class FdSink : public Sink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    void write(const char* data, std::size_t size) override;

private:
    int fd_;
};

class StringSink : public Sink {
public:
    void write(const char* data, std::size_t size) override { bytes.append(data, size); }
    std::string bytes;
};

} // namespace pdf
