#pragma once
// A printer with fixed, simple metrics that logs every call, so drawing can be checked
// exactly: every character is 10 units wide (a tab goes on to the next multiple of 80 from the
// text's start), "X" is 20 high, the page is 1000 x 700.
#include <functional>
#include <string>
#include <vector>

#include <QStringList>

#include "platform/Printer.h"

class RecordingPrinter : public TPrinter {
public:
    int pageWidth = 1000;
    int pageHeight = 700;
    int charWidth = 10;
    int textHeight = 20;
    TPrinterOrientation orientation = poLandscape;
    bool present = true;
    // What SheetsHandedOver answers: this printer hands nothing over, so a test says.
    int handedOver = 0;
    // Each call as a line: "BeginDoc", "TextOut 0 20 [italic] text", "TextOut 0 40 [to 500]
    // text" (a right edge), "NewPage", "EndDoc", "Abort", "CancelCommand", "Orientation portrait".
    QStringList log;
    // Called before each device operation with its name ("BeginDoc", "TextOut", ...); a
    // test throws from it to make the printer fail there.
    std::function<void(const std::string&)> beforeCall;

    int count(const QString& op) const;
    // The TextOut lines only.
    QStringList texts() const;

protected:
    bool hasPrinter() override { return present; }
    TPrinterOrientation deviceOrientation() override { return orientation; }
    void setDeviceOrientation(TPrinterOrientation o) override;
    int devicePageWidth() override { return pageWidth; }
    int devicePageHeight() override { return pageHeight; }
    int deviceTextHeight(const TFont&, const std::string&) override { return textHeight; }
    int deviceTextWidth(const TFont&, const std::string& text) override;
    int deviceAverageCharWidth(const TFont&) override { return charWidth; }
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                       std::optional<int> rightEdge) override;
    void deviceBeginDoc() override { call("BeginDoc"); }
    void deviceEndDoc() override { call("EndDoc"); }
    void deviceNewPage() override { call("NewPage"); }
    void deviceAbort() override { call("Abort"); }
    void deviceCancelCommand() noexcept override { log << "CancelCommand"; }
    int deviceSheetsHandedOver() const override { return handedOver; }

private:
    void call(const std::string& op, const QString& line = QString());
};
