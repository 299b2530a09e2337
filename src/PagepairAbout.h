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
};

extern TForAbout* ForAbout;

// The most help text the memo takes.
constexpr long long MemoCapacity = 8 * 1024 * 1024;
