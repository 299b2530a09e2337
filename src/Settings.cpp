#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Pagepairu.h"
#include "platform/TextFile.h"

namespace {
// A settings line longer than this is no value of ours; it is skipped, never held.
constexpr std::size_t MaxSettingsLine = 64 * 1024;

std::string besideExecutable() {
    return ExtractFilePath(Application->ExeName()) + "Pagepair.cfg";
}

// $XDG_CONFIG_HOME/pagepair/Pagepair.cfg (~/.config/...), or "" with no home to keep it in.
std::string userSettingsPath() {
    std::string base;
    // A relative XDG_CONFIG_HOME is invalid and ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        std::string home;
        if (const char* env = std::getenv("HOME"); env && env[0] == '/')
            home = env;
        else if (const passwd* pw = ::getpwuid(::getuid());
                 pw && pw->pw_dir && pw->pw_dir[0] == '/')
            home = pw->pw_dir;
        if (home.empty()) return {};
        base = home + "/.config";
    }
    if (base.back() != '/') base += '/';
    return base + "pagepair/Pagepair.cfg";
}

// An installed copy sits in a folder its users may not write.
bool executableFolderWritable() {
    const std::string folder = ExtractFilePath(Application->ExeName());
    return ::access(folder.empty() ? "." : folder.c_str(), W_OK) == 0;
}

// Creates the missing folders above path, private to the user as XDG asks.
bool makeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// A save writes the new settings under a hidden name beside the file first.
std::string temporaryPattern(const std::string& finalPath) {
    return ExtractFilePath(finalPath) + "." + ExtractFileName(finalPath) + ".XXXXXX";
}

// A run killed in the middle of a save leaves its hidden temporary: removed once it is old.
void removeStaleSaves() {
    // Appended piece by piece: GCC 12 at -O3 takes "." + name + "." for an overlapping copy.
    std::string prefix = ".";
    prefix += ExtractFileName(besideExecutable());
    prefix += '.';
    const std::string here = ExtractFilePath(besideExecutable());
    RemoveStaleTemporaries(here, prefix, "", StaleTemporarySeconds);
    if (const std::string own = ExtractFilePath(userSettingsPath()); !own.empty() && own != here)
        RemoveStaleTemporaries(own, prefix, "", StaleTemporarySeconds);
}

[[noreturn]] void unreadableSize(const std::string& line) {
    throw EConvertError("'" + CutForMessage(line) + "' is not a valid integer value");
}
} // namespace

std::string SettingsPath() {
    // A copy whose folder the user may write keeps its settings beside it, as it always did.
    if (executableFolderWritable()) return besideExecutable();
    const std::string own = userSettingsPath();
    return own.empty() ? besideExecutable() : own;
}

void LoadSettings() {
    removeStaleSaves();
    std::string path = SettingsPath();
    // The file beside an installed copy is the default until the user has one of their own.
    if (!FileExists(path)) path = besideExecutable();
    if (!FileExists(path)) return;
    TextFile file;
    // Only a plain file opens: a device such as /dev/zero would never end line 1.
    if (file.Reset(path) != ioOK) return;
    std::string folder, face, size;
    const bool folderWhole = file.ReadLn(folder, MaxSettingsLine);
    file.ReadLn(face, MaxSettingsLine);
    const bool sizeWhole = file.ReadLn(size, MaxSettingsLine);
    file.Close();
    TFont& font = Printer()->Canvas()->Font;
    // A folder cut short would name some other folder.
    CurrentFile = folderWhole ? folder : std::string();
    if (!face.empty()) font.SetName(face);
    // Digits cut short would read as another number.
    if (!sizeWhole) unreadableSize(size);
    font.SetSize(StrToInt(size));
}

namespace {
// The settings are written to a new file that then replaces the old one, so a failed
// write never leaves them truncated. A symbolic link is followed and its target replaced,
// so the link stays. Anything else but a plain file of our own (a device, a file with other
// names) is written through in place: a rename would replace it.
struct SettingsTarget {
    std::string writePath;
    std::string finalPath;
    bool replace = false;
    bool unchanged = false;
};

// What the last save found the file to hold. A save that finds the same file again (same
// inode, size, change and modification times), to hold the same bytes, need not read it: the
// two-up job saves before every sheet. Kept only where the file last changed before the coarse
// clock's tick in which it was read, so that a change after the read bears a later time.
struct KnownFile {
    std::string path, content;
    struct stat st {};
};
KnownFile known;

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mode == b.st_mode && a.st_nlink == b.st_nlink && a.st_uid == b.st_uid &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool knownToHold(const std::string& path, const std::string& content) {
    if (known.path.empty() || known.path != path || known.content != content) return false;
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && sameFile(st, known.st);
}

void remember(const std::string& path, const std::string& content, const struct stat& st,
              const timespec& readAt) {
    const bool before = st.st_ctim.tv_sec < readAt.tv_sec ||
                        (st.st_ctim.tv_sec == readAt.tv_sec && st.st_ctim.tv_nsec < readAt.tv_nsec);
    if (!before) {
        known.path.clear();
        return;
    }
    known.path = path;
    known.content = content;
    known.st = st;
}

// True when the plain file at path holds exactly these bytes.
bool holds(const std::string& path, off_t size, const std::string& content) {
    if (size != static_cast<off_t>(content.size())) return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(content.size(), '\0');
    return in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) && bytes == content;
}

bool chooseTarget(const std::string& path, const std::string& content, SettingsTarget& target) {
    target.finalPath = target.writePath = path;
    timespec readAt{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &readAt);
    struct stat st {};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // A dangling link or a loop is written through, which creates the target if it can.
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return true;
        target.finalPath = target.writePath = real;
        std::free(real);
        exists = ::lstat(target.finalPath.c_str(), &st) == 0;
        if (!exists) return true;
    }
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return true;
    const std::string& finalPath = target.finalPath;
    mode_t mode = 0666;
    if (exists) {
        // Refuse here what an in-place write would refuse: a rename would get past it.
        int fd = ::open(finalPath.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
        // Every sheet saves the same three lines again: a file that holds them already is
        // left as it is, which spares the disk a write and a flush per sheet.
        if (holds(finalPath, st.st_size, content)) {
            target.unchanged = true;
            if (finalPath == path) remember(path, content, st, readAt);
            return true;
        }
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    std::string temp = temporaryPattern(finalPath);
    int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        // A folder closed to new files still lets the old file be written in place.
        return exists && (errno == EACCES || errno == EPERM);
    }
    ::fchmod(fd, mode);
    // Keeps the owner when root saves another user's settings.
    if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Only root may give a file away; anyone else owns the new file already.
    }
    ::close(fd);
    target.writePath = temp;
    target.replace = true;
    return true;
}

void writeSettings(TextFile& file, const std::string& folder, TPrinter* printer) {
    file.WriteLn(folder);
    file.WriteLn(printer->Canvas()->Font.Name());
    file.WriteLn(IntToStr(printer->Canvas()->Font.Size()));
}

// Writes the new file and renames it over the old one. False when the rename is refused
// although the old file may be written (a file mounted in place, a folder that keeps its
// names): the caller then writes in place.
bool replaceSettings(const SettingsTarget& target, const std::string& folder, TPrinter* printer) {
    TextFile file;
    try {
        if (int code = file.Rewrite(target.writePath); code != ioOK) RaiseInOutError(code);
        writeSettings(file, folder, printer);
        file.Sync();
        file.Close();
        if (::rename(target.writePath.c_str(), target.finalPath.c_str()) == 0) return true;
        const int err = errno;
        ::unlink(target.writePath.c_str());
        if (err == EBUSY || err == EPERM || err == EACCES || err == EXDEV) return false;
        RaiseInOutError(IOResultFromErrno(err));
    } catch (...) {
        file.Release();
        ::unlink(target.writePath.c_str());
        throw;
    }
}
} // namespace

void SaveSettings(TPrinter* printer) {
    const std::string path = SettingsPath();
    std::string folder = ExtractFilePath(CurrentFile);
    // A line end or Ctrl-Z in a folder name would split the file and shift the font lines:
    // such a folder is not stored, as for a bare file name.
    if (folder.find_first_of("\r\n\x1A") != std::string::npos) folder.clear();
    const std::string content = folder + "\r\n" + printer->Canvas()->Font.Name() + "\r\n" +
                                IntToStr(printer->Canvas()->Font.Size()) + "\r\n";
    // Every sheet saves the same again: one lstat where the file is the one read before.
    if (knownToHold(path, content)) return;
    // The user's own file of an installed copy may be the first in its folder.
    if (path != besideExecutable() && !makeParents(path)) {
        ShowMessage("You must enter a Filename to Save!");
        return;
    }
    SettingsTarget target;
    if (!chooseTarget(path, content, target)) {
        ShowMessage("You must enter a Filename to Save!");
        return;
    }
    if (target.unchanged) return;
    if (target.replace && replaceSettings(target, folder, printer)) return;
    TextFile file;
    if (file.Rewrite(path) != ioOK) {
        ShowMessage("You must enter a Filename to Save!");
        return;
    }
    writeSettings(file, folder, printer);
    file.Close();
}
