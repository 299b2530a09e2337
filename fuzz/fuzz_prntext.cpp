// The printer text device over the recording printer, any bytes written in any pieces on
// a page of any size: every character except the controls (CR, LF, FF, TAB) is drawn
// once and in order, each piece inside the page unless it is one character that cannot fit.
#include <cstddef>
#include <cstdint>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzCheck.h"
#include "RecordingPrinter.h"
#include "platform/PrnText.h"
#include "platform/TextCodec.h"

namespace {
// Tabs are drawn as part of the text, save one at which a line wraps.
std::string withoutTabs(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\t') out += c;
    return out;
}

class CapturingPrinter : public RecordingPrinter {
public:
    std::string drawn;
    std::size_t outs = 0;

protected:
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                       std::optional<int> rightEdge) override {
        FUZZ_CHECK(IsValidUtf8(text), "drawn text not UTF-8: " + Escaped(text));
        FUZZ_CHECK(text.find_first_of("\r\n\f") == std::string::npos,
                   "a control character drawn: " + Escaped(text));
        const int width = deviceTextWidth(font, text);
        const bool oneChar = deviceTextWidth(font, text) <= charWidth;
        FUZZ_CHECK(x >= 0 && (x + width <= pageWidth || (x == 0 && oneChar)),
                   "text out of the page at x=" + std::to_string(x) + ": " + Escaped(text));
        FUZZ_CHECK(y >= 0 && (y + textHeight <= pageHeight || y == 0),
                   "text below the page at y=" + std::to_string(y));
        drawn += withoutTabs(text);
        ++outs;
        RecordingPrinter::deviceTextOut(font, x, y, text, rightEdge);
    }
};

std::string withoutControls(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != '\f' && c != '\t') out += c;
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    CapturingPrinter printer;
    printer.charWidth = in.ConsumeIntegralInRange(0, 20);
    printer.textHeight = in.ConsumeIntegralInRange(0, 40);
    printer.pageWidth = in.ConsumeIntegralInRange(0, 300);
    printer.pageHeight = in.ConsumeIntegralInRange(0, 300);

    PrinterTextFile prn;
    prn.AssignPrn(&printer);
    prn.Rewrite();
    std::string want;
    while (in.remaining_bytes() > 0) {
        const int op = in.ConsumeIntegralInRange(0, 7);
        if (op == 0) {
            prn.Flush();
            continue;
        }
        std::string text = in.ConsumeRandomLengthString(80);
        if (op == 1) {
            prn.WriteLn(text);
            text += "\r\n";
        } else {
            prn.Write(text);
        }
        // Each call is decoded as a whole.
        want += withoutControls(ToUtf8(text));
    }
    prn.Close();
    FUZZ_CHECK(printer.drawn == want,
               "drawn " + Escaped(printer.drawn) + "\nwant  " + Escaped(want));
    FUZZ_CHECK(!printer.Printing() && printer.PageNumber() == 0, "job still open");
    FUZZ_CHECK(printer.log.first() == "BeginDoc" && printer.log.last() == "EndDoc",
               printer.log.join('\n').toStdString());
    FUZZ_CHECK(printer.count("BeginDoc") == 1 && printer.count("EndDoc") == 1, "one job only");
    return 0;
}
