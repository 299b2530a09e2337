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

void TCanvas::TextOut(int x, int y, const std::string& text, std::optional<int> rightEdge) {
    if (!printer_.Printing()) notPrinting();
    if (text.empty()) return;
    if (!printer_.filter_.Contains(printer_.pageNumber_)) return;
    printer_.deviceTextOut(Font, x, y, text, rightEdge);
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
