#include "QtPrinter.h"

#include <QFileInfo>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "TextCodec.h"

namespace {
[[noreturn]] void printerError(const QString& what) { throw EPrinter(what.toStdString()); }
} // namespace

QtPrinter::QtPrinter() : printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    printer_->setDocName(QString());
    SetPrinterName(DefaultPrinterName());
}

QtPrinter::~QtPrinter() {
    if (painter_ && painter_->isActive()) painter_->end();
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
    const QPageLayout::Orientation orientation = printer_->pageLayout().orientation();
    printerName_ = name;
    if (IsPdf()) {
        printer_->setOutputFormat(QPrinter::PdfFormat);
    } else {
        printer_->setOutputFormat(QPrinter::NativeFormat);
        printer_->setPrinterName(name);
        printer_->setOutputFileName(QString());
    }
    printer_->setPageOrientation(orientation);
    faces_.clear();
}

QPageSize QtPrinter::PageSize() const { return printer_->pageLayout().pageSize(); }
void QtPrinter::SetPageSize(const QPageSize& size) { printer_->setPageSize(size); }
int QtPrinter::Resolution() const { return printer_->resolution(); }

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

void QtPrinter::deviceTextOut(const TFont& font, int x, int y, const std::string& bytes) {
    Face& f = face(font);
    QString text = DecodeText(bytes);
    // Lay out only what can reach the page: a huge line costs what the sheet shows.
    const qreal room = devicePageWidth() - x;
    qsizetype n = qMax<qsizetype>(64, static_cast<qsizetype>(2 * room / qMax(1.0, f.metrics->averageCharWidth())));
    while (n < text.size() && f.metrics->horizontalAdvance(text.left(n)) <= room) n *= 2;
    if (n < text.size()) {
        if (text.at(n - 1).isHighSurrogate()) ++n;
        text.truncate(n);
    }
    painter_->setFont(f.font);
    painter_->drawText(QPointF(x, y + f.metrics->ascent()), text);
}

QString QtPrinter::FreeFileName(const QString& wanted) {
    QFileInfo info(wanted.isEmpty() ? QStringLiteral("Pagepair.pdf") : wanted);
    QString path = info.filePath();
    const QString dir = info.path() == "." && !wanted.startsWith("./") ? QString() : info.path() + "/";
    QString stem = info.completeBaseName();
    QString suffix = info.suffix().isEmpty() ? QString() : "." + info.suffix();
    for (int i = 2; QFileInfo::exists(path); ++i) path = dir + stem + "-" + QString::number(i) + suffix;
    return path;
}

void QtPrinter::deviceBeginDoc() {
    printer_->setDocName(QString::fromStdString(Title));
    printer_->setCopyCount(Copies());
    if (IsPdf()) {
        // Claim the name first, so no other job can take it between the test and the write.
        QString path;
        for (int attempt = 0; attempt < 1000; ++attempt) {
            path = FreeFileName(outputFileName_);
            int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                break;
            }
            if (errno != EEXIST) printerError("Cannot write " + path + ": " + QString::fromLocal8Bit(strerror(errno)));
        }
        printer_->setOutputFileName(path);
        lastOutputFile_ = path;
    }
    painter_ = std::make_unique<QPainter>();
    if (!painter_->begin(printer_.get())) {
        painter_.reset();
        if (IsPdf()) QFile::remove(lastOutputFile_);
        printerError("Printer error: the job could not be started on " + printerName_);
    }
    painter_->setBackgroundMode(Qt::OpaqueMode);
    painter_->setBackground(Qt::white);
    painter_->setPen(Qt::black);
}

void QtPrinter::deviceEndDoc() {
    if (!painter_) return;
    bool ok = painter_->end();
    painter_.reset();
    if (!ok) printerError("Printer error: the job could not be finished on " + printerName_);
}

void QtPrinter::deviceNewPage() {
    if (!printer_->newPage()) printerError("Printer error: no new page on " + printerName_);
}

void QtPrinter::deviceAbort() {
    if (!painter_) return;
    printer_->abort();
    if (painter_->isActive()) painter_->end();
    painter_.reset();
    if (IsPdf()) QFile::remove(lastOutputFile_);
}
