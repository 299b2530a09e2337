#pragma once
// Text files with this platform's line rules: a line ends at CR LF, at LF alone or at CR
// alone, and Ctrl-Z (26) ends the text. Only plain files are read: a device or a pipe could
// block or never end. Opening returns a result code; every later operation raises
// EInOutError on failure.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "SysUtils.h"

// Result codes of the run-time library.
enum IOResultCode {
    ioOK = 0,
    ioFileNotFound = 2,
    ioPathNotFound = 3,
    ioTooManyOpenFiles = 4,
    ioAccessDenied = 5,
    ioReadError = 100,
    ioDiskFull = 101,
    ioFileNotOpen = 103,
    ioNotOpenForInput = 104,
    ioNotOpenForOutput = 105,
};

std::string IOErrorMessage(int code);
int IOResultFromErrno(int err);
[[noreturn]] void RaiseInOutError(int code);

class TextFile {
public:
    TextFile();
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // I/O checking off: the result code, 0 when the file is open. Reading refuses anything
    // but a plain file with ioAccessDenied.
    int Reset(const std::string& path);
    int Rewrite(const std::string& path);
    // I/O checking on: raise EInOutError instead.
    void CheckedReset(const std::string& path);

    bool IsOpen() const { return fd_ >= 0; }
    bool Eof();
    // Past the end of the text this gives empty lines, as the run-time library does.
    std::string ReadLn();
    void ReadLn(std::string& line);
    // Keeps at most maxBytes of the line and skips the rest of it; false when it was cut.
    bool ReadLn(std::string& line, std::size_t maxBytes);
    void Write(const std::string& text);
    void WriteLn(const std::string& text);
    // Forces what was written onto the disk, so a write error cannot surface later.
    void Sync();
    void Close();
    // Closes without raising, for clean-up paths.
    void Release() noexcept;

    // Reading: the bytes taken so far, and the file's size when it was opened (progress).
    std::uint64_t BytesRead() const { return filled_ - (len_ - pos_); }
    std::uint64_t SizeAtOpen() const { return sizeAtOpen_; }

    // Reader tests split the input at any size.
    void SetBufferSizeForTests(std::size_t size);

private:
    bool fill();
    // Drops the line feed of a CR LF split across two reads.
    void skipPendingLf();
    // The next line end or Ctrl-Z at or after pos_ in the buffer, or len_.
    std::size_t nextStop();
    void writeAll(const char* data, std::size_t size);

    int fd_ = -1;
    bool reading_ = false;
    bool atEnd_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 64 * 1024;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t filled_ = 0;
    std::uint64_t sizeAtOpen_ = 0;
    // A line ended at a CR that was the buffer's last byte: a LF first in the next belongs to it.
    bool pendingCr_ = false;
};
