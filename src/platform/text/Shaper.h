#pragma once
// The shaper: a line of bytes (UTF-8 where valid, else Windows-1252) laid out in a font at a
// size, into the laid-out line that drawing takes. Any thread may call it; each keeps the last
// line it laid out, so measuring then drawing a line shapes it once.
#include <map>
#include <memory>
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

// A row's search lays out the starts of one long text again and again (its guess in the room,
// then each length it tries): the text is laid out once, a little beyond what the row can
// show, and each start is put together from that where it is sure to come out as laying it
// out afresh would: the same characters and faces, the same items, each item kept whole where
// it has the same text and context, else shaped again. Where it cannot tell, it says so. One
// thread's, like layOut.
class Stretch {
public:
    Stretch();
    ~Stretch();
    Stretch(const Stretch&) = delete;
    Stretch& operator=(const Stretch&) = delete;
    // Lays out `bytes` (valid UTF-8) as far as a row in `room` can reach, keeping what its
    // starts need. False where it is of no use (plain ASCII, which layOut lays out its own way).
    bool layOut(const Font& font, double pixelsPerEm, const std::string& bytes, double room);
    // As layOut(font, px, bytes, room).
    bool lineIn(Line& line);
    // As layOut(font, px, bytes.substr(0, end), kMeasureLimit): its width, or its line.
    bool startWidth(std::size_t end, double& width);
    bool startLine(std::size_t end, Line& line);
    // Lets go of what it holds.
    void release();

private:
    struct Data;
    std::unique_ptr<Data> d_;
};

// layOut into the caller's line, whose runs keep their storage for the next text laid into it;
// the thread's last line is copied where it is that text's, and left as it was.
void layOutInto(const Font& font, double pixelsPerEm, const std::string& bytes, double room,
                Line& line);

// Counts by script (its ISO 15924 code) the characters of the text that no face of the font
// has, as far as the text reaches `room` device pixels (see TextEngine::CountCharsWithoutFont).
void countCharsWithoutFont(const Font& font, double pixelsPerEm, const std::string& bytes,
                           double room, std::map<std::string, int>& counts);

} // namespace text
