#pragma once
// Message boxes and the four common dialogs. Every one of them goes through one host: the
// real host shows Qt windows, a test host answers from a script.
#include <functional>
#include <memory>
#include <string>

#include "Printer.h"

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum TMsgDlgBtn : unsigned { mbYes = 1, mbNo = 2, mbOK = 4, mbCancel = 8 };
using TMsgDlgButtons = unsigned;
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum TOpenOption : unsigned { ofHideReadOnly = 1, ofFileMustExist = 2, ofAllowMultiSelect = 4 };

// The colour a font dialog hands back; the printer never uses it.
constexpr unsigned clWindowText = 0x80000008u;

class TOpenDialog {
public:
    std::string InitialDir;
    // Empty at first, afterwards the file chosen last, offered again.
    std::string FileName;
    unsigned Options = ofHideReadOnly;
    bool Execute();
};

// A font dialog keeps the last accepted font for the next time it opens.
class TFontDialog {
public:
    TFont Font;
    unsigned Color = clWindowText;
    bool Execute();
};

// The file about to be printed: the set-up dialog names it in its title, and both dialogs
// preview its first sheet. Empty when none is chosen yet.
class TPrinterSetupDialog {
public:
    std::string FileName;
    bool Execute();
};

class TPrintDialog {
public:
    std::string FileName;
    bool Execute();
};

// Draws the first sheet of a file on the printer it is given, as the job would; the printer
// dialogs call it on a picture of the paper to show a preview. The program installs it.
using TSheetPreview = std::function<void(TPrinter& printer, const std::string& fileName)>;
void SetSheetPreview(TSheetPreview preview);
const TSheetPreview& SheetPreview();

class DialogHost {
public:
    virtual ~DialogHost();
    // `detail`, when there is one, is shown beneath the text (a file's name and the reason).
    virtual void showMessage(const std::string& title, const std::string& text,
                             const std::string& detail) = 0;
    virtual int messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                           TMsgDlgButtons buttons) = 0;
    virtual void errorBox(const std::string& title, const std::string& text,
                          const std::string& detail) = 0;
    // The printer dialogs change the printer only when they return true. `fileName` is the
    // file about to be printed, or empty.
    virtual bool printerSetup(TPrinter& printer, const std::string& fileName) = 0;
    virtual bool print(TPrinter& printer, const std::string& fileName) = 0;
    virtual bool open(TOpenDialog& dialog) = 0;
    virtual bool font(TFontDialog& dialog) = 0;

    static DialogHost& current();
    // Returns the host it replaces.
    static std::unique_ptr<DialogHost> install(std::unique_ptr<DialogHost> host);
};

// The text, one OK button, no icon, titled with the application's title; the detail, if
// any, beneath it.
void ShowMessage(const std::string& text, const std::string& detail = {});
int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext);
// The caption a message box of that type carries ("Warning", ...).
std::string MessageDlgCaption(TMsgDlgType type);
