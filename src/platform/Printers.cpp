#include "Printers.h"

#include <QFileInfo>
#include <cairo.h>
#include <cmath>
#include <map>
#include <tuple>

#include "CupsDests.h"
#include "CupsQueues.h"
#include "PrinterDialog.h"
#include "ScriptNames.h"
#include "TextCodec.h"
#include "TextEngine.h"
#include "jobs/OutputNames.h"
#include "jobs/Runner.h"
#include "text/Shaper.h"
#include "text/Units.h"

namespace {
constexpr double Dpi = text::kDeviceDpi;
constexpr double PxPerPt = text::kPixelsPerPoint;
// The built-in PDF printer's printable area, as Qt's PDF engine had it.
constexpr double PdfMarginPt = 10;

const TextEngine::Metrics& metricsOf(const TFont& font) {
    // Asked for every row of every sheet; the GUI thread alone uses this cache.
    static std::map<std::tuple<std::string, int, unsigned>, TextEngine::Metrics> cache;
    // Mostly the font of the row before: found without building a key.
    static const std::tuple<std::string, int, unsigned>* lastKey = nullptr;
    static const TextEngine::Metrics* last = nullptr;
    if (lastKey && std::get<1>(*lastKey) == font.Size() &&
        std::get<2>(*lastKey) == unsigned{font.Style()} && std::get<0>(*lastKey) == font.Name())
        return *last;
    const auto key = std::make_tuple(font.Name(), font.Size(), font.Style());
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, TextEngine::FontMetrics(font, Dpi)).first;
    lastKey = &it->first;
    last = &it->second;
    return it->second;
}

int textHeight(const TFont& font) {
    const int h = static_cast<int>(std::ceil(metricsOf(font).height));
    return h > 0 ? h : 1;
}

int textWidth(const TFont& font, const std::string& text) {
    return static_cast<int>(std::ceil(TextEngine::TextWidth(font, Dpi, text)));
}

std::size_t textFitGuess(const TFont& font, const std::string& text, int room) {
    return TextEngine::FitChars(font, Dpi, text, room);
}

int averageCharWidth(const TFont& font) {
    return static_cast<int>(std::lround(metricsOf(font).averageCharWidth));
}

// The part of a line kept for drawing: far more than can reach the paper from x, whatever
// the characters, so a huge line costs what the sheet shows.
std::string keptText(const TFont& font, double room, const std::string& text) {
    constexpr std::size_t kAlwaysKept = 8192;
    // Most lines, without asking for the font's metrics.
    if (text.size() <= kAlwaysKept) return text;
    const double avg = std::max(1.0, metricsOf(font).averageCharWidth);
    // Glyphs a quarter of the average wide, each with a few marks on it.
    const double chars = std::max(0.0, room) / (avg / 4) + 64;
    const std::size_t limit = std::max(kAlwaysKept, static_cast<std::size_t>(chars * 16));
    if (text.size() <= limit) return text;
    const bool utf8 = IsValidUtf8(text);
    std::size_t n = limit;
    if (utf8)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
            --n;
    std::string kept = text.substr(0, n);
    // A line that is not UTF-8 as a whole stays Windows-1252 when cut; the added byte lies
    // past the paper's edge.
    if (!utf8 && IsValidUtf8(kept)) kept += '\x80';
    return kept;
}

// From x to the column's edge or the paper's.
double roomOf(const PageGeometry& g, int x, std::optional<int> rightEdge) {
    const double paper = g.paperWidth - g.originX;
    return (rightEdge ? std::min<double>(*rightEdge, paper) : paper) - x;
}

QPageSize pageSizeOf(const CupsQueues::Media& m) {
    return QPageSize(QSizeF(m.width / 100.0, m.length / 100.0), QPageSize::Millimeter, QString(),
                     QPageSize::FuzzyMatch);
}

QMarginsF marginsOf(const CupsQueues::Media& m) {
    const double k = text::kPointsPerHundredthMm;
    return QMarginsF(m.left * k, m.top * k, m.right * k, m.bottom * k);
}

struct Geometry {
    PageGeometry page;
    int width = 0, height = 0;
};

Geometry geometryOf(const QPageSize& size, const QMarginsF& margins,
                    TPrinterOrientation orientation) {
    QSizeF paper = size.size(QPageSize::Point);
    if (orientation == poLandscape) paper.transpose();
    Geometry g;
    g.page.widthPt = paper.width();
    g.page.heightPt = paper.height();
    g.page.originX = margins.left() * PxPerPt;
    g.page.originY = margins.top() * PxPerPt;
    g.page.paperWidth = paper.width() * PxPerPt;
    g.width = static_cast<int>((paper.width() - margins.left() - margins.right()) * PxPerPt);
    g.height = static_cast<int>((paper.height() - margins.top() - margins.bottom()) * PxPerPt);
    return g;
}

// Draws a page's texts on `cr`, whose unit is a point of the paper: a picture of the sheet.
void drawRecordedTexts(cairo_t* cr, const PageGeometry& g, const std::vector<TextOp>& ops) {
    // Each call draws a page of its own: white boxes only where they cover something.
    TextEngine::BeginPage(cr);
    cairo_save(cr);
    cairo_scale(cr, text::kPointsPerPixel, text::kPointsPerPixel);
    cairo_translate(cr, g.originX, g.originY);
    const double paperEdge = g.paperWidth - g.originX;
    for (const TextOp& op : ops)
        TextEngine::DrawText(cr, op.font, text::kDeviceDpi, op.x, op.y, op.text,
                             op.rightEdge ? std::min<double>(*op.rightEdge, paperEdge) : paperEdge,
                             op.rightEdge.has_value());
    TextEngine::EndPage(cr);
    cairo_restore(cr);
}

// The printer a preview draws on: the real printer's page and metrics, its texts kept.
class PicturePrinter : public TPrinter {
public:
    PicturePrinter(const Geometry& g, TPrinterOrientation o) : g_(g), orientation_(o) {}
    std::vector<TextOp> ops;

protected:
    TPrinterOrientation deviceOrientation() override { return orientation_; }
    void setDeviceOrientation(TPrinterOrientation) override {}
    int devicePageWidth() override { return g_.width; }
    int devicePageHeight() override { return g_.height; }
    int deviceTextHeight(const TFont& font, const std::string&) override {
        return textHeight(font);
    }
    int deviceTextWidth(const TFont& font, const std::string& text) override {
        return textWidth(font, text);
    }
    int deviceAverageCharWidth(const TFont& font) override { return averageCharWidth(font); }
    std::size_t deviceTextFitGuess(const TFont& font, const std::string& text, int room) override {
        return textFitGuess(font, text, room);
    }
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                       std::optional<int> rightEdge) override {
        if (page_ == 0)
            ops.push_back(
                {font, x, y, keptText(font, roomOf(g_.page, x, rightEdge), text), rightEdge, {}});
    }
    void deviceBeginDoc() override { page_ = 0; }
    void deviceEndDoc() override {}
    void deviceNewPage() override { ++page_; }
    void deviceAbort() override {}

private:
    Geometry g_;
    TPrinterOrientation orientation_;
    int page_ = 0;
};
} // namespace

CairoPrinter::CairoPrinter() : runner_(std::make_unique<JobRunner>([this] { idle(); })) {
    margins_ = QMarginsF(PdfMarginPt, PdfMarginPt, PdfMarginPt, PdfMarginPt);
    // The locale's paper, unless the queue has a default of its own.
    pageSize_ = CupsDests::LocalePaperSize();
    // The default queue found and taken up in one look-up.
    const CupsQueues::QueueFacts queue = CupsQueues::LookUpQueue({});
    if (queue.exists)
        takeQueue(QString::fromStdString(queue.name), queue);
    else
        SetPrinterName(PdfPrinterName);
}

CairoPrinter::~CairoPrinter() {
    // A job still open when the program ends is printed.
    try {
        if (Printing()) EndDoc();
    } catch (...) {
    }
    runner_->endCommand(false);
}

QStringList CairoPrinter::AvailablePrinters() {
    QStringList names;
    for (const std::string& name : CupsQueues::Names())
        names << QString::fromStdString(name);
    names << PdfPrinterName;
    return names;
}

QString CairoPrinter::DefaultPrinterName() {
    const std::string name = CupsQueues::DefaultName();
    return name.empty() ? PdfPrinterName : QString::fromStdString(name);
}

void CairoPrinter::SetPrinterName(const QString& name) {
    if (Printing()) throw EPrinter("Printing in progress");
    if (name == PdfPrinterName) {
        printerName_ = name;
        mediaName_.clear();
        margins_ = QMarginsF(PdfMarginPt, PdfMarginPt, PdfMarginPt, PdfMarginPt);
        return;
    }
    const CupsQueues::QueueFacts queue =
        name.isEmpty() ? CupsQueues::QueueFacts{} : CupsQueues::LookUpQueue(name.toStdString());
    if (!queue.exists) throw EPrinter("Printer selected is not valid");
    takeQueue(name, queue);
}

void CairoPrinter::takeQueue(const QString& name, const CupsQueues::QueueFacts& queue) {
    printerName_ = name;
    mediaName_.clear();
    if (queue.hasMedia) {
        pageSize_ = pageSizeOf(queue.media);
        margins_ = marginsOf(queue.media);
        mediaName_ = queue.media.name;
    } else {
        // A queue that names no media: a quarter inch all round on the paper chosen.
        margins_ = QMarginsF(18, 18, 18, 18);
    }
}

void CairoPrinter::SetPageSize(const QPageSize& size) {
    if (Printing()) throw EPrinter("Printing in progress");
    if (!size.isValid()) return;
    pageSize_ = size;
    if (IsPdf()) return;
    const QSizeF mm = size.size(QPageSize::Millimeter);
    CupsQueues::Media media;
    if (CupsQueues::MediaBySize(printerName_.toStdString(), static_cast<int>(mm.width() * 100),
                                static_cast<int>(mm.height() * 100), &media)) {
        margins_ = marginsOf(media);
        mediaName_ = media.name;
    } else {
        mediaName_.clear();
    }
}

QString CairoPrinter::LastOutputFile() const {
    return runner_->lastOutputFile();
}

std::vector<int> CairoPrinter::SentJobs() const {
    return runner_->sentJobs();
}

QString CairoPrinter::FreeFileName(const QString& wanted, int* number, int from) {
    return FindFreeFileName(wanted, number, from);
}

void CairoPrinter::SetStatusHandler(std::function<void(const std::string&)> handler) {
    runner_->setStatusHandler(std::move(handler));
}

void CairoPrinter::SetPageHookForTests(std::function<void(int)> hook) {
    runner_->setPageHook(std::move(hook));
}

void CairoPrinter::AbortAll() noexcept {
    runner_->abortAll();
}

void CairoPrinter::setDeviceOrientation(TPrinterOrientation orientation) {
    orientation_ = orientation;
}

int CairoPrinter::devicePageWidth() {
    return geometryOf(pageSize_, margins_, orientation_).width;
}

int CairoPrinter::devicePageHeight() {
    return geometryOf(pageSize_, margins_, orientation_).height;
}

int CairoPrinter::deviceTextHeight(const TFont& font, const std::string&) {
    return textHeight(font);
}

int CairoPrinter::deviceTextWidth(const TFont& font, const std::string& text) {
    return textWidth(font, text);
}

std::size_t CairoPrinter::deviceTextFitGuess(const TFont& font, const std::string& text, int room) {
    return textFitGuess(font, text, room);
}

int CairoPrinter::deviceAverageCharWidth(const TFont& font) {
    return averageCharWidth(font);
}

TextFit CairoPrinter::deviceFitText(const TFont& font, const std::string& text, std::size_t start,
                                    int room) {
    const text::Font& f = TextEngine::FontOf(font);
    const double px = text::pixelsPerEm(font.Size(), Dpi);
    fitted_.line.reset();
    // Plain ASCII that fits whole: the search for the longest part that fits would end at
    // its end, as no part it starts with is wider.
    if (const text::Line* l = text::layOutPlainFit(f, px, text, start, room)) {
        fitted_.font = font;
        fitted_.bytes.assign(text, start);
        fitted_.line = std::make_shared<const text::Line>(*l);
        return {text.size(), static_cast<int>(std::ceil(l->width))};
    }
    // A fit is the same for the same text, font and room: a listing's margin before every
    // line, and the lines a file repeats, are measured once.
    const bool remembered = text.size() - start <= MaxRememberedFitBytes;
    std::string key;
    if (remembered) {
        key.assign(text, start);
        key.append(reinterpret_cast<const char*>(&room), sizeof room);
        const auto it = fits_.find(key);
        if (it != fits_.end() && it->second.font == font) {
            const RememberedFit& r = it->second;
            if (r.line) fitted_ = {font, text.substr(start, r.bytes), r.line};
            return {start + r.bytes, r.width};
        }
    }
    // The last try that fits is the fit: its layout is kept (as textWidth measures it).
    bool anyFitted = false;
    // A long text's row is laid out once, a little past what the room can show: the guess and
    // the tries read their layouts from it where they can.
    const bool stretched = text.size() - start > MinStretchedFitBytes;
    bool haveStretch = false;
    std::size_t stretchFit = 0; // the bytes of the last try that fitted, read from the stretch
    const TextFit fit = FitWholeChars(
        text, start, room, averageCharWidth(font),
        // The text is UTF-8, and so is every part of it cut between characters.
        [&](const std::string& sample, int r) {
            if (stretched) {
                haveStretch = stretch_.layOut(f, px, sample, r);
                if (haveStretch && stretch_.lineIn(fitScratch_))
                    return TextEngine::FitCharsIn(fitScratch_, sample, r, true);
            }
            return TextEngine::FitChars(font, Dpi, sample, r, true);
        },
        [&](const std::string& piece) {
            double w = 0;
            if (haveStretch && stretch_.startWidth(piece.size(), w)) {
                const int width = static_cast<int>(std::ceil(w));
                if (width <= room) {
                    stretchFit = piece.size();
                    anyFitted = true;
                }
                return width;
            }
            const text::Line& l = text::layOut(f, px, piece, text::kMeasureLimit, true);
            const int width = static_cast<int>(
                std::ceil(l.complete ? l.width : std::max(l.width, text::kMeasureLimit)));
            if (width <= room) {
                stretchFit = 0;
                fitted_.bytes = piece;
                fitScratch_ = l;
                anyFitted = true;
            }
            return width;
        });
    if (anyFitted) {
        fitted_.font = font;
        if (stretchFit > 0) {
            fitted_.bytes.assign(text, start, stretchFit);
            if (!stretch_.startLine(stretchFit, fitScratch_))
                fitScratch_ = text::layOut(f, px, fitted_.bytes, text::kMeasureLimit, true);
        }
        fitted_.line = std::make_shared<const text::Line>(fitScratch_);
    }
    if (remembered) {
        // The kept layout is the fit's own, or none.
        const bool own = fitted_.line && fitted_.bytes.size() == fit.end - start;
        std::size_t weight = 2 * key.size() + sizeof(RememberedFit) + 64;
        if (own)
            for (const text::Run& run : fitted_.line->runs)
                weight += sizeof(text::Run) + 96 + run.text.size() +
                          run.glyphs.size() * sizeof(text::Glyph) +
                          run.clusters.size() * sizeof(text::Cluster);
        // Full: start afresh.
        if (fitsWeight_ + weight > MaxRememberedFitsWeight) {
            fits_.clear();
            fitsWeight_ = 0;
        }
        const auto [it, added] = fits_.try_emplace(std::move(key));
        if (added) {
            it->second = {font, fit.end - start, fit.width,
                          own ? fitted_.line : std::shared_ptr<const text::Line>()};
            fitsWeight_ += weight;
        }
    }
    return fit;
}

void CairoPrinter::deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                                 std::optional<int> rightEdge) {
    const PageGeometry g = geometryOf(pageSize_, margins_, orientation_).page;
    const double room = roomOf(g, x, rightEdge);
    TextEngine::CountCharsWithoutFont(font, Dpi, text, room, charsWithoutFont_);
    std::shared_ptr<const text::Line> line;
    if (fitted_.line && fitted_.font == font && fitted_.bytes == text) line.swap(fitted_.line);
    runner_->addText({font, x, y, keptText(font, room, text), rightEdge, std::move(line)});
}

std::vector<std::pair<std::string, int>> CairoPrinter::CharsWithoutFont() const {
    std::map<std::string, int> byName;
    for (const auto& [script, count] : charsWithoutFont_)
        byName[ScriptName(script)] += count;
    std::vector<std::pair<std::string, int>> out(byName.begin(), byName.end());
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

void CairoPrinter::deviceBeginDoc() {
    JobTarget target;
    target.pdf = IsPdf();
    target.copies = Copies();
    // Sent and stored as UTF-8, whatever the file name's bytes.
    target.title = FromQString(DecodeText(Title));
    if (target.pdf) {
        target.fileName = outputFileName_.isEmpty() ? PdfPath(PdfNameFor(Title)) : outputFileName_;
        target.numbered = jobPerSheet_;
    } else {
        target.queue = printerName_.toStdString();
        bool media = false;
        for (const auto& option : options_) {
            if (option.first == "copies") continue;
            media = media || option.first == "media";
            target.options.push_back(option);
        }
        target.options.emplace_back("copies", std::to_string(Copies()));
        if (!media && !mediaName_.empty()) target.options.emplace_back("media", mediaName_);
    }
    runner_->beginSheet(target, !jobPerSheet_);
}

void CairoPrinter::deviceEndDoc() {
    runner_->endPage(geometryOf(pageSize_, margins_, orientation_).page, true);
    runner_->endSheet();
}

void CairoPrinter::deviceNewPage() {
    runner_->endPage(geometryOf(pageSize_, margins_, orientation_).page, false);
}

void CairoPrinter::deviceAbort() {
    runner_->abortSheet();
}

void CairoPrinter::deviceWaitForJobs() {
    runner_->endCommand(true);
}

void CairoPrinter::deviceEndCommand() noexcept {
    runner_->endCommand(false);
    charsWithoutFont_.clear();
    fits_.clear();
    fitsWeight_ = 0;
    stretch_.release();
}

void CairoPrinter::deviceCancelCommand() noexcept {
    runner_->cancelCommand();
}

int CairoPrinter::deviceSheetsHandedOver() const {
    return runner_->sheetsHandedOver();
}

QImage CairoPrinter::Preview(const std::function<void(TPrinter&)>& draw, int widthPixels) {
    const Geometry g = geometryOf(pageSize_, margins_, orientation_);
    PicturePrinter picture(g, orientation_);
    picture.Canvas()->Font = Canvas()->Font;
    draw(picture);
    if (picture.Printing()) picture.EndDoc();
    const int w = std::max(1, widthPixels);
    const double scale = w / g.page.widthPt;
    const int h = std::max(1, static_cast<int>(std::lround(g.page.heightPt * scale)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        image.bits(), CAIRO_FORMAT_ARGB32, w, h, static_cast<int>(image.bytesPerLine()));
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, scale, scale);
    drawRecordedTexts(cr, g.page, picture.ops);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return image;
}
