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
    // The job was printed whole, though Close may have come at its very end.
    bool finished = false;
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
            if (Unattended && !finished) Application->ExitCode = 1;
            form.Close();
        } else if (closeWhenDone) {
            form.BitBtnClose->Click();
        }
    }
};

// The last output the printer made: a PDF file, or a CUPS job by its id.
QString lastOutputFile(TPrinter* printer) {
    auto* real = dynamic_cast<CairoPrinter*>(printer);
    if (!real) return {};
    if (real->IsPdf()) return real->LastOutputFile();
    const std::vector<int> jobs = real->SentJobs();
    return jobs.empty() ? QString() : "job " + QString::number(jobs.back());
}

// Where this command's output went, for the status line: the queue and its job ids, or the
// PDF; empty when the command printed nothing (`before` is the last output before it; no
// file is overwritten and no job id comes twice, so new output has a new name).
QString printedTo(TPrinter* printer, const QString& before) {
    const QString last = lastOutputFile(printer);
    if (last.isEmpty() || last == before) return {};
    auto* real = dynamic_cast<CairoPrinter*>(printer);
    if (!real->IsPdf()) {
        const std::vector<int> jobs = real->SentJobs();
        const QString ids = jobs.size() == 1 ? "job " + QString::number(jobs.front())
                                             : "jobs " + QString::number(jobs.front()) + " to " +
                                                   QString::number(jobs.back());
        return "  Sent to " + real->PrinterName() + " (" + ids + ")";
    }
    return "  Printed to " + HomeRelative(last);
}

// What the status line says after a command's jobs: where they went, and the characters that
// printed as boxes for want of a font ("; 12 characters had no font: Thai").
QString afterJobs(TPrinter* printer, const QString& before) {
    QString text = printedTo(printer, before);
    auto* real = dynamic_cast<CairoPrinter*>(printer);
    const auto missing =
        real ? real->CharsWithoutFont() : std::vector<std::pair<std::string, int>>{};
    if (missing.empty()) return text;
    int count = 0;
    QStringList scripts;
    for (const auto& [script, n] : missing) {
        count += n;
        scripts << QString::fromStdString(script);
    }
    text += text.isEmpty() ? "  " : "; ";
    return text + QString::number(count) + (count == 1 ? " character" : " characters") +
           " had no font: " + scripts.join(", ");
}

// After Close during a job: what of it was printed.
QString cancelledText(int handedOver, int first = 1) {
    const int last = first + handedOver - 1;
    QString printed = handedOver == 0   ? QStringLiteral("nothing was printed")
                      : handedOver == 1 ? "sheet " + QString::number(first) + " was printed"
                                        : "sheets " + QString::number(first) + " to " +
                                              QString::number(last) + " were printed";
    return StatusFileName() + "  Printing cancelled; " + printed;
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

// "Printing... sheet 753 (41%)": the share of the file's bytes read.
QString progressText(int sheet, const TextFile& input) {
    QString text = StatusFileName() + "  Printing... sheet " + QString::number(sheet);
    if (const std::uint64_t size = input.SizeAtOpen(); size > 0)
        text += " (" +
                QString::number(std::min<std::uint64_t>(100, input.BytesRead() * 100 / size)) +
                "%)";
    return text;
}

// The listing's pages outside the range chosen are left out, for this command only.
struct PageFilter {
    TPrinter* printer;
    PageFilter(TPrinter* p, TPageRange range) : printer(p) { printer->SetPageFilter(range); }
    ~PageFilter() { printer->SetPageFilter({}); }
    PageFilter(const PageFilter&) = delete;
    PageFilter& operator=(const PageFilter&) = delete;
};

// "Nothing to print: the file has 12 sheets".
void warnPastTheEnd(int count, const char* unit) {
    MessageDlg("Nothing to print: the file has " + std::to_string(count) + " " + unit +
                   (count == 1 ? "" : "s"),
               mtWarning, mbOK, 0);
}

// Returns the sheets drawn. Sheets before the range are read and counted, so the footers
// keep their numbers; reading ends after the range.
int runPasses(TextFile& input, const QCheckBox* CBStrip, const QCheckBox* CBtwo, TStatusBar* status,
              TPageRange range) {
    std::string line;
    int drawn = 0;
    while (!input.Eof() && !PrintRun.stopRequested && (range.to <= 0 || PageCounter <= range.to)) {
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
            status->SetProgressText(progressText(PageCounter, input));
            if (!range.Contains(PageCounter)) {
                ++PageCounter;
                continue;
            }
            PrintSheet(LinesPerPage);
            ++drawn;
        }
    }
    return drawn;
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
    // The CUPS job's name, the PDF's title and the PDF's default name.
    Printer()->Title = ExtractFileName(CurrentFile);
    StatusWhileWaiting waiting(Printer(), StatusBar1);
    const QString lastBefore = lastOutputFile(Printer());
    if (!CBtwo->isChecked()) {
        BBPrint->setEnabled(false);
        running.restorePrint = true;
        {
            PageFilter filter(Printer(), Printer()->PrintRange);
            PrintPlainListing(Printer(), "", 0, 0, 0);
        }
        // A job still being written may yet fail: the command ends when it is out.
        Printer()->WaitForJobs();
        BBPrint->setEnabled(running.printWasEnabled);
        running.restorePrint = false;
        const QString note = PrintRun.stopRequested ? QString() : grewNote();
        if (PrintRun.stopRequested && Printer()->SheetsHandedOver() < 1) {
            StatusBar1->SetSimpleText(cancelledText(0));
        } else if (Printer()->FilterLeftAllOut()) {
            warnPastTheEnd(Printer()->LastDocPages(), "page");
        } else {
            if (const QString after = afterJobs(Printer(), lastBefore);
                !after.isEmpty() || !note.isEmpty())
                StatusBar1->SetSimpleText(StatusFileName() + note + after);
            if (!PrintRun.stopRequested) reportChangedInput("Page");
        }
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
    const TPageRange range = printer->PrintRange;
    int drawn = 0;
    try {
        drawn = runPasses(input, CBStrip, CBtwo, StatusBar1, range);
    } catch (...) {
        // A job left open would make every later print fail with "Printing in progress".
        // The error that ended the job is the one reported.
        try {
            if (printer->Printing()) printer->Abort();
        } catch (...) {
        }
        throw;
    }
    const int counted = PageCounter - 1;
    NoteInputChange(input, counted);
    PrintSheet(-1);
    // Hands over the command's job (its sheets bound into one by default) and raises the
    // first failure, naming the sheets that were printed.
    printer->WaitForJobs();
    input.Close();
    // Close may come while the last sheets are handed over; a job already whole stays.
    const bool stopped = PrintRun.stopRequested;
    if (stopped && printer->SheetsHandedOver() < drawn) {
        StatusBar1->SetSimpleText(
            cancelledText(printer->SheetsHandedOver(), std::max(1, range.from)));
        return;
    }
    if (drawn == 0 && !range.All()) {
        warnPastTheEnd(counted, "sheet");
        return;
    }
    StatusBar1->SetSimpleText(StatusFileName() + (stopped ? QString() : grewNote()) +
                              afterJobs(printer, lastBefore));
    const bool changed = !stopped && reportChangedInput("Sheet");
    if (Unattended) {
        // The unattended run counts as failed unless it gets here with the file it printed
        // unchanged.
        if (!changed) Application->ExitCode = 0;
        running.closeWhenDone = true;
        running.finished = !changed;
    }
}
