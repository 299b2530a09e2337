#pragma once
// The real dialog host: Qt message boxes, file and font dialogs, and our printer dialogs.
#include <QColor>
#include <QString>
#include <QUrl>

#include "Dialogs.h"

class QtDialogHost : public DialogHost {
public:
    void showMessage(const std::string& title, const std::string& text,
                     const std::string& detail = {}) override;
    int messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                   TMsgDlgButtons buttons) override;
    void errorBox(const std::string& title, const std::string& text,
                  const std::string& detail = {}) override;
    bool printerSetup(TPrinter& printer, const std::string& fileName) override;
    bool print(TPrinter& printer, const std::string& fileName) override;
    bool open(TOpenDialog& dialog) override;
    bool font(TFontDialog& dialog) override;
};

// The file a dialog's URL names, as the bytes of its path (any encoding kept).
std::string LocalFileBytes(const QUrl& url);

// The family fontconfig really draws for a face name. An alias such as "Arial" is no family
// of its own, and Qt's font dialog shows an unrelated one when it is handed the alias.
QString RealFontFamily(const QString& faceName);
// The face name to keep after the font dialog, opened on `requested`, returned `chosen`:
// when the user kept the family the alias stands for, the alias keeps its own name.
std::string ChosenFontFamily(const std::string& requested, const QString& chosen);

// The font dialog's colours: clWindowText or 0x00BBGGRR.
QColor ColorFromTColor(unsigned color);
unsigned TColorFromColor(const QColor& color);
