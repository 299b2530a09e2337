#pragma once
// Laid-out lines drawn on a cairo context. Nothing here shapes: the lines come from
// text::layOut, and cairo draws their glyphs with the text they stand for.
#include <cairo.h>

#include "text/Fonts.h"
#include "text/Layout.h"

namespace CairoText {

// Draws the line with the top-left corner of its box at (x, y) on `cr`, whose user unit is
// one device pixel, at `pixelsPerEm`, the font's metrics `m` and its underline and
// strike-out styles taken from the primary face. See TextEngine::DrawText.
void DrawLine(cairo_t* cr, const text::Line& line, const text::Face& primary, double pixelsPerEm,
              const text::Metrics& m, unsigned styles, double x, double y, double rightEdge,
              bool wholeCharacters);

// See TextEngine::BeginPage and TextEngine::EndPage.
void BeginPage(cairo_t* cr);
void EndPage(cairo_t* cr);

// See TextEngine::GlyphTurn.
class GlyphTurn {
public:
    GlyphTurn();
    ~GlyphTurn();
    GlyphTurn(const GlyphTurn&) = delete;
    GlyphTurn& operator=(const GlyphTurn&) = delete;

private:
    bool alone_;
};
bool GlyphsDrawnAloneForTesting();

} // namespace CairoText
