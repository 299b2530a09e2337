#include <cstdint>

#include "Pagepairu.h"
#include "platform/PrnText.h"
#include "platform/TextFile.h"

namespace {
// A longer line is read, checked and drawn in parts of this size, so that it is never held
// whole.
constexpr std::size_t kLinePart = 256 * 1024;
} // namespace

void ListLines(TPrinter* printer, PrinterTextFile& prn, TextFile& input,
               const ListingFormat& format, int firstPage, const ListingPageOpens& opens) {
    const std::string margin(format.Margin < 0 ? 0 : static_cast<std::size_t>(format.Margin) + 1,
                             ' ');
    const int h = printer->Canvas()->TextHeight("X");
    // Wide enough that no choice of the arguments overflows.
    const std::int64_t limit = printer->PageHeight() / (h > 0 ? h : 1) - 6 -
                               std::int64_t{format.TopLines} - format.BottomLines;
    std::int64_t counter = limit;
    bool firstOfRun = true;
    std::string line;
    // Close cancels the job: nothing more is drawn.
    // Past the last page asked for, nothing more would print.
    while (!input.Eof() && !PrintRun.stopRequested && !printer->PastPageFilter()) {
        const std::uint64_t lineStart = input.BytesRead();
        const bool whole = input.ReadLnPart(line, kLinePart);
        TextFile::LineFacts facts;
        if (whole)
            facts.hasText = LineHasText(line);
        else
            facts = input.ScanLine(line);
        if (counter >= limit) {
            if (!firstOfRun) {
                prn.Write("\f");
                // The device starts the page now, so the header below gets its number.
                prn.Flush();
            }
            firstOfRun = false;
            const int page = printer->PageNumber() + firstPage - 1;
            if (opens && !opens(lineStart, page)) return;
            for (std::int64_t i = 0; i <= format.TopLines; ++i)
                prn.WriteLn();
            const std::time_t now = Now();
            const std::string header = "Page " + IntToStr(page) + "     " + DateToStr(now) + "  " +
                                       TimeToStr(now) + "     " + format.HeaderTitle + "\r\n";
            prn.Write(margin);
            prn.Flush();
            prn.Write(header);
            prn.WriteLn();
            counter = 1;
        }
        if (facts.hasText) {
            prn.Write(margin);
            prn.Flush();
            if (whole) {
                prn.Write(line);
            } else {
                // Decoded as the whole line would be.
                bool ended = false;
                while (!ended) {
                    prn.Write(line, facts.utf8);
                    ended = input.ReadLnPart(line, kLinePart);
                }
                prn.Write(line, facts.utf8);
            }
            prn.WriteLn();
        } else if (!whole) {
            while (!input.ReadLnPart(line, kLinePart)) {
            }
        }
        ++counter;
    }
}

void PrintPlainListing(TPrinter* printer, const std::string& HeaderTitle, int TopLines,
                       int BottomLines, int Margin) {
    SaveSettings(printer);
    // Both files are let go on every path: the input is released, and a job still open
    // after an error is ended, so the pages drawn so far print.
    TextFile input;
    input.CheckedReset(CurrentFile);
    printer->SetOrientation(poPortrait);
    PrinterTextFile prn;
    prn.AssignPrn(printer);
    prn.Rewrite();
    ListLines(printer, prn, input, {HeaderTitle, TopLines, BottomLines, Margin}, 1, {});
    NoteInputChange(input, printer->Printing() ? printer->PageNumber() : 0);
    prn.Close();
    input.Close();
}
