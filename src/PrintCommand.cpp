#include "Pagepairu.h"
#include "platform/TextCodec.h"
#include "platform/TextFile.h"

namespace {
// The window stays live while pages are handed over, and Open enables Print again: a
// second command must not start while one runs.
bool printCommandRunning = false;

struct RunningFlag {
    RunningFlag() { printCommandRunning = true; }
    ~RunningFlag() { printCommandRunning = false; }
};

QString statusName() { return "  " + DecodeText(ExtractFileName(CurrentFile)); }
} // namespace

void TFoPagepair::BBPrintClick(QObject*) {
    if (printCommandRunning) return;
    RunningFlag running;
    SaveSettings(Printer());
    if (!Unattended && !PrintDialog1.Execute()) return;
    if (!CBtwo->isChecked()) PrintPlainListing(Printer(), "", 0, 0, 0);
    if (!CBtwo->isChecked()) return;

    TextFile input;
    if (input.Reset(CurrentFile) != ioOK) {
        ShowMessage("File Error");
        return;
    }
    TPrinter* printer = Printer();
    const int h = printer->Canvas()->TextHeight("X");
    const int pageHeight = printer->PageHeight();
    LinesPerPage = h > 0 ? pageHeight / h - 2 : 0;
    if (LinesPerPage > SheetSlots / 2) {
        MessageDlg("Font size too small - set bigger font", mtWarning, mbOK, 0);
        input.Close();
        return;
    }
    if (LinesPerPage < 1) {
        MessageDlg("Font size too big - set smaller font", mtWarning, mbOK, 0);
        input.Close();
        return;
    }
    BBPrint->setEnabled(false);
    StatusBar1->SetSimpleText(statusName() + "  Printing...");
    std::string line;
    while (!input.Eof()) {
        for (auto& slot : SheetLines) slot.clear();
        int index = 1;
        const bool strip = CBStrip->isChecked();
        while (index <= 2 * LinesPerPage) {
            input.ReadLn(line);
            if (!strip || LineHasText(line)) SheetLines[static_cast<std::size_t>(index++)].swap(line);
            if (input.Eof()) break;
        }
        if (CBtwo->isChecked()) PrintSheet(LinesPerPage);
    }
    PrintSheet(-1);
    input.Close();
    StatusBar1->SetSimpleText(statusName());
    if (Unattended) {
        Application->ExitCode = 0;
        BitBtnClose->Click();
    }
}
