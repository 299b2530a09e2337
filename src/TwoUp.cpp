#include <algorithm>
#include <cstdint>

#include "Pagepairu.h"
#include "platform/TextFile.h"

namespace {
// A slot past the buffer's end is an empty one.
const std::string& Slot(const SheetSlotArray& cells, std::int64_t index) {
    static const std::string none;
    return index >= 1 && index <= SheetSlots ? cells[static_cast<std::size_t>(index)] : none;
}
} // namespace

void DrawSheet(TPrinter* printer, int n, const SheetSlotArray& cells, int page,
               const std::string& fileName) {
    TCanvas* canvas = printer->Canvas();
    TFont& font = canvas->Font;
    const int h = canvas->TextHeight("X");
    const int w = printer->PageWidth() / 2;
    // A left line ends a space before the right column, whatever the right line's length, so
    // the columns never run together, on the paper or in its text.
    const int gutter = std::max(0, w - canvas->TextWidth(" "));
    // The y of a row counted from 0; multiplied wide, so no n or font overflows it.
    auto row = [h](std::int64_t k) { return static_cast<int>(k * h); };
    try {
        // Rows past the buffer's end hold nothing on either side.
        const int rows = std::min(n, SheetSlots);
        for (int i = 1; i <= rows; ++i) {
            canvas->TextOut(0, row(i - 1), Slot(cells, i), gutter);
            canvas->TextOut(w, row(i - 1), Slot(cells, std::int64_t{n} + i));
        }
        font.SetStyle(font.Style() | fsItalic);
        const std::time_t now = Now();
        canvas->TextOut(0, row(std::int64_t{n} + 1),
                        "Page " + IntToStr(page) + "   " + DateToStr(now) + "  " + TimeToStr(now) +
                            " " + ExtractFileName(fileName));
        font.SetStyle(font.Style() & ~fsItalic);
    } catch (...) {
        // The next sheet must not find the footer's italic.
        font.SetStyle(font.Style() & ~fsItalic);
        throw;
    }
}

void PrintSheet(int n) {
    if (n < 1) {
        PageCounter = 1;
        return;
    }
    TPrinter* printer = Printer();
    SaveSettings(printer);
    printer->BeginDoc();
    try {
        DrawSheet(printer, n, SheetLines, PageCounter, CurrentFile);
    } catch (...) {
        // A broken sheet is dropped; the next one must not find the job open. The error
        // that broke it is the one reported.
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
