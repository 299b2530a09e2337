#include <algorithm>
#include <cstdint>

#include "Pagepairu.h"

namespace {
// A slot past the buffer's end is an empty one.
const std::string& Slot(std::int64_t index) {
    static const std::string none;
    return index >= 1 && index <= SheetSlots ? SheetLines[static_cast<std::size_t>(index)] : none;
}
} // namespace

void PrintSheet(int n) {
    if (n < 1) {
        PageCounter = 1;
        return;
    }
    TPrinter* printer = Printer();
    SaveSettings(printer);
    TCanvas* canvas = printer->Canvas();
    TFont& font = canvas->Font;
    const int h = canvas->TextHeight("X");
    const int w = printer->PageWidth() / 2;
    // The y of a row counted from 0; multiplied wide, so no n or font overflows it.
    auto row = [h](std::int64_t k) { return static_cast<int>(k * h); };
    printer->BeginDoc();
    try {
        // Rows past the buffer's end hold nothing on either side.
        const int rows = std::min(n, SheetSlots);
        for (int i = 1; i <= rows; ++i) {
            canvas->TextOut(0, row(i - 1), Slot(i));
            canvas->TextOut(w, row(i - 1), Slot(std::int64_t{n} + i));
        }
        font.SetStyle(font.Style() | fsItalic);
        const std::time_t now = Now();
        canvas->TextOut(0, row(std::int64_t{n} + 1),
                        "Page " + IntToStr(PageCounter) + "   " + DateToStr(now) + "  " +
                            TimeToStr(now) + " " + ExtractFileName(CurrentFile));
        font.SetStyle(font.Style() & ~fsItalic);
    } catch (...) {
        // A broken sheet is dropped; the next one must find neither the job open nor the
        // footer's italic. The error that broke it is the one reported.
        font.SetStyle(font.Style() & ~fsItalic);
        try {
            printer->Abort();
        } catch (...) {
        }
        throw;
    }
    ++PageCounter;
    printer->EndDoc();
    if (Unattended) Application->Terminate();
}
