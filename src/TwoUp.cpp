#include "Pagepairu.h"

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
