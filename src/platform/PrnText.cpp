#include "PrnText.h"

#include <algorithm>

#include "TextCodec.h"
#include "TextFile.h"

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

struct Fit {
    std::size_t end; // byte offset after the longest run of whole characters that fits
    int width;       // its width
};

// Only a little more than what fits is ever measured (a guess from the device or from the
// average width, doubled until it overflows, then halved), so a huge line costs what its
// lines show.
Fit longestFit(TCanvas* canvas, const std::string& s, std::size_t start, int room) {
    const int avg = canvas->AverageCharWidth();
    Fit fit{start, 0};
    std::size_t lo = 0; // a count that fits; fit is its end and width
    const std::size_t byWidth = static_cast<std::size_t>(room > 0 && avg > 0 ? room / avg : 0);
    std::size_t hi = byWidth + 1;
    auto tryCount = [&](std::size_t count) {
        const std::size_t end = advanceChars(s, start, count);
        const int width = canvas->TextWidth(s.substr(start, end - start));
        if (width > room) return false;
        fit = {end, width};
        return true;
    };
    // The device's guess is usually right: then the count and one more settle it.
    bool grow = true; // hi is not yet known not to fit
    const std::size_t sample = std::min(s.size() - start, 16 * (byWidth + 16));
    if (const std::size_t guess = canvas->TextFitGuess(s.substr(start, sample), room)) {
        if (tryCount(guess)) {
            if (fit.end == s.size() || !tryCount(guess + 1)) return fit;
            lo = guess + 1;
            hi = 2 * lo;
        } else if (tryCount(guess - 1)) {
            return fit;
        } else {
            hi = guess - 1;
            grow = false;
        }
    }
    while (grow && tryCount(hi)) {
        if (fit.end == s.size()) return fit;
        lo = hi;
        hi *= 2;
    }
    while (hi - lo > 1) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (tryCount(mid))
            lo = mid;
        else
            hi = mid;
    }
    return fit;
}
} // namespace

PrinterTextFile::~PrinterTextFile() {
    CloseAfterError();
}

void PrinterTextFile::AssignPrn(TPrinter* printer) {
    CloseAfterError();
    printer_ = printer;
}

void PrinterTextFile::Rewrite() {
    if (!printer_) throw EPrinter("Printer is not assigned");
    printer_->BeginDoc();
    open_ = true;
    pagesDue_ = 0;
    x_ = y_ = 0;
    pending_.clear();
    pageWidth_ = printer_->PageWidth();
    pageHeight_ = printer_->PageHeight();
}

int PrinterTextFile::lineHeight() {
    const int h = printer_->Canvas()->TextHeight("X");
    return h > 0 ? h : 1;
}

void PrinterTextFile::startPagesDue() {
    while (pagesDue_ > 0) {
        --pagesDue_;
        printer_->NewPage();
    }
}

void PrinterTextFile::lineEnd() {
    const int h = lineHeight();
    x_ = 0;
    y_ += h;
    if (y_ + h > pageHeight_) {
        ++pagesDue_;
        y_ = 0;
    }
}

void PrinterTextFile::formFeed() {
    drawPending();
    // A form feed right where the device has just moved on to a new page by itself ends
    // nothing more: it is that page.
    const bool atFreshPage = pagesDue_ > 0 && x_ == 0 && y_ == 0;
    if (!atFreshPage) ++pagesDue_;
    x_ = y_ = 0;
    startPagesDue();
}

void PrinterTextFile::drawPending() {
    if (pending_.empty()) return;
    std::string text;
    text.swap(pending_);
    TCanvas* canvas = printer_->Canvas();
    std::size_t start = 0;
    while (start < text.size()) {
        startPagesDue();
        Fit fit = longestFit(canvas, text, start, pageWidth_ - x_);
        if (fit.end == text.size()) {
            canvas->TextOut(x_, y_, text.substr(start));
            x_ += fit.width;
            return;
        }
        // A tab whose stop lies past the right edge: the position waits there, so text after
        // it wraps and a line end after it makes no extra empty line.
        if (fit.end == start && text[start] == '\t') {
            x_ = pageWidth_;
            ++start;
            continue;
        }
        if (fit.end == start) {
            if (x_ > 0) {
                lineEnd();
                continue;
            }
            // A character wider than the page still prints, alone on its line.
            fit.end = advanceChars(text, start, 1);
        }
        canvas->TextOut(x_, y_, text.substr(start, fit.end - start));
        x_ += fit.width;
        start = fit.end;
        if (start < text.size() && text[start] == '\t') continue;
        lineEnd();
    }
}

void PrinterTextFile::Write(const std::string& text) {
    if (!open_) RaiseInOutError(ioFileNotOpen);
    for (char c : ToUtf8(text)) {
        switch (c) {
        case '\r':
            break;
        case '\n':
            drawPending();
            lineEnd();
            break;
        case '\f':
            formFeed();
            break;
        default:
            pending_ += c;
        }
    }
}

void PrinterTextFile::WriteLn(const std::string& text) {
    Write(text + "\r\n");
}

void PrinterTextFile::Flush() {
    if (!open_) RaiseInOutError(ioFileNotOpen);
    drawPending();
}

void PrinterTextFile::Close() {
    if (!open_) RaiseInOutError(ioFileNotOpen);
    try {
        drawPending();
    } catch (...) {
        CloseAfterError();
        throw;
    }
    open_ = false;
    printer_->EndDoc();
}

void PrinterTextFile::CloseAfterError() noexcept {
    if (!open_) return;
    open_ = false;
    pending_.clear();
    try {
        if (printer_->Printing()) printer_->EndDoc();
    } catch (...) {
        try {
            printer_->Abort();
        } catch (...) {
        }
    }
}
