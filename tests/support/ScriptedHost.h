#pragma once
// Answers every dialog from a script and records every message shown. A dialog the script
// did not expect is recorded as unexpected and cancelled: no test ever opens a real window.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <QStringList>

#include "platform/Dialogs.h"

class ScriptedHost : public DialogHost {
public:
    enum Kind { PrinterSetup, Print, Open, Font };
    struct Answer {
        Kind kind;
        bool ok;
        std::string fileName;                 // Open
        TFont font;                           // Font
        std::function<void(TPrinter&)> apply; // printer dialogs: what OK changes
    };

    void expectPrinterSetup(bool ok, std::function<void(TPrinter&)> apply = {});
    void expectPrint(bool ok, std::function<void(TPrinter&)> apply = {});
    void expectOpen(bool ok, const std::string& fileName = {});
    void expectFont(bool ok, const TFont& font = {});

    // Every message as "ShowMessage|title|text", "MessageDlg|title|text|type", "Error|title|text";
    // a message with a detail beneath it ends in "|detail".
    QStringList messages;
    // Dialogs as they ran: "PrinterSetup", "Print", "Open start=DIR name=FILE", "Font Arial 9".
    QStringList dialogs;
    QStringList unexpected;
    // The file each printer dialog was given, in order.
    QStringList printerDialogFiles;
    // Runs while a message is shown (a test can act "during" the box).
    std::function<void(const QString&)> onMessage;

    std::deque<Answer> script;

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

private:
    bool take(Kind kind, const QString& name, Answer& answer);
    void record(const QString& line);
};
