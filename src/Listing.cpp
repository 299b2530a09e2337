#include "Pagepairu.h"
#include "platform/PrnText.h"
#include "platform/TextFile.h"

void PrintPlainListing(TPrinter* printer, const std::string& HeaderTitle, int TopLines,
                       int BottomLines, int Margin) {
    SaveSettings(printer);
    TextFile input;
    input.CheckedReset(CurrentFile);
    printer->SetOrientation(poPortrait);
    PrinterTextFile prn;
    prn.AssignPrn(printer);
    prn.Rewrite();
    try {
        std::string margin;
        for (int i = 0; i <= Margin; ++i) margin += ' ';
        int h = printer->Canvas()->TextHeight("X");
        const int limit = printer->PageHeight() / (h > 0 ? h : 1) - 6 - TopLines - BottomLines;
        int counter = limit;
        bool firstPage = true;
        std::string line;
        while (!input.Eof()) {
            input.ReadLn(line);
            if (counter >= limit) {
                if (!firstPage) {
                    prn.Write("\f");
                    prn.Flush();
                }
                firstPage = false;
                for (int i = 0; i <= TopLines; ++i) prn.WriteLn();
                const std::time_t now = Now();
                std::string header = "Page " + IntToStr(printer->PageNumber()) + "     " +
                                     DateToStr(now) + "  " + TimeToStr(now) + "     " +
                                     HeaderTitle + "\r\n";
                prn.Write(margin);
                prn.Flush();
                prn.Write(header);
                prn.WriteLn();
                counter = 1;
            }
            if (LineHasText(line)) {
                prn.Write(margin);
                prn.Flush();
                prn.Write(line);
                prn.WriteLn();
            }
            ++counter;
        }
        prn.Close();
    } catch (...) {
        // The pages drawn so far still print, and no job stays open.
        prn.CloseAfterError();
        throw;
    }
    input.Close();
}
