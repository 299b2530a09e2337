#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "Pagepairu.h"
#include "platform/TextFile.h"

std::string SettingsPath() {
    return ExtractFilePath(Application->ExeName()) + "Pagepair.cfg";
}

void LoadSettings() {
    const std::string path = SettingsPath();
    if (!FileExists(path)) return;
    // Only a plain file is read: a device such as /dev/zero would never end line 1.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    TextFile file;
    if (file.Reset(path) != ioOK) return;
    std::string folder, face, size;
    file.ReadLn(folder);
    file.ReadLn(face);
    file.ReadLn(size);
    file.Close();
    TFont& font = Printer()->Canvas()->Font;
    CurrentFile = folder;
    if (!face.empty()) font.SetName(face);
    font.SetSize(StrToInt(size));
}

namespace {
// The settings are written to a new file that then replaces the old one, so a failed
// write never leaves them truncated. Anything but a plain file of our own (a link, a
// device, a file with other names) is written through in place: a rename would replace it.
struct SettingsTarget {
    std::string writePath;
    std::string finalPath;
    bool replace = false;
    bool unchanged = false;
};

// True when the plain file at path holds exactly these bytes.
bool holds(const std::string& path, off_t size, const std::string& content) {
    if (size != static_cast<off_t>(content.size())) return false;
    std::ifstream in(path, std::ios::binary);
    std::string bytes(content.size(), '\0');
    return in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) && bytes == content;
}

bool chooseTarget(const std::string& path, const std::string& content, SettingsTarget& target) {
    target.finalPath = target.writePath = path;
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) return true;
    mode_t mode = 0666;
    if (exists) {
        // Refuse here what an in-place write would refuse: a rename would get past it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) return false;
        ::close(fd);
        // Every sheet saves the same three lines again: a file that holds them already is
        // left as it is, which spares the disk a write and a flush per sheet.
        if (holds(path, st.st_size, content)) {
            target.unchanged = true;
            return true;
        }
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    std::string temp = path + ".XXXXXX";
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
    const std::string folder = ExtractFilePath(CurrentFile);
    SettingsTarget target;
    const std::string content = folder + "\r\n" + printer->Canvas()->Font.Name() + "\r\n" +
                                IntToStr(printer->Canvas()->Font.Size()) + "\r\n";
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
