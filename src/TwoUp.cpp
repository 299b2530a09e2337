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

void PrintSheet(int n) {
    if (n < 1) {
        PageCounter = 1;
        return;
    }
    SaveSettings(Printer());
    TPrinter* printer = Printer();
    TCanvas* canvas = printer->Canvas();
    const int h = canvas->TextHeight("X");
    const int w = printer->PageWidth() / 2;
    // The slots hold two columns of at most 150 rows each.
    const int rows = n > SheetSlots / 2 ? SheetSlots / 2 : n;
    printer->BeginDoc();
    const TFontStyles style = canvas->Font.Style();
    try {
        for (int i = 1; i <= rows; ++i) {
            canvas->TextOut(0, (i - 1) * h, SheetLines[static_cast<std::size_t>(i)]);
            canvas->TextOut(w, (i - 1) * h, SheetLines[static_cast<std::size_t>(rows + i)]);
        }
        canvas->Font.SetStyle(style | fsItalic);
        const std::time_t now = Now();
        canvas->TextOut(0, (n + 1) * h,
                        "Page " + IntToStr(PageCounter) + "   " + DateToStr(now) + "  " +
                            TimeToStr(now) + " " + ExtractFileName(CurrentFile));
        canvas->Font.SetStyle(style & ~fsItalic);
    } catch (...) {
        // A broken sheet is dropped; the next one must not find the job still open.
        canvas->Font.SetStyle(style & ~fsItalic);
        printer->Abort();
        throw;
    }
    ++PageCounter;
    printer->EndDoc();
    if (Unattended) Application->Terminate();
}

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
