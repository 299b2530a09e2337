#include "PagepairAbout.h"

#include <QKeyEvent>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "platform/TextCodec.h"
#include "platform/TextFile.h"

TForAbout* ForAbout = nullptr;

namespace {
[[noreturn]] void cannotOpen(const std::string& path) {
    // The program's folder is anybody's choice of name: a long one must not flood the box.
    throw Exception("Cannot open file " + CutForMessage(path));
}

// The whole file, refused when it is more than the memo holds. Only a regular file is read:
// a pipe or a device would block start-up or never end.
std::string readHelpFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) cannotOpen(path);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) cannotOpen(path);
    if (st.st_size > MemoCapacity) throw Exception("Text exceeds memo capacity");
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) RaiseInOutError(IOResultFromErrno(errno));
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // The file may have grown since it was measured.
        if (static_cast<long long>(bytes.size()) > MemoCapacity)
            throw Exception("Text exceeds memo capacity");
    }
    return bytes;
}
} // namespace

QString HelpText(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    std::size_t start = 0;
    for (;;) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        // Each line is decoded on its own, as the printing routines do.
        text += DecodeText(bytes.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        text += '\n';
        start =
            end + (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n' ? 2 : 1);
    }
    return text;
}

TForAbout::TForAbout(QWidget* parent) : TForm(parent) {
    setupUi(this);
    move(200, 112);
    // Made first so it leads the tab order; drawn over the memo's last pixel row it overlaps.
    BBOK->raise();
    BBOK->OnClick = [this] { BBOKClick(BBOK); };
    CreateDoing = "read the help text";
}

void TForAbout::FormCreate() {
    HelpFile = ExtractFilePath(Application->ExeName()) + "Pagepair.txt";
    if (!FileExists(HelpFile)) {
        ShowMessage("Help File not found");
        return;
    }
    Memo1->setPlainText(HelpText(readHelpFile(HelpFile)));
}

void TForAbout::BBOKClick(QObject*) {
    Close();
}

void TForAbout::Show() {
    show();
    raise();
    activateWindow();
}

void TForAbout::keyPressEvent(QKeyEvent* event) {
    // BBOK is the default button: Return presses it wherever the memo does not take the key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && BBOK->isEnabled()) {
        BBOK->click();
        return;
    }
    // Escape closes the window as it closes a dialog; the memo lets the key through.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Close();
        return;
    }
    TForm::keyPressEvent(event);
}
