#include "PdfJobs.h"

#include <QFile>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>
#include <QThread>
#include <optional>
#include <unistd.h>

QString WritePdfJob(const PdfJob& job) {
    QFile file(job.path);
    // Writing through the claimed descriptor spares the file system a truncate per job.
    const bool opened = job.fd >= 0
                            ? file.open(job.fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
                            : file.open(QIODevice::WriteOnly);
    if (!opened) {
        if (job.fd >= 0) ::close(job.fd);
        QFile::remove(job.path);
        return QStringLiteral("Cannot write ") + job.path;
    }
    QPdfWriter writer(&file);
    writer.setResolution(job.resolution);
    writer.setPageLayout(job.layout);
    writer.setTitle(job.title);
    writer.setCreator(QStringLiteral("Pagepair"));
    QPainter painter;
    if (!painter.begin(&writer)) {
        QFile::remove(job.path);
        return QStringLiteral("Cannot write ") + job.path;
    }
    painter.setPen(Qt::black);
    // x is the left end of every line, whatever the desktop's reading direction.
    painter.setLayoutDirection(Qt::LeftToRight);
    int page = 0;
    QFont metricsFont;
    std::optional<QFontMetricsF> metrics;
    for (const PdfTextOp& op : job.ops) {
        while (page < op.page) {
            writer.newPage();
            ++page;
        }
        // The text's whole advance is painted white first, its tabs and blanks included, so a
        // line covers what an earlier one left under it.
        if (!metrics || metricsFont != op.font) {
            metricsFont = op.font;
            metrics.emplace(op.font, &writer);
        }
        const qreal width = metrics->horizontalAdvance(op.text);
        painter.fillRect(
            QRectF(op.baseline.x(), op.baseline.y() - metrics->ascent(), width, metrics->height()),
            Qt::white);
        painter.setFont(op.font);
        painter.drawText(op.baseline, op.text);
    }
    while (page + 1 < job.pages) {
        writer.newPage();
        ++page;
    }
    bool ok = painter.end();
    // A write that failed along the way is only seen here: close() forgets it.
    ok = file.flush() && file.error() == QFileDevice::NoError && ok;
    const QString why = file.errorString();
    file.close();
    ok = ok && file.error() == QFileDevice::NoError;
    if (!ok) {
        QFile::remove(job.path);
        return QStringLiteral("Cannot write ") + job.path + ": " +
               (file.error() != QFileDevice::NoError ? file.errorString() : why);
    }
    return {};
}

PdfJobQueue::PdfJobQueue(int threads) {
    int n = threads > 0 ? threads : QThread::idealThreadCount();
    if (n < 1) n = 1;
    pool_.setMaxThreadCount(n);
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
    QMutexLocker lock(&mutex_);
    QString f = failure_;
    failure_.clear();
    return f;
}
