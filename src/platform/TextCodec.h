#pragma once
// Text is kept as bytes and decoded only to be shown or drawn: UTF-8 where the bytes are
// valid UTF-8, otherwise Windows-1252, so that old Windows files keep their accents.
#include <string>

#include <QString>

#include "text/Utf8.h"

using text::IsValidUtf8;
QString DecodeText(const std::string& bytes);
// The first characters of the text, from at least `bytes` bytes (fewer when the text is
// shorter), never ending inside a UTF-8 sequence; utf8 is IsValidUtf8 of the whole text.
QString DecodeTextPrefix(const std::string& text, std::size_t bytes, bool utf8);
// The same text as UTF-8 bytes; valid UTF-8 comes back unchanged.
std::string ToUtf8(const std::string& bytes);
std::string FromQString(const QString& text);
