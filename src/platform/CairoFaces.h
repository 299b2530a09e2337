#pragma once
// cairo's side of the faces: which cairo face draws a font face's glyphs on a surface (its
// own per thread, or a subset of a CJK font made for the surface), and emoji pictures.
#include <cairo.h>
#include <cstddef>
#include <string>
#include <vector>

#include "text/Fonts.h"

namespace CairoText {

// The cairo face to draw these glyphs of the face with on cr's surface: the surface's subset
// of it where that holds them all, else the whole face.
cairo_font_face_t* drawingFace(cairo_t* cr, const text::Face& face,
                               const std::vector<cairo_glyph_t>& glyphs);

// The glyph's picture from the font's largest strike, decoded once, with a reference for the
// caller; nullptr where it has none.
cairo_surface_t* pictureOf(const text::Face& face, unsigned glyph);

// See TextEngine::CostlyFontsDrawn and TextEngine::UseFontSubsets.
int CostlyFontsDrawn(cairo_surface_t* surface);
struct FontText {
    const text::Font* font;
    const std::string* bytes;
};
void UseFontSubsets(cairo_surface_t* surface, const std::vector<FontText>& texts);
std::size_t SubsetsMadeForTesting();

} // namespace CairoText
