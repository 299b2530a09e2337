#pragma once
// Colour glyphs (emoji) as image XObjects: the glyph's PNG from the font, decoded and deflated
// once for the process, its alpha as a soft mask.
#include <cstdint>
#include <memory>
#include <string>

#include "Layout.h"

namespace pdf {

struct Image {
    const text::FaceInfo* face = nullptr;
    std::uint32_t glyph = 0;
    int width = 0, height = 0;
    std::string rgb;   // deflated, 8 bits a component
    std::string alpha; // deflated, 8 bits; empty where the picture is opaque
};

// The glyph's picture, or null where the face has none for it. Safe from any thread; the
// pictures made are kept up to a few megabytes.
std::shared_ptr<const Image> glyphImage(const text::FaceInfo& face, std::uint32_t glyph);

} // namespace pdf
