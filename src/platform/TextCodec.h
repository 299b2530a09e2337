#pragma once
// Text is kept as bytes and decoded only to be shown or drawn: UTF-8 where the bytes are
// valid UTF-8, otherwise Windows-1252, so that old Windows files keep their accents.
#include <string>

#include <QString>

bool IsValidUtf8(const char* data, std::size_t size);
inline bool IsValidUtf8(const std::string& s) { return IsValidUtf8(s.data(), s.size()); }
QString DecodeText(const std::string& bytes);
// The same text as UTF-8 bytes; valid UTF-8 comes back unchanged.
std::string ToUtf8(const std::string& bytes);
std::string FromQString(const QString& text);
