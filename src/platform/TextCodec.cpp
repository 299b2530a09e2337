/*
 * Decodes bytes as UTF-8 when the whole text is valid, otherwise as Windows-1252 at one character
 * per byte, so that branch can be cut anywhere.
 */
#include "TextCodec.h"

namespace {
QString decode1252(const char* data, std::size_t size) {
    QString out(static_cast<qsizetype>(size), Qt::Uninitialized);
    QChar* p = out.data();
    for (std::size_t i = 0; i < size; ++i)
        *p++ = QChar(static_cast<char16_t>(text::fromCp1252(static_cast<unsigned char>(data[i]))));
    return out;
}
} // namespace

QString DecodeText(const std::string& bytes) {
    return DecodeTextPrefix(bytes, bytes.size(), IsValidUtf8(bytes));
}

QString DecodeTextPrefix(const std::string& text, std::size_t bytes, bool utf8) {
    std::size_t n = bytes < text.size() ? bytes : text.size();
    if (!utf8) return decode1252(text.data(), n);
    // Moves the cut forward over continuation bytes: in "aé", three bytes long, a cut at 2 becomes
    // 3 and keeps the é whole.
    while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        ++n;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(n));
}

std::string ToUtf8(const std::string& bytes) {
    if (IsValidUtf8(bytes)) return bytes;
    return decode1252(bytes.data(), bytes.size()).toStdString();
}

std::string FromQString(const QString& text) {
    return text.toStdString();
}
