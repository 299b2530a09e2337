/*
 * Records printer operations as lines of text and measures text by fixed widths. The operations
 * defined here go through call, and the counting and filtering functions read the lines back by
 * their leading word.
 */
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
    // The hook runs before the line is logged, so an operation it makes fail leaves no line, and a
    // failed orientation change leaves the old orientation.
    if (beforeCall) beforeCall(op);
    log << (line.isEmpty() ? QString::fromStdString(op) : line);
}

void RecordingPrinter::setDeviceOrientation(TPrinterOrientation o) {
    call("Orientation", o == poLandscape ? "Orientation landscape" : "Orientation portrait");
    orientation = o;
}

int RecordingPrinter::deviceTextWidth(const TFont&, const std::string& text) {
    // One width per UTF-8 character; tabs stop every eight.
    const int stop = 8 * charWidth;
    int width = 0;
    // With a charWidth of 10, a tab at 30 goes to 80 and one at 80 to 160. UTF-8 continuation
    // bytes add nothing.
    for (unsigned char c : text)
        if (c == '\t')
            width = stop > 0 ? (width / stop + 1) * stop : width;
        else if ((c & 0xC0) != 0x80)
            width += charWidth;
    return width;
}

void RecordingPrinter::deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                                     std::optional<int> rightEdge) {
    QString style = (font.Style() & fsItalic) ? " [italic]" : "";
    if (rightEdge) style += QString(" [to %1]").arg(*rightEdge);
    call("TextOut",
         QString("TextOut %1 %2%3 %4").arg(x).arg(y).arg(style, QString::fromStdString(text)));
}
