#pragma once
// TPrinter on QPrinter at 1200 dpi: the system's CUPS queues, and the built-in
// "Print to PDF", which writes every job to a file of its own and never overwrites one.
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPointF>
#include <QString>
#include <QStringList>

#include "PdfJobs.h"
#include "Printer.h"

class QPainter;
class QPrinter;
class PdfJobQueue;
class PdfDocument;

class QtPrinter : public TPrinter {
public:
    static inline const QString PdfPrinterName = QStringLiteral("Print to PDF");

    // Starts on the system's default queue, or on "Print to PDF" where there is none.
    QtPrinter();
    ~QtPrinter() override;

    // The system's queues, then "Print to PDF".
    static QStringList AvailablePrinters();
    static QString DefaultPrinterName();

    QString PrinterName() const { return printerName_; }
    // Raises "Printer selected is not valid" for a queue the system does not have.
    void SetPrinterName(const QString& name);
    bool IsPdf() const { return printerName_ == PdfPrinterName; }
    // The name a PDF job is written to when no file of that name exists yet.
    QString OutputFileName() const { return outputFileName_; }
    void SetOutputFileName(const QString& name) { outputFileName_ = name; }
    // The file the last PDF job went to (absolute).
    QString LastOutputFile() const { return lastOutputFile_; }
    QPageSize PageSize() const;
    void SetPageSize(const QPageSize& size);
    int Resolution() const;
    QPrinter& Device() { return *printer_; }
    // "Print to PDF" jobs are then written by worker threads after EndDoc returns, many at
    // once; WaitForJobs waits for them and reports a failure.
    void SetBackgroundWriting(bool on) { background_ = on; }

    // The name a job asked to go to `wanted` is written to: `wanted` itself (".pdf" added
    // when it has no suffix) while no such file exists, else <stem>-2.pdf, <stem>-3.pdf, ...
    // `number` receives the number the name carries (1 for `wanted` itself); the search may
    // start at the number `from`.
    static QString FreeFileName(const QString& wanted, int* number = nullptr, int from = 1);

protected:
    bool hasPrinter() override;
    TPrinterOrientation deviceOrientation() override;
    void setDeviceOrientation(TPrinterOrientation orientation) override;
    int devicePageWidth() override;
    int devicePageHeight() override;
    int deviceTextHeight(const TFont& font, const std::string& text) override;
    int deviceTextWidth(const TFont& font, const std::string& text) override;
    int deviceAverageCharWidth(const TFont& font) override;
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text) override;
    void deviceBeginDoc() override;
    void deviceEndDoc() override;
    void deviceNewPage() override;
    void deviceAbort() override;
    void deviceWaitForJobs() override;

private:
    struct Face {
        QFont font;
        std::unique_ptr<QFontMetricsF> metrics;
    };
    // One TextOut as drawn, kept to draw the further copies where the device cannot.
    struct Drawn {
        QFont font;
        QPointF at;
        QString text;
    };
    Face& face(const TFont& font);
    // The part of the line that can reach the paper from x.
    QString visibleText(Face& f, qreal x, const std::string& bytes);
    void endPdfJob();
    PdfJob pdfJobHeader();
    // Ends the painter and drops the job's file, never raising.
    void dropJob() noexcept;

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    QString printerName_;
    QString outputFileName_ = QStringLiteral("Pagepair.pdf");
    QString lastOutputFile_;
    std::map<std::tuple<std::string, int, unsigned>, Face> faces_;
    std::vector<std::vector<Drawn>> pages_;
    // A PDF job is recorded, then written whole at EndDoc.
    bool recording_ = false;
    bool background_ = false;
    int claimedFd_ = -1;
    QString nextNumberName_;
    int nextNumber_ = 1;
    int claimedNumber_ = 1;
    std::unique_ptr<PdfJobQueue> pdfJobs_;
    // A long PDF job (a listing) is drawn straight into its file from its third page on, so
    // memory does not grow with it.
    std::unique_ptr<PdfDocument> document_;
    int documentPage_ = 0;
};
