#pragma once
// A PNG decoder for the colour glyphs of bitmap fonts (CBDT strikes): zlib does the inflating,
// this the chunks, filters and colour types. No interlaced images (fonts do not use them).
#include <optional>
#include <string>
#include <string_view>

namespace pdf {

struct Pixels {
    int width = 0, height = 0;
    std::string rgb;   // 3 bytes a pixel, rows top to bottom
    std::string alpha; // 1 byte a pixel; empty where every pixel is opaque
};

// Nothing for data that is not a PNG this can read.
std::optional<Pixels> decodePng(std::string_view png);

} // namespace pdf
