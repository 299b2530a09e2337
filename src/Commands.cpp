/*
 * Handlers for the window's buttons and its close request. Opening a file replaces CurrentFile,
 * and choosing a font changes the printer canvas. Opening and closing both look at PrintRun, so
 * that a running job is not disturbed.
 */
#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "platform/TextCodec.h"

void TFoPagepair::BitBtnOpenClick(QObject*) {
    OpenDialog1.InitialDir = ExtractFilePath(CurrentFile);
    if (!OpenDialog1.Execute()) return;
    CurrentFile = OpenDialog1.FileName;
    // Not while a job runs: Print waits for its end.
    if (PrintRun.running)
        PrintRun.openedMeanwhile = true;
    else
        BBPrint->setEnabled(true);
    StatusBar1->SetSimpleText(StatusFileName());
}

// A close is refused for as long as a job runs. The first request sets stopRequested, which ends
// the loop in ListLines before its next line; repeated requests cancel nothing twice.
bool TFoPagepair::CloseQuery() {
    if (!PrintRun.running) return true;
    if (!PrintRun.stopRequested) {
        PrintRun.stopRequested = true;
        Printer()->CancelCommand();
        StatusBar1->SetSimpleText(StatusFileName() + "  Stopping...");
    }
    return false;
}

void TFoPagepair::BBFontClick(QObject*) {
    if (!FontDialog1.Execute()) return;
    // A reference, so the setters change the font the listing is measured and drawn with. Only
    // name and size are taken from the dialog, not the style.
    TFont& printerFont = Printer()->Canvas()->Font;
    printerFont.SetName(FontDialog1.Font.Name());
    printerFont.SetSize(FontDialog1.Font.Size());
    QFont labelFont = LabFont->font();
    // Read back from the printer font, so the label shows what that font holds.
    labelFont.setFamily(DecodeText(printerFont.Name()));
    labelFont.setPointSize(printerFont.Size());
    LabFont->setFont(labelFont);
    LabFont->setText(FontCaption(printerFont));
    LabFont->adjustSize();
}

void TFoPagepair::BBAboutClick(QObject*) {
    ForAbout->Show();
}
