#include "PagepairAbout.h"

#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "platform/Dialogs.h"
#include "platform/SysUtils.h"
#include "platform/TextCodec.h"

TForAbout* ForAbout = nullptr;

TForAbout::TForAbout(QWidget* parent) : TForm(parent) {
    setupUi(this);
    move(200, 112);
    BBOK->OnClick = [this] { BBOKClick(BBOK); };
}

void TForAbout::FormCreate() {
    HelpFile = ExtractFilePath(Application->ExeName()) + "Pagepair.txt";
    if (!FileExists(HelpFile)) {
        ShowMessage("Help File not found");
        return;
    }
    std::ifstream in(HelpFile, std::ios::binary);
    if (!in) throw Exception("Cannot open file " + HelpFile);
    struct stat st{};
    if (::stat(HelpFile.c_str(), &st) == 0 && st.st_size > MemoCapacity)
        throw Exception("Text exceeds memo capacity");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw Exception("Cannot open file " + HelpFile);
    // A carriage return, a line feed, or both together end one line.
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            text += '\n';
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
        } else {
            text += bytes[i];
        }
    }
    Memo1->setPlainText(DecodeText(text));
}

void TForAbout::BBOKClick(QObject*) { Close(); }

void TForAbout::Show() {
    show();
    raise();
    activateWindow();
}
