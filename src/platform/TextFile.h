#pragma once
// Text files with this platform's line rules: a line ends at CR LF, at LF alone or at CR
// alone, and Ctrl-Z (26) ends the text. Only plain files are read: a device or a pipe could
// block or never end. A file is read as far as its size when it was opened, so a file that
// keeps growing still ends. Opening returns a result code; every later operation raises
// EInOutError on failure.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>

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
    // I/O checking on: raise EInOutError instead, carrying FailureDetail().
    void CheckedReset(const std::string& path);
    // Why the last Reset failed: the file's name and the system's reason.
    const std::string& FailureDetail() const { return failure_; }

    // What became of the file read since it was opened, asked once reading is over.
    enum class Change {
        None,
        // Longer than at the open, the part read unchanged: only what it held then is read.
        Grew,
        // Shorter than at the open, rewritten in place, or another file now at its path.
        Changed,
    };
    Change CheckChange() const;
    // The bytes the reader stops at: the file's size when it was opened.
    std::uint64_t SizeAtOpen() const { return limit_; }

    bool IsOpen() const { return fd_ >= 0; }
    bool Eof();
    // Past the end of the text this gives empty lines, as the run-time library does.
    std::string ReadLn();
    void ReadLn(std::string& line);
    // Keeps at most maxBytes of the line and skips the rest of it; false when it was cut.
    bool ReadLn(std::string& line, std::size_t maxBytes);
    // Takes at most maxBytes more of the line, so a long line is read in bounded parts; true
    // once its end was taken (the line end itself is never part of it).
    bool ReadLnPart(std::string& part, std::size_t maxBytes);
    // What a long line holds as a whole, `taken` being all that ReadLnPart gave of it so far:
    // the rest is read ahead to its end and left to be taken.
    struct LineFacts {
        bool utf8 = true;
        // Anything but spaces and tabs.
        bool hasText = false;
    };
    LineFacts ScanLine(const std::string& taken);
    void Write(const std::string& text);
    void WriteLn(const std::string& text);
    // Forces what was written onto the disk, so a write error cannot surface later.
    void Sync();
    void Close();
    // Closes without raising, for clean-up paths.
    void Release() noexcept;

    // Reading: the bytes taken so far (progress, against SizeAtOpen).
    std::uint64_t BytesRead() const { return consumed_ - (len_ - pos_); }
    // Reading: goes on from `offset`, a line's start as BytesRead gave it after Eof() said
    // false (so no line feed of a CR LF is pending there).
    void Seek(std::uint64_t offset);

    // Reader tests split the input at any size.
    void SetBufferSizeForTests(std::size_t size);

private:
    bool fill();
    // The line (or, with keepRest, its next part) appended to `out` up to maxBytes in all;
    // true when the line's end was reached.
    bool takeLine(std::string& out, std::size_t maxBytes, bool keepRest);
    // Drops the line feed of a CR LF split across two reads.
    void skipPendingLf();
    // The next line end or Ctrl-Z at or after pos_ in the buffer, or len_.
    std::size_t nextStop();
    void writeAll(const char* data, std::size_t size);

    int fd_ = -1;
    bool reading_ = false;
    std::string path_;
    std::string failure_;
    // The file as it was opened: reading stops at limit_ bytes.
    std::uint64_t limit_ = 0;
    std::uint64_t consumed_ = 0;
    bool limited_ = false;
    // The file ended before limit_: it was cut short meanwhile.
    bool endedShort_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    struct timespec modified_ {};
    bool atEnd_ = false;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 64 * 1024;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    // A line ended at a CR that was the buffer's last byte: a LF first in the next belongs to it.
    bool pendingCr_ = false;
};
