#include "PrnText.h"

#include <algorithm>

#include "TextCodec.h"
#include "TextFile.h"

namespace {
// The byte offset after the character that starts at i (the text is valid UTF-8 here).
std::size_t nextChar(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return i + n > s.size() ? s.size() : i + n;
}

// Text taken before the rest of a long write is drawn in lines as it comes.
constexpr std::size_t kMinDrawAhead = 256 * 1024;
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
    drawAt_ = kMinDrawAhead;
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

std::size_t PrinterTextFile::lookahead() {
    // Twice what a line's fit looks at (its guess's sample: 16 bytes an average character), so
    // drawing a long text as it comes wraps it as drawing it whole would.
    const int avg = std::max(1, printer_->Canvas()->AverageCharWidth());
    const std::size_t chars = static_cast<std::size_t>(std::max(0, pageWidth_) / avg) + 16;
    return 32 * chars + 64 * 1024;
}

void PrinterTextFile::drawPending(bool all) {
    if (pending_.empty()) return;
    std::string text;
    text.swap(pending_);
    TCanvas* canvas = printer_->Canvas();
    const std::size_t keep = all ? 0 : lookahead();
    std::size_t start = 0;
    while (start < text.size() && text.size() - start > keep) {
        startPagesDue();
        TextFit fit = canvas->FitText(text, start, pageWidth_ - x_);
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
            fit.end = nextChar(text, start);
        }
        canvas->TextOut(x_, y_, text.substr(start, fit.end - start));
        x_ += fit.width;
        start = fit.end;
        if (start < text.size() && text[start] == '\t') continue;
        lineEnd();
    }
    if (start < text.size()) pending_.assign(text, start, std::string::npos);
    drawAt_ = pending_.size() + std::max(kMinDrawAhead, keep);
}

void PrinterTextFile::Write(const std::string& text) {
    Write(text, IsValidUtf8(text));
}

void PrinterTextFile::Write(const std::string& text, bool utf8) {
    if (!open_) RaiseInOutError(ioFileNotOpen);
    // Decoded as it is taken, and a long text drawn as it comes: no copy of it is held.
    for (const char c : text) {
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
        default: {
            const auto b = static_cast<unsigned char>(c);
            // Only ever between characters.
            if (pending_.size() >= drawAt_ && (b & 0xC0) != 0x80) drawPending(false);
            if (utf8 || b < 0x80)
                pending_ += c;
            else
                ::text::appendUtf8(pending_, ::text::fromCp1252(b));
        }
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
