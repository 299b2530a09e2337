#pragma once
// The About window with the help text read from beside the executable.
#include <string>

#include "platform/Application.h"
#include "ui_PagepairAbout.h"

class TForAbout : public TForm, public Ui_TForAbout {
    Q_OBJECT
public:
    explicit TForAbout(QWidget* parent = nullptr);
    std::string HelpFile;
    void FormCreate() override;
    void BBOKClick(QObject* sender);
    // Visible and in front; a visible window is only brought to the front.
    void Show();

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

extern TForAbout* ForAbout;

// The most help text the memo takes, in bytes of the file. QPlainTextEdit slows down badly
// long before its own limits; 8 MiB is some 100,000 lines of help, far more than any needs.
constexpr long long MemoCapacity = 8 * 1024 * 1024;

// The memo's text for the help file's bytes: a CR, an LF or a CR LF ends one line, and each
// line is decoded as the printing routines decode text.
QString HelpText(const std::string& bytes);
