#pragma once
// PDF print jobs recorded in the printer's thread and written by worker threads. Sheets are
// independent of each other, so a two-up job of many sheets writes many files at once.
#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QMutex>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QPointF>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>
#include <memory>
#include <optional>
#include <vector>

struct PdfTextOp {
    int page;
    QPointF baseline;
    QFont font;
    QString text;
};

struct PdfJob {
    QString path;
    // The claimed file, open for writing; the writer takes it over (-1: open path).
    int fd = -1;
    QPageLayout layout;
    int resolution = 1200;
    QString title;
    int pages = 1;
    std::vector<PdfTextOp> ops;
};

// Paints the text's whole advance white first, its tabs and blanks included, so a line
// covers what an earlier one left under it; then draws the text at its baseline.
void DrawOnWhite(QPainter& painter, const QFontMetricsF& metrics, QPointF baseline,
                 const QString& text);

// One PDF file being written: opened on the job's file, drawn page by page.
class PdfDocument {
public:
    explicit PdfDocument(const PdfJob& job);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Moves on to the op's page first.
    void draw(const PdfTextOp& op);
    void newPage();
    // Ends the file with at least `pages` pages; an empty text, or what went wrong (the
    // file is then removed).
    QString finish(int pages = 1);

private:
    QString path_;
    QFile file_;
    std::unique_ptr<QPdfWriter> writer_;
    QPainter painter_;
    bool started_ = false;
    int page_ = 0;
    QFont metricsFont_;
    std::optional<QFontMetricsF> metrics_;
};

// Writes the job's file; returns an empty text, or what went wrong.
QString WritePdfJob(const PdfJob& job);

class PdfJobQueue {
public:
    // threads <= 0: one a core.
    explicit PdfJobQueue(int threads = 0);
    ~PdfJobQueue();
    PdfJobQueue(const PdfJobQueue&) = delete;
    PdfJobQueue& operator=(const PdfJobQueue&) = delete;

    // Queues the job; waits while many are pending, so memory stays bounded.
    void submit(PdfJob job);
    // Returns once every queued job has been written.
    void wait();
    // The first failure since the last call, or an empty text.
    QString takeFailure();

private:
    void finished(const QString& failure);

    QThreadPool pool_;
    QMutex mutex_;
    QWaitCondition changed_;
    int pending_ = 0;
    int limit_ = 1;
    QString failure_;
};
