#pragma once
// TPrinter on QPrinter at 1200 dpi: the system's CUPS queues, and the built-in
// "Print to PDF", which writes every job to a file of its own and never overwrites one.
#include <map>
#include <memory>
#include <tuple>

#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QString>
#include <QStringList>

#include "Printer.h"

class QPainter;
class QPrinter;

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
    void SetPrinterName(const QString& name);
    bool IsPdf() const { return printerName_ == PdfPrinterName; }
    // The name a PDF job is written to when no file of that name exists yet.
    QString OutputFileName() const { return outputFileName_; }
    void SetOutputFileName(const QString& name) { outputFileName_ = name; }
    // The file the last PDF job went to.
    QString LastOutputFile() const { return lastOutputFile_; }
    QPageSize PageSize() const;
    void SetPageSize(const QPageSize& size);
    int Resolution() const;
    QPrinter& Device() { return *printer_; }

    // The name "Pagepair.pdf", "Pagepair-2.pdf", ... that a job would be written to.
    static QString FreeFileName(const QString& wanted);

protected:
    bool hasPrinter() override { return true; }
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

private:
    struct Face {
        QFont font;
        std::unique_ptr<QFontMetricsF> metrics;
    };
    Face& face(const TFont& font);

    std::unique_ptr<QPrinter> printer_;
    std::unique_ptr<QPainter> painter_;
    QString printerName_;
    QString outputFileName_ = QStringLiteral("Pagepair.pdf");
    QString lastOutputFile_;
    std::map<std::tuple<std::string, int, unsigned>, Face> faces_;
};
