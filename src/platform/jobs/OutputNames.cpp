#include "OutputNames.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SysUtils.h"

namespace {
constexpr const char* TempPrefix = ".pagepair-";
constexpr const char* TempSuffix = ".pdf.part";

// A dangling link is taken too: publishing will not replace it.
bool nameTaken(const QString& path) {
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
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

int CreateJobTemporary(const std::string& dir, std::string& path) {
    path = dir + "/" + TempPrefix + "XXXXXX" + TempSuffix;
    const int fd = ::mkostemps(path.data(), static_cast<int>(std::strlen(TempSuffix)), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::strerror(errno));
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return fd;
}

void RemoveStaleJobTemporaries(const std::string& dir) {
    RemoveStaleTemporaries(dir, TempPrefix, TempSuffix, StaleTemporarySeconds);
}

std::string PublishTemporary(const std::string& temporary, const QString& planned,
                             int plannedNumber, const QString& wanted, bool numbered) {
    const QString dir = QFileInfo(planned).absolutePath();
    for (int n = plannedNumber;; ++n) {
        const std::string path = LocalPath(
            n == plannedNumber
                ? planned
                : dir + "/" + QFileInfo(NumberedFileName(wanted, n, numbered)).fileName());
        int error = 0;
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
            0) {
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
