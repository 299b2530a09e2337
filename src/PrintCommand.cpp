#include <QDir>

#include "Pagepairu.h"
#include "platform/Printers.h"
#include "platform/TextCodec.h"
#include "platform/TextFile.h"

TPrintRun PrintRun;

QString StatusFileName() {
    return "  " + DecodeText(ExtractFileName(CurrentFile));
}

void NoteInputChange(const TextFile& input, int printed) {
    PrintRun.inputChange = input.CheckChange();
    PrintRun.inputSize = input.SizeAtOpen();
    PrintRun.printedFromInput = printed;
}

QString HomeRelative(const QString& path) {
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == "/" || !path.startsWith(home + "/")) return path;
    return "~" + path.mid(home.size());
}

namespace {
// The window stays live while pages are handed over: a second command must not start, and
// Close and Open are held until the job is over.
struct RunningCommand {
    TFoPagepair& form;
    bool printWasEnabled;
    // The unattended job ran to its end: the program ends.
    bool closeWhenDone = false;
    // A listing leaves Print as it found it, on every way out.
    bool restorePrint = false;
    explicit RunningCommand(TFoPagepair& f) : form(f), printWasEnabled(f.BBPrint->isEnabled()) {
        PrintRun = TPrintRun{};
        PrintRun.running = true;
    }
    ~RunningCommand() {
        const TPrintRun run = PrintRun;
        PrintRun = TPrintRun{};
        if (restorePrint) form.BBPrint->setEnabled(printWasEnabled);
        if (run.openedMeanwhile) form.BBPrint->setEnabled(true);
        if (run.stopRequested) {
            // A job that did not run to its end: an unattended run says so in its status.
            if (Unattended) Application->ExitCode = 1;
            form.Close();
        } else if (closeWhenDone) {
            form.BitBtnClose->Click();
        }
    }
};

QString lastOutputFile(TPrinter* printer) {
    auto* real = dynamic_cast<CairoPrinter*>(printer);
    return real && real->IsPdf() ? real->LastOutputFile() : QString();
}

// Where this command's PDF went, for the status line; empty for a queue, and when the
// command published no file (`before` is the last file before it; no file is overwritten,
// so a new one has a new name).
QString printedTo(TPrinter* printer, const QString& before) {
    const QString last = lastOutputFile(printer);
    if (last.isEmpty() || last == before) return {};
    return "  Printed to " + HomeRelative(last);
}

// A file that grew while printed was printed as it was when the job began: the status line
// says how much. Empty otherwise.
QString grewNote() {
    if (PrintRun.inputChange != TextFile::Change::Grew) return {};
    return "  printed the first " + QString::fromStdString(ByteSizeText(PrintRun.inputSize)) +
           "; the file grew while it was printed";
}

// A file cut short, rewritten or replaced while printed: what was printed is not the file as
// it is now. True when that was said.
bool reportChangedInput(const char* unit) {
    if (PrintRun.inputChange != TextFile::Change::Changed) return false;
    MessageDlg(ExtractFileName(CurrentFile) + " changed while it was printed. " +
                   PrintedCountText(PrintRun.printedFromInput, unit),
               mtWarning, mbOK, 0);
    return true;
}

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

// The printer tells while it waits (a full queue): the status line says so, then shows the
// progress again. Only for the command that installed it.
struct StatusWhileWaiting {
    CairoPrinter* printer;
    TStatusBar* status;
    QString shown;
    StatusWhileWaiting(TPrinter* p, TStatusBar* bar)
        : printer(dynamic_cast<CairoPrinter*>(p)), status(bar) {
        if (!printer) return;
        printer->SetStatusHandler([this](const std::string& text) {
            if (text.empty()) {
                status->SetSimpleText(shown);
            } else {
                if (!status->SimpleText().endsWith(DecodeText(text))) shown = status->SimpleText();
                status->SetSimpleText(StatusFileName() + "  " + DecodeText(text));
            }
        });
    }
    ~StatusWhileWaiting() {
        if (printer) printer->SetStatusHandler({});
    }
    StatusWhileWaiting(const StatusWhileWaiting&) = delete;
    StatusWhileWaiting& operator=(const StatusWhileWaiting&) = delete;
};

// A cleared string keeps its buffer; give it back so a long line of an earlier sheet is
// not held for the rest of the file.
void emptySlots() {
    for (auto& slot : SheetLines)
        std::string().swap(slot);
}

void runPasses(TextFile& input, const QCheckBox* CBStrip, const QCheckBox* CBtwo,
               TStatusBar* status) {
    std::string line;
    while (!input.Eof() && !PrintRun.stopRequested) {
        emptySlots();
        int index = 1;
        const bool strip = CBStrip->isChecked();
        while (index <= 2 * LinesPerPage) {
            input.ReadLn(line);
            if (!strip || LineHasText(line))
                SheetLines[static_cast<std::size_t>(index++)].swap(line);
            if (input.Eof()) break;
        }
        if (CBtwo->isChecked()) {
            status->SetSimpleText(StatusFileName() + "  Printing... sheet " +
                                  QString::number(PageCounter));
            PrintSheet(LinesPerPage);
        }
    }
}
} // namespace

void TFoPagepair::BBPrintClick(QObject*) {
    if (PrintRun.running) return;
    RunningCommand running(*this);
    SaveSettings(Printer());
    PrintDialog1.FileName = CurrentFile;
    CommandEnd commandEnd(Printer());
    if (!Unattended && !PrintDialog1.Execute()) return;
    // A pipe may never be written and a device may never end: only a file is printed.
    if (IsSpecialFile(CurrentFile)) {
        ShowMessage("File Error", FileErrorDetail(CurrentFile));
        return;
    }
    StatusWhileWaiting waiting(Printer(), StatusBar1);
    const QString lastBefore = lastOutputFile(Printer());
    if (!CBtwo->isChecked()) {
        BBPrint->setEnabled(false);
        running.restorePrint = true;
        PrintPlainListing(Printer(), "", 0, 0, 0);
        // A job still being written may yet fail: the command ends when it is out.
        Printer()->WaitForJobs();
        BBPrint->setEnabled(running.printWasEnabled);
        running.restorePrint = false;
        const QString note = PrintRun.stopRequested ? QString() : grewNote();
        if (const QString to = printedTo(Printer(), lastBefore); !to.isEmpty() || !note.isEmpty())
            StatusBar1->SetSimpleText(StatusFileName() + note + to);
        if (!PrintRun.stopRequested) reportChangedInput("Page");
    }
    if (!CBtwo->isChecked() || PrintRun.stopRequested) return;

    // Closed on every way out, errors included.
    TextFile input;
    if (input.Reset(CurrentFile) != ioOK) {
        ShowMessage("File Error", input.FailureDetail());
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
    // No row fits: a pass could never take a line and the input would never advance.
    if (LinesPerPage < 1) {
        MessageDlg("Font size too big - set smaller font", mtWarning, mbOK, 0);
        input.Close();
        return;
    }
    BBPrint->setEnabled(false);
    StatusBar1->SetSimpleText(StatusFileName() + "  Printing...");
    try {
        runPasses(input, CBStrip, CBtwo, StatusBar1);
    } catch (...) {
        // A job left open would make every later print fail with "Printing in progress".
        // The error that ended the job is the one reported.
        try {
            if (printer->Printing()) printer->Abort();
        } catch (...) {
        }
        throw;
    }
    const bool stopped = PrintRun.stopRequested;
    NoteInputChange(input, PageCounter - 1);
    PrintSheet(-1);
    // Hands over the command's job (its sheets bound into one by default) and raises the
    // first failure, naming the sheets that were printed.
    printer->WaitForJobs();
    input.Close();
    StatusBar1->SetSimpleText(StatusFileName() + (stopped ? QString() : grewNote()) +
                              printedTo(printer, lastBefore));
    const bool changed = !stopped && reportChangedInput("Sheet");
    if (Unattended && !stopped) {
        // The unattended run counts as failed unless it gets here with the file it printed
        // unchanged.
        if (!changed) Application->ExitCode = 0;
        running.closeWhenDone = true;
    }
}
