/*
 * Reads and writes text by lines through a bare file descriptor. Reset opens and checks a plain
 * file and notes its size, identity and modification time; fill then brings in one buffer at a
 * time, nextStop finds the next line end or Ctrl-Z in it, and takeLine joins the pieces into a
 * line. The readers share the position kept in pos_, len_ and consumed_, so a change to one must
 * keep the others true. Writing keeps no buffer. CheckChange needs the descriptor still open, so
 * it comes before Close or Release.
 */
#include "TextFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/Utf8.h"

namespace {
constexpr char CtrlZ = 26;

// The kernel's own files give their size as 0 and their text when read: those are read to
// their end. They do not grow without end.
bool sizeIsNotKnown(int fd, const struct stat& st) {
    // An ordinary empty file also has size 0, and only its file system tells it apart. Where
    // fstatfs fails the file counts as empty, and fill stops at once on a limit of 0.
    if (st.st_size != 0) return false;
    struct statfs fs {};
    return ::fstatfs(fd, &fs) == 0 && (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC);
}
} // namespace

std::string IOErrorMessage(int code) {
    switch (code) {
    case ioFileNotFound:
        return "File not found";
    case ioPathNotFound:
        return "Path not found";
    case ioTooManyOpenFiles:
        return "Too many open files";
    case ioAccessDenied:
        return "File access denied";
    case ioReadError:
        return "Disk read error";
    case ioDiskFull:
        return "Disk full";
    case ioFileNotOpen:
        return "File not open";
    case ioNotOpenForInput:
        return "File not open for input";
    case ioNotOpenForOutput:
        return "File not open for output";
    default:
        return "I/O error " + std::to_string(code);
    }
}

// Folds many system errors into few result codes. An errno with no match is returned unchanged, so
// EINVAL, 22 on Linux, ends up as "I/O error 22".
int IOResultFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return ioFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return ioPathNotFound;
    case EMFILE:
    case ENFILE:
        return ioTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
        return ioAccessDenied;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ioDiskFull;
    case EIO:
        return ioReadError;
    default:
        return err;
    }
}

void RaiseInOutError(int code) {
    throw EInOutError(code, IOErrorMessage(code));
}

TextFile::TextFile() = default;

TextFile::~TextFile() {
    Release();
}

int TextFile::Reset(const std::string& path) {
    Release();
    failure_.clear();
    // Non-blocking so that a FIFO without a writer cannot hang the open; no terminal may
    // become ours by being opened.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because building the detail may itself change errno.
        const int err = errno;
        failure_ = FileErrorDetail(path, err);
        return IOResultFromErrno(err);
    }
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0) {
        err = errno;
        failure_ = FileErrorDetail(path, err);
    } else if (!S_ISREG(st.st_mode)) {
        // A folder, a pipe or a device: a pipe may never be written, /dev/zero never ends.
        err = S_ISDIR(st.st_mode) ? EISDIR : EACCES;
        // For anything but a folder no system call failed: EACCES is this method's own choice, so
        // the detail is given 0 in its place.
        failure_ = FileErrorDetail(path, S_ISDIR(st.st_mode) ? EISDIR : 0);
    }
    if (err != 0) {
        ::close(fd);
        return IOResultFromErrno(err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    reading_ = true;
    atEnd_ = false;
    pendingCr_ = false;
    pos_ = len_ = 0;
    path_ = path;
    limited_ = !sizeIsNotKnown(fd, st);
    limit_ = static_cast<std::uint64_t>(st.st_size);
    consumed_ = 0;
    endedShort_ = false;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    modified_ = st.st_mtim;
    if (!buffer_) buffer_.reset(new char[capacity_]);
    return ioOK;
}

// The open itself empties an existing file, so its old text is lost even if nothing is written
// afterwards.
int TextFile::Rewrite(const std::string& path) {
    Release();
    // Non-blocking for the open only: a FIFO without a reader fails instead of hanging.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return IOResultFromErrno(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    reading_ = false;
    limited_ = false;
    return ioOK;
}

void TextFile::CheckedReset(const std::string& path) {
    int code = Reset(path);
    if (code != ioOK) throw EInOutError(code, IOErrorMessage(code), failure_);
}

TextFile::Change TextFile::CheckChange() const {
    if (fd_ < 0 || !reading_) return Change::None;
    if (endedShort_) return Change::Changed;
    struct stat now {};
    if (::fstat(fd_, &now) != 0) return Change::None;
    const auto size = static_cast<std::uint64_t>(now.st_size);
    if (limited_ && size < limit_) return Change::Changed;
    // A file deleted meanwhile was still read whole; another file under its name is another
    // text than the one printed.
    struct stat atPath {};
    if (::stat(path_.c_str(), &atPath) == 0 &&
        (atPath.st_dev != device_ || atPath.st_ino != inode_))
        return Change::Changed;
    if (!limited_) return Change::None;
    // Asked before the modification time, since appending changes that time too: a file of 100
    // bytes at the open and 150 now is Grew, while one still at 100 with a new time is Changed.
    if (size > limit_) return Change::Grew;
    const bool touched =
        now.st_mtim.tv_sec != modified_.tv_sec || now.st_mtim.tv_nsec != modified_.tv_nsec;
    return touched ? Change::Changed : Change::None;
}

// Overwrites the buffer from its start, so callers ask only when pos_ == len_. True means at least
// one byte is waiting at pos_; on false pos_ and len_ are left equal.
bool TextFile::fill() {
    if (atEnd_) return false;
    std::size_t want = capacity_;
    if (limited_) {
        if (consumed_ >= limit_) {
            atEnd_ = true;
            return false;
        }
        // With a limit of 100000 and a buffer of 65536 the first read asks for 65536 bytes and, if
        // that is filled, the second for 34464, so text added since the open is not taken.
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit_ - consumed_));
    }
    while (true) {
        ssize_t n = ::read(fd_, buffer_.get(), want);
        if (n > 0) {
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            consumed_ += len_;
            return true;
        }
        if (n == 0) {
            if (limited_ && consumed_ < limit_) endedShort_ = true;
            atEnd_ = true;
            return false;
        }
        if (errno != EINTR) RaiseInOutError(IOResultFromErrno(errno));
    }
}

namespace {
// ScanLine relies on this and nextStop on its own comparisons too: both must know the same three
// bytes, or the look-ahead would end elsewhere than the reader.
bool isStop(char c) {
    return c == '\n' || c == '\r' || c == CtrlZ;
}
} // namespace

// One pass for all three stop bytes: lines are short, and a search per byte kind would
// cost a call each per line.
std::size_t TextFile::nextStop() {
    const char* b = buffer_.get();
    std::size_t i = pos_;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'), z = _mm_set1_epi8(CtrlZ);
    for (; i + 16 <= len_; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                         _mm_cmpeq_epi8(v, z));
        // Bit k of the mask stands for byte k, so the lowest set bit is the first stop: a mask of
        // 0x28 has bits 3 and 5 set and gives i + 3.
        if (const int mask = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
#endif
    for (; i < len_; ++i)
        if (isStop(b[i])) return i;
    return len_;
}

void TextFile::skipPendingLf() {
    if (!pendingCr_) return;
    // Read only now, when more is asked for: a pipe's writer may not have sent the next byte.
    if (pos_ == len_ && !fill()) return;
    pendingCr_ = false;
    if (buffer_[pos_] == '\n') ++pos_;
}

bool TextFile::Eof() {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (!reading_) RaiseInOutError(ioNotOpenForInput);
    // Must come before the end test: if a file's last CR LF is split between two reads, the LF
    // left over would otherwise count as one more, empty line.
    skipPendingLf();
    if (pos_ == len_ && !fill()) return true;
    if (buffer_[pos_] == CtrlZ) {
        // Makes fill refuse from here on, so what follows the Ctrl-Z is not delivered until Seek
        // or Reset clears the flag.
        atEnd_ = true;
        pos_ = len_;
        return true;
    }
    return false;
}

void TextFile::Seek(std::uint64_t offset) {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (!reading_) RaiseInOutError(ioNotOpenForInput);
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        RaiseInOutError(IOResultFromErrno(errno));
    // consumed_ is the file offset just past the buffer, and BytesRead subtracts what is still
    // unread in it: 65536 read with 65436 unread gives 100. With the buffer emptied, both equal
    // offset.
    consumed_ = offset;
    pos_ = len_ = 0;
    pendingCr_ = false;
    atEnd_ = false;
}

std::string TextFile::ReadLn() {
    std::string line;
    ReadLn(line);
    return line;
}

void TextFile::ReadLn(std::string& line) {
    ReadLn(line, line.max_size());
}

bool TextFile::ReadLn(std::string& line, std::size_t maxBytes) {
    line.clear();
    return takeLine(line, maxBytes, false);
}

bool TextFile::ReadLnPart(std::string& part, std::size_t maxBytes) {
    part.clear();
    return takeLine(part, maxBytes, true);
}

// Collects one line across as many buffers as it spans. For "abcdef" and maxBytes 4, keepRest
// gives "abcd" and false, then "ef" and true on the next call; without it the line is "abcd" with
// false, and "ef" is dropped.
bool TextFile::takeLine(std::string& out, std::size_t maxBytes, bool keepRest) {
    if (Eof()) return true;
    bool whole = true;
    while (true) {
        const std::size_t stop = nextStop();
        const std::size_t span = stop - pos_;
        const std::size_t room = maxBytes - out.size();
        out.append(buffer_.get() + pos_, std::min(span, room));
        if (span > room) {
            if (keepRest) {
                pos_ += room;
                return false;
            }
            whole = false;
        }
        pos_ = stop;
        if (stop < len_) {
            const char end = buffer_[stop];
            if (end == CtrlZ) {
                atEnd_ = true;
                pos_ = len_;
                return whole;
            }
            ++pos_;
            if (end == '\r') {
                if (pos_ < len_) {
                    if (buffer_[pos_] == '\n') ++pos_;
                } else {
                    pendingCr_ = true;
                }
            }
            return whole;
        }
        if (!fill()) return whole;
    }
}

namespace {
// Checks UTF-8 a piece at a time: a character cut at a piece's end waits for the next.
struct Utf8Check {
    bool valid = true;
    std::string carry;
    void add(const char* data, std::size_t size) {
        if (!valid) return;
        // Declared outside the if, because data may point into it until the end of the method.
        std::string joined;
        if (!carry.empty()) {
            joined = carry;
            joined.append(data, size);
            data = joined.data();
            size = joined.size();
        }
        // The last character's lead byte, if that character may still go on.
        std::size_t cut = size;
        // If a piece ends in E2 82, the lead byte E2 is 2 back but needs 3 bytes, so both go to
        // carry; when AC follows, the joined three are checked together.
        for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
            const auto c = static_cast<unsigned char>(data[size - back]);
            if ((c & 0xC0) == 0x80) continue;
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (len > back) cut = size - back;
            break;
        }
        valid = text::IsValidUtf8(data, cut);
        carry.assign(data + cut, size - cut);
    }
    // A carry left at the end is a character that was cut off, so the text is not UTF-8.
    bool done() const { return valid && carry.empty(); }
};

bool onlyBlanks(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] != ' ' && data[i] != '\t') return false;
    return true;
}
} // namespace

// Leaves the reader where it is: the unread part of the buffer is scanned, then the file itself
// with pread, which does not move the descriptor's offset. `taken` is checked first because a
// character may begin in it and end in the unread bytes.
TextFile::LineFacts TextFile::ScanLine(const std::string& taken) {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (!reading_) RaiseInOutError(ioNotOpenForInput);
    Utf8Check check;
    check.add(taken.data(), taken.size());
    bool blank = onlyBlanks(taken.data(), taken.size());
    auto scan = [&](const char* data, std::size_t size) {
        const char* end = data;
        while (end < data + size && !isStop(*end))
            ++end;
        check.add(data, static_cast<std::size_t>(end - data));
        if (blank) blank = onlyBlanks(data, static_cast<std::size_t>(end - data));
        return end < data + size;
    };
    if (!scan(buffer_.get() + pos_, len_ - pos_)) {
        // Read ahead where the reader will read next, and no further than it will.
        std::unique_ptr<char[]> ahead(new char[capacity_]);
        std::uint64_t at = consumed_;
        while (!limited_ || at < limit_) {
            std::size_t want = capacity_;
            if (limited_)
                want = static_cast<std::size_t>(std::min<std::uint64_t>(want, limit_ - at));
            const ssize_t n = ::pread(fd_, ahead.get(), want, static_cast<off_t>(at));
            if (n < 0) {
                if (errno == EINTR) continue;
                RaiseInOutError(IOResultFromErrno(errno));
            }
            if (n == 0 || scan(ahead.get(), static_cast<std::size_t>(n))) break;
            at += static_cast<std::uint64_t>(n);
        }
    }
    return {check.done(), !blank};
}

void TextFile::writeAll(const char* data, std::size_t size) {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (reading_) RaiseInOutError(ioNotOpenForOutput);
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseInOutError(IOResultFromErrno(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void TextFile::Write(const std::string& text) {
    writeAll(text.data(), text.size());
}

void TextFile::WriteLn(const std::string& text) {
    std::string line = text;
    line += "\r\n";
    writeAll(line.data(), line.size());
}

void TextFile::Sync() {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (reading_) RaiseInOutError(ioNotOpenForOutput);
    while (::fdatasync(fd_) != 0) {
        // Devices and pipes have nothing to force out.
        if (errno == EINVAL || errno == EROFS) return;
        if (errno != EINTR) RaiseInOutError(IOResultFromErrno(errno));
    }
}

void TextFile::Close() {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    int fd = fd_;
    // Cleared before the close, so that after an error the destructor does not close the number
    // again, which another file may have by then. EINTR is no failure: Linux has released the
    // descriptor already.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) RaiseInOutError(IOResultFromErrno(errno));
}

// An error from close is lost here; a writer that needs to know of it calls Close.
void TextFile::Release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Drops unread bytes without adjusting consumed_, so call it before reading starts. With size 1
// each CR is the buffer's last byte, which sends every CR LF through skipPendingLf.
void TextFile::SetBufferSizeForTests(std::size_t size) {
    capacity_ = size == 0 ? 1 : size;
    buffer_.reset(new char[capacity_]);
    pos_ = len_ = 0;
}
