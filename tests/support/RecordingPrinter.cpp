#include "RecordingPrinter.h"

int RecordingPrinter::count(const QString& op) const {
    int n = 0;
    for (const QString& line : log)
        if (line == op || line.startsWith(op + " ")) ++n;
    return n;
}

QStringList RecordingPrinter::texts() const {
    QStringList out;
    for (const QString& line : log)
        if (line.startsWith("TextOut ")) out << line;
    return out;
}

void RecordingPrinter::call(const std::string& op, const QString& line) {
    if (beforeCall) beforeCall(op);
    log << (line.isEmpty() ? QString::fromStdString(op) : line);
}

void RecordingPrinter::setDeviceOrientation(TPrinterOrientation o) {
    call("Orientation", o == poLandscape ? "Orientation landscape" : "Orientation portrait");
    orientation = o;
}

int RecordingPrinter::deviceTextWidth(const TFont&, const std::string& text) {
    // One width per UTF-8 character.
    int chars = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++chars;
    return chars * charWidth;
}

void RecordingPrinter::deviceTextOut(const TFont& font, int x, int y, const std::string& text) {
    QString style = (font.Style() & fsItalic) ? " [italic]" : "";
    call("TextOut",
         QString("TextOut %1 %2%3 %4").arg(x).arg(y).arg(style, QString::fromStdString(text)));
}
