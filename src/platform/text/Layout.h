#pragma once
// A laid-out line: what the shaper hands to whatever draws it (a PDF page, a picture of a
// sheet). Nothing here shapes or draws. Glyph ids are the font file's own, so every renderer
// of the same file draws the same glyphs; positions are device pixels.
#include <cstdint>
#include <string>
#include <vector>

struct hb_font_t;

namespace text {

// What drawing needs of one font face. Faces are loaded once and live for the process.
struct FaceInfo {
    std::string file;
    int index = 0; // the face's number in a font collection
    double upem = 1000;
    // Font units, both positive: from the baseline up and down.
    double ascender = 0, descender = 0;
    double underlineOffset = 0, underlineSize = 0, strikeOffset = 0, strikeSize = 0;
    // Synthetic styles that fontconfig asked for where the family has no such face.
    bool emboldened = false;
    double slant = 0; // the shear of a synthetic oblique (x += slant * y), 0 for none
    // The glyphs are colour pictures (PNG strikes, emoji).
    bool colorBitmaps = false;
    // Immutable, its scale the units per em: safe to share between threads.
    hb_font_t* hb = nullptr;
};

struct Glyph {
    std::uint32_t id = 0;
    // From the run's origin (its x on the line, the baseline), device pixels, y down.
    double x = 0, y = 0;
};

// So many bytes of the run's text go with so many of its glyphs, in the glyphs' order.
struct Cluster {
    int bytes = 0;
    int glyphs = 0;
};

// One face, one direction.
struct Run {
    const FaceInfo* face = nullptr;
    double pixelsPerEm = 0;
    double x = 0;     // from the line's left end
    std::string text; // UTF-8, what the glyphs stand for
    std::vector<Glyph> glyphs;
    std::vector<Cluster> clusters;
    // Right-to-left: the clusters run from the text's end to its start.
    bool backward = false;
    // Left to right, every glyph a cluster of one byte on the baseline, each further right
    // than the one before: most runs of ASCII, which readers of the run may take faster.
    bool plain = false;
    double width = 0;
};

struct Line {
    std::vector<Run> runs;
    double width = 0;
    // The whole text was laid out (not cut at the room asked for).
    bool complete = true;
};

} // namespace text
