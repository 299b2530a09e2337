#pragma once
// The shaper: a line of bytes (UTF-8 where valid, else Windows-1252) laid out in a font at a
// size, into the laid-out line that drawing takes. Any thread may call it; each keeps the last
// line it laid out, so measuring then drawing a line shapes it once.
#include <map>
#include <string>

#include "Fonts.h"
#include "Layout.h"

namespace text {

// A line is laid out only as far as 2^20 pixels (some 22 m at 1200 dpi) when measured.
constexpr double kMeasureLimit = 1 << 20;

// Draws nothing and takes no room: C0 and C1 controls (tabs are handled apart) and DEL.
inline bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

// The text laid out as far as it can reach `room` device pixels from its left end, at
// `pixelsPerEm`. Tabs advance to the next stop every 8 space widths of the primary face from
// the text's start; other control characters take no room and are left out
// of the runs' text. Right-to-left runs come in visual order on a left-to-right line. The
// line stays valid until this thread's next call. `knownUtf8`: the caller knows the bytes are
// valid UTF-8, so they are not checked again.
const Line& layOut(const Font& font, double pixelsPerEm, const std::string& bytes, double room,
                   bool knownUtf8 = false);

// The text from `start` laid out whole, when it is ASCII that the primary face draws (so no
// part of it that it starts with is wider than it) and it ends within `room`; else null. The
// line stays valid until this thread's next layout.
const Line* layOutPlainFit(const Font& font, double pixelsPerEm, const std::string& bytes,
                           std::size_t start, double room);

// layOut into the caller's line, whose runs keep their storage for the next text laid into it;
// the thread's last line is copied where it is that text's, and left as it was.
void layOutInto(const Font& font, double pixelsPerEm, const std::string& bytes, double room,
                Line& line);

// Counts by script (its ISO 15924 code) the characters of the text that no face of the font
// has, as far as the text reaches `room` device pixels (see TextEngine::CountCharsWithoutFont).
void countCharsWithoutFont(const Font& font, double pixelsPerEm, const std::string& bytes,
                           double room, std::map<std::string, int>& counts);

} // namespace text
