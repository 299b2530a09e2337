#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Pagepairu.h"
#include "platform/TextFile.h"

std::string SettingsPath() { return ExtractFilePath(Application->ExeName()) + "Pagepair.cfg"; }

void LoadSettings() {
    const std::string path = SettingsPath();
    if (!FileExists(path)) return;
    // Only a plain file is read: a device such as /dev/zero would never end line 1.
    struct stat st{};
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
// write never leaves them truncated. A link or a device is written through in place.
struct SettingsTarget {
    std::string writePath;
    std::string finalPath;
    bool replace = false;
};

bool chooseTarget(const std::string& path, SettingsTarget& target) {
    target.finalPath = target.writePath = path;
    struct stat st{};
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return true;
    mode_t mode = 0666;
    if (exists) {
        // Refuse here what an in-place write would refuse: a rename would replace it.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) return false;
        ::close(fd);
        mode = st.st_mode & 07777;
    } else {
        mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return exists; // folder closed to new files: write the old file in place
    ::fchmod(fd, mode);
    ::close(fd);
    target.writePath = temp;
    target.replace = true;
    return true;
}
} // namespace

void SaveSettings(TPrinter* printer) {
    const std::string path = SettingsPath();
    const std::string folder = ExtractFilePath(CurrentFile);
    SettingsTarget target;
    TextFile file;
    if (!chooseTarget(path, target) || file.Rewrite(target.writePath) != ioOK) {
        if (target.replace) ::unlink(target.writePath.c_str());
        ShowMessage("You must enter a Filename to Save!");
        return;
    }
    try {
        file.WriteLn(folder);
        file.WriteLn(printer->Canvas()->Font.Name());
        file.WriteLn(IntToStr(printer->Canvas()->Font.Size()));
        file.Close();
        if (target.replace && ::rename(target.writePath.c_str(), target.finalPath.c_str()) != 0)
            RaiseInOutError(IOResultFromErrno(errno));
    } catch (...) {
        file.Release();
        if (target.replace) ::unlink(target.writePath.c_str());
        throw;
    }
}
