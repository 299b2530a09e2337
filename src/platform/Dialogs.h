#pragma once
// Message boxes and the four common dialogs. Every one of them goes through one host: the
// real host shows Qt windows, a test host answers from a script.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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

// A file's sheets as the job would print them now, drawn one at a time on pictures of the
// paper. It reads only as far as the sheet asked for and keeps where each sheet starts, so
// any sheet costs what it and the unread ones before it hold, whatever the file's size.
class TSheetSource {
public:
    virtual ~TSheetSource();
    // Draws sheet `number` (from 1) as one document on `printer`, a picture printer with the
    // metrics the source was made for. False, and nothing drawn, past the last sheet; the
    // first is drawn for any file, an empty or unreadable one too.
    virtual bool Draw(TPrinter& printer, int number) = 0;
    // Counts on for a moment (some sheets' worth of lines) on `printer`, as Draw; the count
    // once it is known.
    virtual std::optional<int> CountStep(TPrinter& printer) = 0;
    // The count, once a step or a draw found the end.
    virtual std::optional<int> Count() const = 0;
    // "Sheet" for two-up sheets, "Page" for the pages of a listing.
    virtual std::string Unit() const = 0;
    // The bytes of the file read so far, every pass counted.
    virtual std::uint64_t BytesRead() const = 0;
    // A picture that may stop short: no draw reads more than this many bytes (0: no limit).
    void SetReadLimit(std::uint64_t bytes) { readLimit_ = bytes; }

protected:
    std::uint64_t readLimit_ = 0;
};

// Makes the sheets of a file on a printer whose page, font and orientation they are laid out
// for (a source that prints in an orientation of its own sets it on `printer`); the printer
// dialogs draw their previews from it. The program installs it.
using TSheetPreview =
    std::function<std::unique_ptr<TSheetSource>(TPrinter& printer, const std::string& fileName)>;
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
