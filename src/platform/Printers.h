#pragma once
// TPrinter on cairo: the built-in "Print to PDF" and the system's CUPS queues (libcups).
// Pages are recorded on the GUI thread and drawn by workers on cairo's PDF surface, which
// streams into a hidden temporary file or straight into a CUPS job. By default the sheets
// of one Print command are bound into one job of the platform (one file, one CUPS job);
// "A print job for each sheet" gives each sheet a job of its own, drawn in parallel and
// handed over in sheet order.
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Printer.h"
#include "text/Layout.h"
#include "text/Shaper.h"
#include "text/Units.h"

class JobRunner;
namespace CupsQueues {
struct QueueFacts;
}

class CairoPrinter : public TPrinter {
public:
    static inline const QString PdfPrinterName = QStringLiteral("Print to PDF");

    // Starts on the system's default queue, or on "Print to PDF" where there is none.
    CairoPrinter();
    // A job still open is handed over (what was drawn prints).
    ~CairoPrinter() override;

    // The system's queues, then "Print to PDF".
    static QStringList AvailablePrinters();
    static QString DefaultPrinterName();

    QString PrinterName() const { return printerName_; }
    // Raises "Printer selected is not valid" for a queue the system does not have.
    void SetPrinterName(const QString& name);
    bool IsPdf() const { return printerName_ == PdfPrinterName; }

    // The name a PDF job is written to when no file of that name exists yet; empty (the
    // default): named after the printed file (Title), in PdfFolder.
    QString OutputFileName() const { return outputFileName_; }
    void SetOutputFileName(const QString& name) { outputFileName_ = name; }
    // The file the last PDF job was published as (absolute).
    QString LastOutputFile() const;
    // The ids of the CUPS jobs that the last Print command handed to its queue, in order.
    std::vector<int> SentJobs() const;
    // `wanted` itself (".pdf" added when it has no suffix) while no such file exists, else
    // <stem>-2.pdf, <stem>-3.pdf, ...; `number` receives the number the name carries (1 for
    // `wanted` itself); the search may start at the number `from`.
    static QString FreeFileName(const QString& wanted, int* number = nullptr, int from = 1);

    QPageSize PageSize() const { return pageSize_; }
    void SetPageSize(const QPageSize& size);
    int Resolution() const { return text::kDeviceDpi; }
    // The printable area's margins in points (left, top, right, bottom) of the upright page.
    QMarginsF Margins() const { return margins_; }

    // "A print job for each sheet": off by default, the sheets of a command are one job.
    bool JobPerSheet() const { return jobPerSheet_; }
    void SetJobPerSheet(bool on) { jobPerSheet_ = on; }

    // CUPS options sent with every job to a queue; ignored for PDF.
    std::vector<std::pair<std::string, std::string>> JobOptions() const { return options_; }
    void SetJobOptions(std::vector<std::pair<std::string, std::string>> options) {
        options_ = std::move(options);
    }

    // Called on the GUI thread with a short text while the printer waits, and with "" when
    // it goes on.
    void SetStatusHandler(std::function<void(const std::string&)> handler);

    // A picture of one page as it would print, `widthPixels` wide: `draw` draws on a printer
    // with this printer's page, printable area and metrics.
    QImage Preview(const std::function<void(TPrinter&)>& draw, int widthPixels);

    // The characters of the command's texts that no font has (they print as boxes), by the
    // name of their script ("Thai"), the most first; the command's end clears them.
    std::vector<std::pair<std::string, int>> CharsWithoutFont() const;

    // Drops the running job and every job not yet handed over: temporaries removed, CUPS
    // jobs not yet finished cancelled. For a signal; the printer takes no job after it.
    void AbortAll() noexcept;

    // Tests: called by a worker before it draws each page, with the number of the page's
    // sheet in its command (from 1); what it throws fails the job as any fault of a worker.
    void SetPageHookForTests(std::function<void(int)> hook);

protected:
    TPrinterOrientation deviceOrientation() override { return orientation_; }
    void setDeviceOrientation(TPrinterOrientation orientation) override;
    int devicePageWidth() override;
    int devicePageHeight() override;
    int deviceTextHeight(const TFont& font, const std::string& text) override;
    int deviceTextWidth(const TFont& font, const std::string& text) override;
    int deviceAverageCharWidth(const TFont& font) override;
    std::size_t deviceTextFitGuess(const TFont& font, const std::string& text, int room) override;
    TextFit deviceFitText(const TFont& font, const std::string& text, std::size_t start,
                          int room) override;
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                       std::optional<int> rightEdge) override;
    void deviceBeginDoc() override;
    void deviceEndDoc() override;
    void deviceNewPage() override;
    void deviceAbort() override;
    void deviceWaitForJobs() override;
    void deviceEndCommand() noexcept override;
    void deviceCancelCommand() noexcept override;
    int deviceSheetsHandedOver() const override;

private:
    // Takes up a queue the server knows, with its default media.
    void takeQueue(const QString& name, const CupsQueues::QueueFacts& queue);

    QString printerName_;
    QString outputFileName_;
    QPageSize pageSize_{QPageSize::A4};
    // Of the upright page, in points.
    QMarginsF margins_;
    TPrinterOrientation orientation_ = poPortrait;
    bool jobPerSheet_ = false;
    std::vector<std::pair<std::string, std::string>> options_;
    std::string mediaName_;
    std::unique_ptr<JobRunner> runner_;
    std::map<std::string, int> charsWithoutFont_; // by ISO 15924 code
    // The run of text the last fit settled on, laid out: its TextOut hands this layout to the
    // page, which then draws the text without laying it out again.
    struct Fitted {
        TFont font;
        std::string bytes;
        std::shared_ptr<const text::Line> line;
    };
    Fitted fitted_;
    // The last try that fitted, copied into storage kept from fit to fit: a fit's search tries
    // several lengths, and only the last one that fits is handed on.
    text::Line fitScratch_;
    // A long text's row laid out once for the guess and the tries of its search.
    text::Stretch stretch_;
    // The fits of short texts lately asked for, by the text and the room (the font checked).
    struct RememberedFit {
        TFont font;
        std::size_t bytes = 0;
        int width = 0;
        std::shared_ptr<const text::Line> line;
    };
    static constexpr std::size_t MaxRememberedFitBytes = 256;
    static constexpr std::size_t MinStretchedFitBytes = 4096;
    static constexpr std::size_t MaxRememberedFitsWeight = 512 * 1024;
    std::unordered_map<std::string, RememberedFit> fits_;
    std::size_t fitsWeight_ = 0;
};
