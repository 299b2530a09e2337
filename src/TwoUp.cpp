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

void PreviewFirstSheet(TPrinter& printer, const std::string& fileName, bool strip) {
    const int h = printer.Canvas()->TextHeight("X");
    const int n = h > 0 ? printer.PageHeight() / h - 2 : 0;
    // The job would refuse this font: the paper stays blank.
    if (n < 1 || n > SheetSlots / 2) return;
    // Only the first sheet's lines are read, however long the file.
    SheetSlotArray cells;
    TextFile input;
    if (!fileName.empty() && input.Reset(fileName) == ioOK) {
        try {
            // No column shows more than the start of a line, and a file of blank lines
            // stripped away must not be read to its end for a picture.
            constexpr std::size_t lineBytes = 64 * 1024;
            constexpr std::size_t readBytes = 4 * 1024 * 1024;
            std::size_t read = 0;
            std::string line;
            int index = 1;
            while (index <= 2 * n && !input.Eof() && read < readBytes) {
                input.ReadLn(line, lineBytes);
                read += line.size() + 1;
                if (!strip || LineHasText(line))
                    cells[static_cast<std::size_t>(index++)].swap(line);
            }
        } catch (const std::exception&) {
            // A read error shows what was read before it; the job reports it.
        }
        input.Release();
    }
    printer.BeginDoc();
    DrawSheet(&printer, n, cells, PageCounter, fileName);
    printer.EndDoc();
}
