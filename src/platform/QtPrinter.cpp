#include "QtPrinter.h"

#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "CupsQueue.h"
#include "PdfJobs.h"
#include "TextCodec.h"

namespace {
[[noreturn]] void printerError(const QString& what) {
    throw EPrinter(FromQString(what));
}

// A dangling link is taken too: O_EXCL will not create through it.
bool nameTaken(const QString& path) {
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}
} // namespace

QtPrinter::QtPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    printer_->setDocName(QString());
    try {
        SetPrinterName(DefaultPrinterName());
    } catch (const EPrinter&) {
        SetPrinterName(PdfPrinterName);
    }
}

QtPrinter::~QtPrinter() {
    // A job still open when the program ends is printed.
    if (painter_ && painter_->isActive()) painter_->end();
    if (recording_) {
        try {
            deviceEndDoc();
        } catch (...) {
        }
    }
    pdfJobs_.reset();
}

QStringList QtPrinter::AvailablePrinters() {
    QStringList names = QPrinterInfo::availablePrinterNames();
    names << PdfPrinterName;
    return names;
}

QString QtPrinter::DefaultPrinterName() {
    QString name = QPrinterInfo::defaultPrinterName();
    return name.isEmpty() ? PdfPrinterName : name;
}

void QtPrinter::SetPrinterName(const QString& name) {
    if (Printing()) throw EPrinter("Printing in progress");
    if (name != PdfPrinterName && !QPrinterInfo::availablePrinterNames().contains(name))
        throw EPrinter("Printer selected is not valid");
    const QPageLayout::Orientation orientation = printer_->pageLayout().orientation();
    printerName_ = name;
    if (IsPdf()) {
        printer_->setOutputFormat(QPrinter::PdfFormat);
    } else {
        printer_->setOutputFormat(QPrinter::NativeFormat);
        printer_->setPrinterName(name);
        // The PDF engine's file name would otherwise carry over and divert the queue's jobs.
        printer_->setOutputFileName(QString());
    }
    printer_->setPageOrientation(orientation);
    faces_.clear();
}

QPageSize QtPrinter::PageSize() const {
    return printer_->pageLayout().pageSize();
}
void QtPrinter::SetPageSize(const QPageSize& size) {
    printer_->setPageSize(size);
}
int QtPrinter::Resolution() const {
    return printer_->resolution();
}

bool QtPrinter::hasPrinter() {
    return IsPdf() || printer_->isValid();
}

TPrinterOrientation QtPrinter::deviceOrientation() {
    return printer_->pageLayout().orientation() == QPageLayout::Landscape ? poLandscape
                                                                          : poPortrait;
}

void QtPrinter::setDeviceOrientation(TPrinterOrientation orientation) {
    printer_->setPageOrientation(orientation == poLandscape ? QPageLayout::Landscape
                                                            : QPageLayout::Portrait);
}

int QtPrinter::devicePageWidth() {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).width();
}

int QtPrinter::devicePageHeight() {
    return printer_->pageLayout().paintRectPixels(printer_->resolution()).height();
}

QtPrinter::Face& QtPrinter::face(const TFont& font) {
    auto key = std::make_tuple(font.Name(), font.Size(), font.Style());
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second;
    QFont qfont(DecodeText(font.Name()));
    // A size of 0 or below has no meaning for a printer; the smallest size stands in.
    qfont.setPointSize(font.Size() > 0 ? font.Size() : 1);
    qfont.setItalic(font.Style() & fsItalic);
    qfont.setBold(font.Style() & fsBold);
    qfont.setUnderline(font.Style() & fsUnderline);
    qfont.setStrikeOut(font.Style() & fsStrikeOut);
    // At printer resolution hinting changes nothing one can see, and running the font's
    // hinting program for every glyph of every job is a large part of a job's time.
    qfont.setHintingPreference(QFont::PreferNoHinting);
    Face f;
    f.font = qfont;
    f.metrics = std::make_unique<QFontMetricsF>(qfont, printer_.get());
    return faces_.emplace(key, std::move(f)).first->second;
}

int QtPrinter::deviceTextHeight(const TFont& font, const std::string&) {
    int h = qRound(face(font).metrics->height());
    return h > 0 ? h : 1;
}

int QtPrinter::deviceTextWidth(const TFont& font, const std::string& text) {
    return qCeil(face(font).metrics->horizontalAdvance(DecodeText(text)));
}

int QtPrinter::deviceAverageCharWidth(const TFont& font) {
    return qRound(face(font).metrics->averageCharWidth());
}

QString QtPrinter::visibleText(Face& f, qreal x, const std::string& bytes) {
    bool rtl = false;
    const bool utf8 = IsValidUtf8(bytes.data(), bytes.size(), &rtl);
    // Bidi reordering can bring the end of such a line to its start: it is laid out whole.
    if (rtl) return DecodeTextPrefix(bytes, bytes.size(), true);
    // Text runs on past the printable width into the margin, up to the paper's edge; the
    // slack keeps glyphs that reach left of their advance and marks on the last letter.
    const int dpi = printer_->resolution();
    const QPageLayout layout = printer_->pageLayout();
    const qreal room = layout.fullRectPixels(dpi).width() - layout.paintRectPixels(dpi).left() - x +
                       2 * f.metrics->height();
    const qreal avg = std::max<qreal>(1, f.metrics->averageCharWidth());
    std::size_t take =
        std::max<std::size_t>(256, static_cast<std::size_t>(2 * std::max<qreal>(0, room) / avg));
    // Lay out only what can reach the paper, so a huge line costs what the sheet shows.
    for (;;) {
        if (take >= bytes.size()) return DecodeTextPrefix(bytes, bytes.size(), utf8);
        QString text = DecodeTextPrefix(bytes, take, utf8);
        if (f.metrics->horizontalAdvance(text) > room) return text;
        take *= 2;
    }
}

void QtPrinter::deviceTextOut(const TFont& font, int x, int y, const std::string& bytes) {
    if (!painter_ && !recording_) printerError("Printer is not currently printing");
    Face& f = face(font);
    // Qt draws at the baseline; (x, y) is the top-left corner of the text.
    Drawn d{f.font, QPointF(x, y + f.metrics->ascent()), visibleText(f, x, bytes)};
    if (document_) {
        document_->draw({documentPage_, d.at, d.font, d.text});
        return;
    }
    if (recording_) {
        pages_.back().push_back(std::move(d));
        return;
    }
    painter_->setFont(f.font);
    DrawOnWhite(*painter_, *f.metrics, d.at, d.text);
}

QString QtPrinter::FreeFileName(const QString& wanted, int* number, int from) {
    QString name = wanted.isEmpty() ? QStringLiteral("Pagepair.pdf") : wanted;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".pdf");
    const QString suffix = QFileInfo(name).suffix();
    const QString stem = name.left(name.size() - suffix.size() - 1);
    int i = from < 2 ? 1 : from;
    QString path = i == 1 ? name : stem + "-" + QString::number(i) + "." + suffix;
    while (nameTaken(path))
        path = stem + "-" + QString::number(++i) + "." + suffix;
    if (number) *number = i;
    return path;
}

void QtPrinter::deviceBeginDoc() {
    if (painter_ || recording_) dropJob();
    // A job written in the background that failed is reported before the next one starts.
    if (pdfJobs_) {
        const QString failure = pdfJobs_->takeFailure();
        if (!failure.isEmpty()) printerError(failure);
    }
    printer_->setDocName(DecodeText(Title));
    pages_.clear();
    // A queue makes the copies itself; a PDF job draws them into its file at EndDoc.
    printer_->setCopyCount(Copies());
    if (IsPdf()) {
        // Claim the name first, so that no other job can take it between the test and the write.
        bool claimed = false;
        QString path;
        for (int attempt = 0; attempt < 100 && !claimed; ++attempt) {
            // Within one command the names below the last one taken are this command's own
            // sheets: the search goes on from there instead of testing them all again.
            int number = 1;
            const bool sameName = nextNumberName_ == outputFileName_;
            path = QFileInfo(FreeFileName(outputFileName_, &number, sameName ? nextNumber_ : 1))
                       .absoluteFilePath();
            nextNumberName_ = outputFileName_;
            nextNumber_ = number + 1;
            claimedNumber_ = number;
            int fd = ::open(QFile::encodeName(path).constData(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                claimedFd_ = fd;
                claimed = true;
            } else if (errno != EEXIST) {
                printerError("Cannot create the file \"" + path +
                             "\": " + QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        if (!claimed) printerError("Cannot create the file \"" + path + "\": it exists");
        lastOutputFile_ = path;
        pages_.assign(1, {});
        recording_ = true;
        return;
    } else {
        // A stopped queue would hold the job and a rejecting one would drop it unseen.
        const QString refusal = Cups::get().refusal(printerName_);
        if (!refusal.isEmpty()) printerError(refusal);
    }
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) {
        dropJob();
        printerError("Printer error: the print job could not be started on \"" + printerName_ +
                     "\"");
    }
    painter_->setPen(Qt::black);
    // x is the left end of every line, whatever the desktop's reading direction.
    painter_->setLayoutDirection(Qt::LeftToRight);
}

void QtPrinter::deviceEndDoc() {
    if (recording_) {
        endPdfJob();
        return;
    }
    if (!painter_) return;
    const bool ok = painter_->end();
    painter_.reset();
    if (!ok) {
        dropJob();
        printerError("Printer error: the print job could not be finished on \"" + printerName_ +
                     "\"");
    }
    // The queue's answer to the job Qt has just handed over.
    if (!IsPdf()) {
        const QString failure = Cups::get().lastFailure();
        if (!failure.isEmpty())
            printerError("Printer error: \"" + printerName_ +
                         "\" did not take the job: " + failure);
    }
}

void QtPrinter::deviceNewPage() {
    if (document_) {
        ++documentPage_;
        return;
    }
    if (recording_) {
        if (pages_.size() >= 2 && Copies() <= 1) {
            // From here on the job is drawn into its file as it comes.
            document_ = std::make_unique<PdfDocument>(pdfJobHeader());
            documentPage_ = 0;
            for (const auto& page : pages_) {
                for (const Drawn& d : page)
                    document_->draw({documentPage_, d.at, d.font, d.text});
                ++documentPage_;
            }
            pages_.clear();
            return;
        }
        pages_.emplace_back();
        return;
    }
    if (!painter_) printerError("Printer is not currently printing");
    if (!printer_->newPage()) {
        // The job is over on both sides: no caller can leave it open.
        Abort();
        printerError("Printer error: no new page could be started on \"" + printerName_ + "\"");
    }
}

void QtPrinter::deviceAbort() {
    dropJob();
}

void QtPrinter::dropJob() noexcept {
    pages_.clear();
    recording_ = false;
    if (document_) {
        document_->finish();
        document_.reset();
    }
    if (painter_) {
        printer_->abort();
        if (painter_->isActive()) painter_->end();
        painter_.reset();
    }
    if (claimedFd_ >= 0) {
        ::close(claimedFd_);
        // The dropped job's name is free again for the next one.
        nextNumber_ = std::min(nextNumber_, claimedNumber_);
    }
    claimedFd_ = -1;
    if (IsPdf() && !lastOutputFile_.isEmpty()) {
        QFile::remove(lastOutputFile_);
        lastOutputFile_.clear();
    }
}

PdfJob QtPrinter::pdfJobHeader() {
    PdfJob job;
    job.path = lastOutputFile_;
    job.fd = claimedFd_;
    claimedFd_ = -1;
    job.layout = printer_->pageLayout();
    job.resolution = printer_->resolution();
    job.title = DecodeText(Title);
    return job;
}

void QtPrinter::endPdfJob() {
    recording_ = false;
    if (document_) {
        const QString failure = document_->finish(documentPage_ + 1);
        document_.reset();
        if (!failure.isEmpty()) printerError(failure);
        return;
    }
    PdfJob job = pdfJobHeader();
    // The PDF file holds every copy, collated.
    const int copies = std::max(1, Copies());
    job.pages = static_cast<int>(pages_.size()) * copies;
    for (int copy = 0; copy < copies; ++copy)
        for (std::size_t page = 0; page < pages_.size(); ++page)
            for (const Drawn& d : pages_[page])
                job.ops.push_back({copy * static_cast<int>(pages_.size()) + static_cast<int>(page),
                                   d.at, d.font, d.text});
    pages_.clear();
    if (!background_) {
        const QString failure = WritePdfJob(job);
        if (!failure.isEmpty()) printerError(failure);
        return;
    }
    if (!pdfJobs_) pdfJobs_ = std::make_unique<PdfJobQueue>();
    pdfJobs_->submit(std::move(job));
}

void QtPrinter::deviceWaitForJobs() {
    // The next command looks for the first free name again.
    nextNumberName_.clear();
    if (!pdfJobs_) return;
    pdfJobs_->wait();
    const QString failure = pdfJobs_->takeFailure();
    if (!failure.isEmpty()) printerError(failure);
}
