#include "TextFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char CtrlZ = 26;
}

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
    // Non-blocking so that a FIFO without a writer cannot hang the open.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return IOResultFromErrno(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return IOResultFromErrno(err);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    reading_ = true;
    atEnd_ = false;
    pos_ = len_ = 0;
    if (!buffer_) buffer_.reset(new char[capacity_]);
    return ioOK;
}

int TextFile::Rewrite(const std::string& path) {
    Release();
    // Non-blocking for the open only: a FIFO without a reader fails instead of hanging.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return IOResultFromErrno(errno);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
    reading_ = false;
    return ioOK;
}

void TextFile::CheckedReset(const std::string& path) {
    int code = Reset(path);
    if (code != ioOK) RaiseInOutError(code);
}

bool TextFile::fill() {
    if (atEnd_) return false;
    while (true) {
        ssize_t n = ::read(fd_, buffer_.get(), capacity_);
        if (n > 0) {
            pos_ = 0;
            len_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        if (errno != EINTR) RaiseInOutError(IOResultFromErrno(errno));
    }
}

bool TextFile::Eof() {
    if (fd_ < 0) RaiseInOutError(ioFileNotOpen);
    if (!reading_) RaiseInOutError(ioNotOpenForInput);
    if (pos_ == len_ && !fill()) return true;
    if (buffer_[pos_] == CtrlZ) {
        atEnd_ = true;
        pos_ = len_;
        return true;
    }
    return false;
}

std::string TextFile::ReadLn() {
    std::string line;
    ReadLn(line);
    return line;
}

void TextFile::ReadLn(std::string& line) {
    line.clear();
    if (Eof()) return;
    while (true) {
        const char* start = buffer_.get() + pos_;
        std::size_t avail = len_ - pos_;
        const void* cr = std::memchr(start, '\r', avail);
        std::size_t span =
            cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - start) : avail;
        if (const void* z = std::memchr(start, CtrlZ, span)) {
            line.append(start, static_cast<std::size_t>(static_cast<const char*>(z) - start));
            atEnd_ = true;
            pos_ = len_;
            return;
        }
        line.append(start, span);
        pos_ += span;
        if (cr) {
            ++pos_;
            if (pos_ == len_) fill();
            if (pos_ < len_ && buffer_[pos_] == '\n') ++pos_;
            return;
        }
        if (!fill()) return;
    }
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
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) RaiseInOutError(IOResultFromErrno(errno));
}

void TextFile::Release() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TextFile::SetBufferSizeForTests(std::size_t size) {
    capacity_ = size == 0 ? 1 : size;
    buffer_.reset(new char[capacity_]);
    pos_ = len_ = 0;
}
