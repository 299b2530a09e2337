#pragma once
// cairo's side of the faces, for pictures of a sheet: which cairo face draws a font face's
// glyphs (its own per thread), and emoji pictures.
#include <cairo.h>
#include <cstddef>
#include <string>
#include <vector>

#include "text/Fonts.h"

namespace CairoText {

// The cairo face this thread draws the face's glyphs with.
cairo_font_face_t* drawingFace(const text::Face& face);

// The glyph's picture from the font's largest strike, decoded once, with a reference for the
// caller; nullptr where it has none.
cairo_surface_t* pictureOf(const text::Face& face, unsigned glyph);

} // namespace CairoText
