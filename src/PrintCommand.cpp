#include <cstdint>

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

// The command's jobs belong to it: on every way out (its end, a dialog cancelled, an error)
// they are handed over or dropped, and nothing of them reaches the next command.
struct CommandEnd {
    explicit CommandEnd(TPrinter* printer) : printer_(printer) {}
    ~CommandEnd() { printer_->EndCommand(); }
    CommandEnd(const CommandEnd&) = delete;
    CommandEnd& operator=(const CommandEnd&) = delete;

private:
    TPrinter* printer_;
};

QString statusName() {
    return "  " + DecodeText(ExtractFileName(CurrentFile));
}

// A cleared string keeps its buffer; give it back so a long line of an earlier sheet is
// not held for the rest of the file.
void emptySlots() {
    for (auto& slot : SheetLines)
        std::string().swap(slot);
}

// Font engines give nonsense heights for huge sizes (Qt's ascent wraps to negative past
// 16,384 device pixels, and a height below 1 is taken as 1), so a huge font would pass as
// a tiny one. Heights grow in proportion to the size: the height at 10 points, scaled,
// tells whether a row fits whatever engine draws.
bool leavesNoRow(TPrinter* printer, int pageHeight) {
    TFont& font = printer->Canvas()->Font;
    const int size = font.Size();
    if (size <= 10) return false;
    const TFont chosen = font;
    font.SetSize(10);
    const std::int64_t h10 = printer->Canvas()->TextHeight("X");
    font = chosen;
    return h10 * size / 10 * 3 > pageHeight;
}

void runPasses(TextFile& input, const QCheckBox* CBStrip, const QCheckBox* CBtwo) {
    std::string line;
    while (!input.Eof()) {
        emptySlots();
        int index = 1;
        const bool strip = CBStrip->isChecked();
        while (index <= 2 * LinesPerPage) {
            input.ReadLn(line);
            if (!strip || LineHasText(line))
                SheetLines[static_cast<std::size_t>(index++)].swap(line);
            if (input.Eof()) break;
        }
        if (CBtwo->isChecked()) PrintSheet(LinesPerPage);
    }
}
} // namespace

void TFoPagepair::BBPrintClick(QObject*) {
    if (printCommandRunning) return;
    RunningFlag running;
    SaveSettings(Printer());
    CommandEnd commandEnd(Printer());
    if (!Unattended && !PrintDialog1.Execute()) return;
    // A pipe may never be written and a device may never end: only a file is printed.
    if (IsSpecialFile(CurrentFile)) {
        ShowMessage("File Error");
        return;
    }
    if (!CBtwo->isChecked()) {
        PrintPlainListing(Printer(), "", 0, 0, 0);
        // A job still being written may yet fail: the command ends when it is out.
        Printer()->WaitForJobs();
    }
    if (!CBtwo->isChecked()) return;

    // Closed on every way out, errors included.
    TextFile input;
    if (input.Reset(CurrentFile) != ioOK) {
        ShowMessage("File Error");
        return;
    }
    TPrinter* printer = Printer();
    const int h = printer->Canvas()->TextHeight("X");
    const int pageHeight = printer->PageHeight();
    LinesPerPage = h > 0 && !leavesNoRow(printer, pageHeight) ? pageHeight / h - 2 : 0;
    if (LinesPerPage > SheetSlots / 2) {
        MessageDlg("Font size too small - set bigger font", mtWarning, mbOK, 0);
        input.Close();
        return;
    }
    // No row fits: a pass could never take a line and the input would never advance.
    if (LinesPerPage < 1) {
        MessageDlg("Font size too big - set smaller font", mtWarning, mbOK, 0);
        input.Close();
        return;
    }
    BBPrint->setEnabled(false);
    StatusBar1->SetSimpleText(statusName() + "  Printing...");
    try {
        runPasses(input, CBStrip, CBtwo);
    } catch (...) {
        // A job left open would make every later print fail with "Printing in progress".
        // The error that ended the job is the one reported.
        try {
            if (printer->Printing()) printer->Abort();
        } catch (...) {
        }
        throw;
    }
    PrintSheet(-1);
    // Hands over the command's job (its sheets bound into one by default) and raises the
    // first failure, naming the sheets that were printed.
    printer->WaitForJobs();
    input.Close();
    StatusBar1->SetSimpleText(statusName());
    if (Unattended) {
        // The unattended run counts as failed unless it gets here.
        Application->ExitCode = 0;
        BitBtnClose->Click();
    }
}
