#pragma once
// Text is kept as bytes and decoded only to be shown or drawn: UTF-8 where the bytes are
// valid UTF-8, otherwise Windows-1252, so that old Windows files keep their accents.
#include <string>

#include <QString>

// Overlong forms, surrogates and code points above U+10FFFF are not valid. When rightToLeft
// is given it tells whether the text holds right-to-left letters or bidi controls, whose
// reordering can move text across the whole line.
bool IsValidUtf8(const char* data, std::size_t size, bool* rightToLeft = nullptr);
inline bool IsValidUtf8(const std::string& s) {
    return IsValidUtf8(s.data(), s.size());
}
QString DecodeText(const std::string& bytes);
// The first characters of the text, from at least `bytes` bytes (fewer when the text is
// shorter), never ending inside a UTF-8 sequence; utf8 is IsValidUtf8 of the whole text.
QString DecodeTextPrefix(const std::string& text, std::size_t bytes, bool utf8);
// The same text as UTF-8 bytes; valid UTF-8 comes back unchanged.
std::string ToUtf8(const std::string& bytes);
std::string FromQString(const QString& text);
