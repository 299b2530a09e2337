#pragma once
// The real dialog host: Qt message boxes, file and font dialogs, and our printer dialog.
#include "Dialogs.h"

class QtDialogHost : public DialogHost {
public:
    void showMessage(const std::string& title, const std::string& text) override;
    int messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                   TMsgDlgButtons buttons) override;
    void errorBox(const std::string& title, const std::string& text) override;
    bool printerSetup(TPrinter& printer) override;
    bool print(TPrinter& printer) override;
    bool open(TOpenDialog& dialog) override;
    bool font(TFontDialog& dialog) override;
};
