/*
 * Writes recorded text operations into PDF files, one file per job, on a pool of worker threads.
 * submit() counts a job as pending and hands it to the pool, where WritePdfJob opens a
 * PdfDocument, draws the operations and finishes the file; finished() then lowers the count and
 * keeps the first failure. mutex_ guards the count and the failure, and changed_ wakes both
 * submitters waiting for room and callers of wait().
 */
#include "PdfJobs.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>
#include <algorithm>
#include <optional>
#include <unistd.h>

void DrawOnWhite(QPainter& painter, const QFontMetricsF& metrics, QPointF baseline,
                 const QString& text) {
    painter.fillRect(QRectF(baseline.x(), baseline.y() - metrics.ascent(),
                            metrics.horizontalAdvance(text), metrics.height()),
                     Qt::white);
    painter.drawText(baseline, text);
}

PdfDocument::PdfDocument(const PdfJob& job) : path_(job.path), file_(job.path) {
    // Writing through the claimed descriptor spares the file system a truncate per job.
    const bool opened = job.fd >= 0
                            ? file_.open(job.fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
                            : file_.open(QIODevice::WriteOnly);
    if (!opened) {
        if (job.fd >= 0) ::close(job.fd);
        return;
    }
    writer_ = std::make_unique<QPdfWriter>(&file_);
    writer_->setResolution(job.resolution);
    writer_->setPageLayout(job.layout);
    writer_->setTitle(job.title);
    writer_->setCreator(QStringLiteral("Pagepair"));
    if (!painter_.begin(writer_.get())) return;
    painter_.setPen(Qt::black);
    // x is the left end of every line, whatever the desktop's reading direction.
    painter_.setLayoutDirection(Qt::LeftToRight);
    started_ = true;
}

PdfDocument::~PdfDocument() {
    // Covers a caller that never called finish(); after finish() both tests are false.
    if (started_ || file_.isOpen()) finish();
}

void PdfDocument::draw(const PdfTextOp& op) {
    if (!started_) return;
    // Pages only go forward: an op for an earlier page is drawn on the current one, so a job's ops
    // have to be in page order.
    while (page_ < op.page)
        newPage();
    if (!metrics_ || metricsFont_ != op.font) {
        metricsFont_ = op.font;
        metrics_.emplace(op.font, writer_.get());
    }
    painter_.setFont(op.font);
    DrawOnWhite(painter_, *metrics_, op.baseline, op.text);
}

void PdfDocument::newPage() {
    if (!started_) return;
    writer_->newPage();
    ++page_;
}

QString PdfDocument::finish(int pages) {
    bool ok = started_;
    if (started_) {
        // page_ counts from 0, so pages = 3 with page_ still 0 adds two blank pages.
        while (page_ + 1 < pages)
            newPage();
        // The painter ends before the flush because the writer puts out the rest of the PDF only
        // then.
        ok = painter_.end() && ok;
        started_ = false;
    }
    QString why = QStringLiteral("cannot open it");
    if (file_.isOpen()) {
        // A write that failed along the way is only seen here: close() forgets it.
        ok = file_.flush() && file_.error() == QFileDevice::NoError && ok;
        if (file_.error() != QFileDevice::NoError) why = file_.errorString();
        file_.close();
        if (file_.error() != QFileDevice::NoError) {
            ok = false;
            why = file_.errorString();
        }
    }
    if (ok) return {};
    QFile::remove(path_);
    return QStringLiteral("Cannot write ") + path_ + ": " + why;
}

QString WritePdfJob(const PdfJob& job) {
    PdfDocument document(job);
    for (const PdfTextOp& op : job.ops)
        document.draw(op);
    return document.finish(job.pages);
}

PdfJobQueue::PdfJobQueue(int threads) {
    // Beyond eight writers a job gets little faster, while each writer holds fonts of its own.
    int n = threads > 0 ? threads : std::min(QThread::idealThreadCount(), 8);
    if (n < 1) n = 1;
    pool_.setMaxThreadCount(n);
    // Two jobs per thread: with 4 threads, submit() blocks once 8 are pending.
    limit_ = 2 * n;
}

PdfJobQueue::~PdfJobQueue() {
    wait();
}

void PdfJobQueue::submit(PdfJob job) {
    {
        QMutexLocker lock(&mutex_);
        while (pending_ >= limit_)
            changed_.wait(&mutex_);
        // Counted before the pool gets the job, so a wait() that follows submit() cannot miss it.
        ++pending_;
    }
    pool_.start([this, job = std::move(job)] { finished(WritePdfJob(job)); });
}

void PdfJobQueue::finished(const QString& failure) {
    QMutexLocker lock(&mutex_);
    --pending_;
    if (!failure.isEmpty() && failure_.isEmpty()) failure_ = failure;
    changed_.wakeAll();
}

void PdfJobQueue::wait() {
    QMutexLocker lock(&mutex_);
    while (pending_ > 0)
        changed_.wait(&mutex_);
}

QString PdfJobQueue::takeFailure() {
    // Does not wait: for the outcome of all submitted jobs, call wait() first.
    QMutexLocker lock(&mutex_);
    QString f = failure_;
    failure_.clear();
    return f;
}
