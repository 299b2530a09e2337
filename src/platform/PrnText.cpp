#include "PrnText.h"

#include "TextCodec.h"

namespace {
// The byte length of the character that starts at i (the text is valid UTF-8 here).
std::size_t charLength(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return i + n > s.size() ? s.size() - i : n;
}

// The byte offset just after the first `count` characters.
std::size_t advanceChars(const std::string& s, std::size_t from, std::size_t count) {
    std::size_t i = from;
    while (count-- > 0 && i < s.size()) i += charLength(s, i);
    return i;
}
} // namespace

PrinterTextFile::~PrinterTextFile() { CloseAfterError(); }

void PrinterTextFile::AssignPrn(TPrinter* printer) {
    printer_ = printer;
    open_ = false;
}

void PrinterTextFile::Rewrite() {
    if (!printer_) throw EPrinter("Printer is not assigned");
    printer_->BeginDoc();
    open_ = true;
    pageBreakDue_ = false;
    x_ = y_ = 0;
    pending_.clear();
}

int PrinterTextFile::lineHeight() {
    int h = printer_->Canvas()->TextHeight("X");
    return h > 0 ? h : 1;
}

void PrinterTextFile::startPageIfDue() {
    if (!pageBreakDue_) return;
    pageBreakDue_ = false;
    printer_->NewPage();
    x_ = y_ = 0;
}

void PrinterTextFile::lineEnd() {
    x_ = 0;
    y_ += lineHeight();
    // The break waits for the next text, so a page is never left blank at the end.
    if (y_ + lineHeight() > printer_->PageHeight()) pageBreakDue_ = true;
}

void PrinterTextFile::drawPending() {
    if (pending_.empty()) return;
    std::string text = ToUtf8(pending_);
    pending_.clear();
    TCanvas* canvas = printer_->Canvas();
    const int right = printer_->PageWidth();
    std::size_t start = 0;
    while (start < text.size()) {
        startPageIfDue();
        const int room = right - x_;
        std::string rest = text.substr(start);
        int width = canvas->TextWidth(rest);
        if (width <= room) {
            canvas->TextOut(x_, y_, rest);
            x_ += width;
            return;
        }
        // Largest count of characters that fits: widen a guess until it overflows, then halve.
        int avg = canvas->AverageCharWidth();
        std::size_t lo = 0, hi = static_cast<std::size_t>(room > 0 && avg > 0 ? room / avg : 1) + 1;
        while (true) {
            std::size_t end = advanceChars(text, start, hi);
            if (end >= text.size() || canvas->TextWidth(text.substr(start, end - start)) > room)
                break;
            lo = hi;
            hi *= 2;
        }
        while (hi - lo > 1) {
            std::size_t mid = lo + (hi - lo) / 2;
            std::size_t end = advanceChars(text, start, mid);
            if (canvas->TextWidth(text.substr(start, end - start)) <= room)
                lo = mid;
            else
                hi = mid;
        }
        if (lo == 0) {
            if (x_ > 0) {
                lineEnd();
                continue;
            }
            lo = 1; // a character wider than the page still prints, alone on its line
        }
        std::size_t end = advanceChars(text, start, lo);
        canvas->TextOut(x_, y_, text.substr(start, end - start));
        start = end;
        lineEnd();
    }
}

void PrinterTextFile::Write(const std::string& text) {
    if (!open_) throw EPrinter("File not open for output");
    for (char c : text) {
        switch (c) {
        case '\r': break;
        case '\n':
            drawPending();
            lineEnd();
            break;
        case '\f':
            drawPending();
            pageBreakDue_ = false;
            printer_->NewPage();
            x_ = y_ = 0;
            break;
        case '\t': {
            drawPending();
            startPageIfDue();
            int avg = printer_->Canvas()->AverageCharWidth();
            int stop = 8 * (avg > 0 ? avg : 1);
            x_ = (x_ / stop + 1) * stop;
            if (x_ >= printer_->PageWidth()) lineEnd();
            break;
        }
        default: pending_ += c;
        }
    }
}

void PrinterTextFile::WriteLn(const std::string& text) { Write(text + "\r\n"); }

void PrinterTextFile::Flush() {
    if (!open_) throw EPrinter("File not open for output");
    drawPending();
}

void PrinterTextFile::Close() {
    if (!open_) throw EPrinter("File not open for output");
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
