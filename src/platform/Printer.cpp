#include "Printer.h"

#include <algorithm>

#include "TextCodec.h"

namespace {
std::unique_ptr<TPrinter> appPrinter;
std::function<std::unique_ptr<TPrinter>()> printerFactory;

[[noreturn]] void notPrinting() {
    throw EPrinter("Printer is not currently printing");
}
} // namespace

void TFont::SetName(const std::string& name) {
    std::size_t n = name.size() > 31 ? 31 : name.size();
    // Do not leave half a UTF-8 sequence at the end. A name that is not UTF-8 is drawn as
    // Windows-1252, one character per byte, so any byte is a boundary there.
    if (n < name.size() && IsValidUtf8(name))
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    name_ = name.substr(0, n);
}

int TCanvas::TextHeight(const std::string& text) {
    return printer_.deviceTextHeight(Font, text);
}
int TCanvas::TextWidth(const std::string& text) {
    return printer_.deviceTextWidth(Font, text);
}
int TCanvas::AverageCharWidth() {
    return printer_.deviceAverageCharWidth(Font);
}
std::size_t TCanvas::TextFitGuess(const std::string& text, int room) {
    return printer_.deviceTextFitGuess(Font, text, room);
}

TextFit TCanvas::FitText(const std::string& text, std::size_t start, int room) {
    return printer_.deviceFitText(Font, text, start, room);
}

void TCanvas::TextOut(int x, int y, const std::string& text, std::optional<int> rightEdge) {
    if (!printer_.Printing()) notPrinting();
    if (text.empty()) return;
    if (!printer_.filter_.Contains(printer_.pageNumber_)) return;
    printer_.deviceTextOut(Font, x, y, text, rightEdge);
}

namespace {
// The byte length of the character that starts at i (the text is valid UTF-8 here).
std::size_t charLength(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return i + n > s.size() ? s.size() - i : n;
}

// The byte offset just after the first `count` characters from `from`.
std::size_t advanceChars(const std::string& s, std::size_t from, std::size_t count) {
    std::size_t i = from;
    while (count-- > 0 && i < s.size())
        i += charLength(s, i);
    return i;
}
} // namespace

TextFit FitWholeChars(const std::string& s, std::size_t start, int room, int avg,
                      const std::function<std::size_t(const std::string&, int)>& guessOf,
                      const std::function<int(const std::string&)>& widthOf) {
    TextFit fit{start, 0};
    std::size_t lo = 0; // a count that fits; fit is its end and width
    const std::size_t byWidth = static_cast<std::size_t>(room > 0 && avg > 0 ? room / avg : 0);
    bool atEnd = false;
    auto tryCount = [&](std::size_t count) {
        const std::size_t end = advanceChars(s, start, count);
        const int width = widthOf(s.substr(start, end - start));
        if (width > room) return false;
        fit = {end, width};
        atEnd = end == s.size();
        return true;
    };
    // The device's guess is usually right: then the count and one more settle it. Without
    // one, the average width guesses.
    // The sample ends between characters: cut inside one, it would not be UTF-8.
    std::size_t sample = std::min(s.size() - start, 16 * (byWidth + 16));
    while (start + sample < s.size() &&
           (static_cast<unsigned char>(s[start + sample]) & 0xC0) == 0x80)
        ++sample;
    std::size_t guess = guessOf(s.substr(start, sample), room);
    if (guess == 0) guess = byWidth + 1;
    std::size_t hi = 0; // a count known not to fit, once found
    if (tryCount(guess)) {
        if (atEnd || !tryCount(guess + 1)) return fit;
        lo = guess + 1;
        // Up in steps that double until one does not fit.
        for (std::size_t step = 1;; step *= 2) {
            if (!tryCount(lo + step)) {
                hi = lo + step;
                break;
            }
            if (atEnd) return fit;
            lo += step;
        }
    } else {
        hi = guess;
        // Down in steps that double until one fits (none may: a character wider than the room).
        for (std::size_t step = 1;; step *= 2) {
            const std::size_t count = hi > step ? hi - step : 0;
            if (count == 0) {
                lo = 0;
                fit = {start, 0};
                break;
            }
            if (tryCount(count)) {
                if (count + 1 == hi) return fit;
                lo = count;
                break;
            }
            hi = count;
        }
    }
    // Every try that fits is longer than the one before: the last is the answer, so a device
    // that keeps what it measured last keeps this run.
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (tryCount(mid))
            lo = mid;
        else
            hi = mid;
    }
    return fit;
}

TextFit TPrinter::deviceFitText(const TFont& font, const std::string& text, std::size_t start,
                                int room) {
    return FitWholeChars(
        text, start, room, deviceAverageCharWidth(font),
        [&](const std::string& sample, int r) { return deviceTextFitGuess(font, sample, r); },
        [&](const std::string& piece) { return deviceTextWidth(font, piece); });
}

TPrinter::TPrinter() : canvas_(*this) {}
TPrinter::~TPrinter() = default;

void TPrinter::requirePrinter() {
    if (!hasPrinter()) throw EPrinter("There is no default printer currently selected");
}

TPrinterOrientation TPrinter::Orientation() {
    requirePrinter();
    return deviceOrientation();
}

void TPrinter::SetOrientation(TPrinterOrientation orientation) {
    requirePrinter();
    if (printing_) throw EPrinter("Printing in progress");
    setDeviceOrientation(orientation);
}

int TPrinter::PageWidth() {
    requirePrinter();
    return devicePageWidth();
}

int TPrinter::PageHeight() {
    requirePrinter();
    return devicePageHeight();
}

void TPrinter::BeginDoc() {
    requirePrinter();
    if (printing_) throw EPrinter("Printing in progress");
    deviceBeginDoc();
    printing_ = true;
    pageNumber_ = 1;
    leftAllOut_ = false;
}

void TPrinter::EndDoc() {
    if (!printing_) notPrinting();
    // The job counts as ended even when the device fails, so it never stays open.
    printing_ = false;
    const int last = pageNumber_;
    lastPages_ = last;
    pageNumber_ = 0;
    if (filter_.from > 1 && last < filter_.from) {
        leftAllOut_ = true;
        deviceAbort();
    } else {
        deviceEndDoc();
    }
    idle();
}

void TPrinter::NewPage() {
    if (!printing_) notPrinting();
    // The device's first page is the range's first.
    const int next = pageNumber_ + 1;
    if (filter_.Contains(next) && next > std::max(filter_.from, 1)) deviceNewPage();
    ++pageNumber_;
    idle();
}

void TPrinter::Abort() {
    if (!printing_) return;
    printing_ = false;
    pageNumber_ = 0;
    deviceAbort();
}

TPrinter* Printer() {
    if (!appPrinter && printerFactory) appPrinter = printerFactory();
    if (!appPrinter) throw EPrinter("There is no default printer currently selected");
    return appPrinter.get();
}

std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer) {
    std::swap(appPrinter, printer);
    return printer;
}

void SetPrinterFactory(std::function<std::unique_ptr<TPrinter>()> factory) {
    printerFactory = std::move(factory);
}
