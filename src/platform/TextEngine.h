#pragma once
// Printer text: fonts found with fontconfig (with fallback for characters the face lacks),
// shaped with HarfBuzz, laid out in visual order, drawn with cairo for pictures of a sheet
// (the pages of a job are written by jobs/PageDrawing and our PDF writer). Text arrives as bytes:
// UTF-8 where the bytes are valid UTF-8, otherwise Windows-1252. Every call may come from
// any thread (each drawing on a cairo_t of its own): faces are loaded once for the process and
// shared, and each thread keeps the last line it laid out, so measuring then drawing a line
// shapes it once.
#include <cairo.h>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "CairoText.h"
#include "Printer.h"
#include "text/Fonts.h"

namespace TextEngine {

// Device pixels at the dpi asked for; see text::Metrics.
using Metrics = text::Metrics;

// The font (family and style) that text/ lays the TFont out in.
const text::Font& FontOf(const TFont& font);

// The font's metrics at `dpi` device pixels per inch (printers: 1200).
Metrics FontMetrics(const TFont& font, double dpi);

// The text's advance in device pixels: what DrawText would cover. Tabs advance to the next stop
// every 8 space widths of the font from the text's start; other control characters (form
// feed, ...) have no width. A line is measured only as far as 2^20 pixels (some 22 m at
// 1200 dpi): a longer one returns at least that, which tells any caller it does not fit.
double TextWidth(const TFont& font, double dpi, const std::string& bytes);

// How many whole characters from the text's start end within `room` device pixels when the
// text is laid out whole: a guess at its longest prefix that fits on its own (kerning at the
// cut, marks and controls can move that by a character or so). 0 where no guess is made
// (right-to-left text). `knownUtf8`: the bytes are valid UTF-8, not to be checked again.
std::size_t FitChars(const TFont& font, double dpi, const std::string& bytes, double room,
                     bool knownUtf8 = false);
// FitChars of `bytes` where `line` is their layout in `room`.
std::size_t FitCharsIn(const text::Line& line, const std::string& bytes, double room,
                       bool knownUtf8);

// Counts by script (its ISO 15924 code: "Thai", "Zzzz" for unassigned code points) the
// characters of the text that no font has, which print as the font's missing-glyph box, as far
// as the text reaches `room` device pixels (by the glyphs' own advances, unshaped: a close
// guess where the text is cut).
void CountCharsWithoutFont(const TFont& font, double dpi, const std::string& bytes, double room,
                           std::map<std::string, int>& counts);

// Draws the text with the top-left corner of its box at (x, y) on `cr`, whose user unit is
// one device pixel at `dpi`. Its whole advance is filled white first (tabs and blanks too),
// so a later text covers an earlier one (after BeginPage, only where there is one to cover). Only
// the part that can reach `rightEdge` is shaped and drawn, whatever the characters, so a huge line
// costs what the page shows. Tabs and other control characters print nothing. Right-to-left runs
// are laid out in visual order on a left-to-right line; of a line cut at the room, the logical
// start is what shows. Leaves cr's source black and its font set (it saves no state).
// With wholeCharacters only the characters that end by rightEdge are drawn (a column's edge:
// the line is cut between characters, and so is its text), else every one that starts before
// it (the paper's edge cuts the rest).
void DrawText(cairo_t* cr, const TFont& font, double dpi, double x, double y,
              const std::string& bytes, double rightEdge, bool wholeCharacters = false);

// Optional: tells the engine that the page of cr's surface is blank white paper (call it once
// a page is begun). Until the next call, DrawText fills a text's box only where it covers
// something drawn on this page before, which looks the same and saves most of a sheet's
// fills. A text's ink counts as far as its faces' ascent and descent (not marks stacked beyond
// them). Without BeginPage every box is filled. EndPage ends the page.
void BeginPage(cairo_t* cr);
void EndPage(cairo_t* cr);

// For tests: whether lines are shaped word by word through this thread's cache of shaped words
// (on by default; off, every run is shaped whole), and how many words it has served.
void UseWordCacheForTesting(bool on);
std::size_t WordCacheHitsForTesting();

} // namespace TextEngine
