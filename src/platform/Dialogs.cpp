/*
 * Keeps the one installed dialog host and the sheet-preview maker, and forwards message boxes and
 * dialogs to the host. A host has to be installed first; ShowMessage, MessageDlg and the Execute
 * methods then fetch it through DialogHost::current() and pass along the application's title or
 * the current printer where the host takes one.
 */
#include "Dialogs.h"

#include "Application.h"

namespace {
std::unique_ptr<DialogHost> host;
TSheetPreview sheetPreview;
} // namespace

void SetSheetPreview(TSheetPreview preview) {
    sheetPreview = std::move(preview);
}
const TSheetPreview& SheetPreview() {
    return sheetPreview;
}

TSheetSource::~TSheetSource() = default;
DialogHost::~DialogHost() = default;

DialogHost& DialogHost::current() {
    if (!host) throw Exception("No dialog host installed");
    return *host;
}

std::unique_ptr<DialogHost> DialogHost::install(std::unique_ptr<DialogHost> replacement) {
    // After the swap the parameter holds the old host, so ownership passes to the caller, who can
    // install it again later. Installing null leaves no host, and current() then raises.
    std::swap(host, replacement);
    return replacement;
}

static std::string appTitle() {
    return Application ? Application->Title() : std::string();
}

void ShowMessage(const std::string& text, const std::string& detail) {
    DialogHost::current().showMessage(appTitle(), text, detail);
}

std::string MessageDlgCaption(TMsgDlgType type) {
    switch (type) {
    case mtWarning:
        return "Warning";
    case mtError:
        return "Error";
    case mtInformation:
        return "Information";
    case mtConfirmation:
        return "Confirm";
    case mtCustom:
        return appTitle();
    }
    return appTitle();
}

int MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int) {
    return DialogHost::current().messageDlg(MessageDlgCaption(type), text, type, buttons);
}

bool TOpenDialog::Execute() {
    return DialogHost::current().open(*this);
}
bool TFontDialog::Execute() {
    return DialogHost::current().font(*this);
}
bool TPrinterSetupDialog::Execute() {
    return DialogHost::current().printerSetup(*Printer(), FileName);
}
bool TPrintDialog::Execute() {
    return DialogHost::current().print(*Printer(), FileName);
}
