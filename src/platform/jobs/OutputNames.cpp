#include "OutputNames.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SysUtils.h"

namespace {
constexpr const char* TempPrefix = ".pagepair-";
constexpr const char* TempSuffix = ".pdf.part";

// A dangling link is taken too: publishing will not replace it. (One lstat: a job for each
// sheet asks once a file.)
bool nameTaken(const QString& path) {
    struct stat st {};
    return ::lstat(LocalPath(path).c_str(), &st) == 0;
}
} // namespace

QString NumberedFileName(const QString& wanted, int number, bool numbered) {
    QString name = wanted.isEmpty() ? QStringLiteral("Pagepair.pdf") : wanted;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".pdf");
    if (number < 1) number = 1;
    if (number == 1 && !numbered) return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString stem = name.left(name.size() - suffix.size() - 1);
    return stem + "-" + QString::number(number) + "." + suffix;
}

QString FindFreeFileName(const QString& wanted, int* number, int from, bool numbered) {
    int i = from < 2 ? 1 : from;
    while (nameTaken(NumberedFileName(wanted, i, numbered)))
        ++i;
    if (number) *number = i;
    return NumberedFileName(wanted, i, numbered);
}

std::string LocalPath(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

int CreateJobTemporary(const std::string& dir, std::string& path, bool unnamed) {
    // An unnamed file where the file system makes one and /proc can name it for linkat: no
    // entry in the folder until it is whole, one change of the folder (the link) instead of
    // a create and a rename, and nothing left behind by a run that is killed.
    static const bool procNamesFiles = ::access("/proc/self/fd", X_OK) == 0;
    if (unnamed && procNamesFiles) {
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            path.clear();
            return fd;
        }
    }
    // mkstemp's names, made here so that the file is created 0666 and the system applies the
    // umask (and a folder's default ACL) itself: no umask round trip and no fchmod a file.
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}() ^
                                        (static_cast<std::uint64_t>(::getpid()) << 32)};
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::uint64_t bits = random();
        path = dir + "/" + TempPrefix;
        for (int i = 0; i < 6; ++i, bits /= 62)
            path += letters[bits % 62];
        path += TempSuffix;
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) break;
    }
    const int error = errno;
    path.clear();
    throw std::runtime_error(std::strerror(error));
}

void RemoveStaleJobTemporaries(const std::string& dir) {
    RemoveStaleTemporaries(dir, TempPrefix, TempSuffix, StaleTemporarySeconds);
}

std::string PublishTemporary(const std::string& temporary, int fd, const QString& planned,
                             int plannedNumber, const QString& wanted, bool numbered) {
    const std::string byDescriptor = "/proc/self/fd/" + std::to_string(fd);
    const QString dir = QFileInfo(planned).absolutePath();
    for (int n = plannedNumber;; ++n) {
        const std::string path = LocalPath(
            n == plannedNumber
                ? planned
                : dir + "/" + QFileInfo(NumberedFileName(wanted, n, numbered)).fileName());
        int error = 0;
        if (temporary.empty()) {
            // linkat refuses an existing name, as renameat2 below does.
            if (::linkat(AT_FDCWD, byDescriptor.c_str(), AT_FDCWD, path.c_str(),
                         AT_SYMLINK_FOLLOW) != 0)
                error = errno;
        } else if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(),
                               RENAME_NOREPLACE) == 0) {
        } else if ((errno == EINVAL || errno == ENOSYS) &&
                   ::link(temporary.c_str(), path.c_str()) == 0) {
            // File systems without renameat2: link refuses an existing name just the same.
            ::unlink(temporary.c_str());
        } else {
            error = errno;
        }
        if (error == EEXIST) continue;
        if (error) throw std::runtime_error("Cannot write " + path + ": " + std::strerror(error));
        return path;
    }
}
