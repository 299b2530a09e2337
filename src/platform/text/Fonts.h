#pragma once
// Fonts: the face fontconfig matches for a family and style, its sorted fallbacks for the
// characters that face lacks, each font file's face loaded once with the facts the shaper
// and the renderers need, and the metrics a printer reports. Faces and fonts are never freed:
// a thread still drawing at exit finds them whole.
#include <bitset>
#include <cmath>
#include <cstddef>
#include <string>

#include <fontconfig/fontconfig.h>

#include "Layout.h"

namespace text {

enum FontStyle : unsigned { kBold = 1, kItalic = 2, kUnderline = 4, kStrikeOut = 8 };

// A font as it is asked for: the family (UTF-8), its size in points and its style bits.
struct FontKey {
    std::string family;
    int points = 0;
    unsigned styles = 0;
};

// One font file's face (with fontconfig's synthetic emboldening or slant), loaded once for the
// whole process: HarfBuzz reads the mapped file, and every renderer of the same file sees the
// same glyph ids.
struct Face : FaceInfo {
    std::string family; // fontconfig's first name of the face's family
    FcCharSet* charset = nullptr;
    std::bitset<128> ascii; // the charset's first 128 characters
    double avgCharWidth = 0;
    double minAdvance = 0;  // smallest positive advance, at least 1/16 em
    bool synthetic = false; // emboldened or slanted
    // A line of this face shapes as its words shaped one by one (see wordsShapeApart).
    bool shapesByWord = false;
    std::size_t fileBytes = 0;
    // fontconfig's matrix (xx, xy, yx, yy) for a synthetic oblique; the identity otherwise.
    double matrix[4] = {1, 0, 0, 1};
    bool has(char32_t c) const { return c < 128 ? ascii[c] : FcCharSetHasChar(charset, c) != 0; }
};

// Every FaceInfo a laid-out line names is one of these.
inline const Face& faceOf(const FaceInfo& info) {
    return static_cast<const Face&>(info);
}

// A family and style's faces: the one fontconfig matches first, then its sorted fallbacks,
// tried in order for a character the first one lacks.
struct Font {
    const Face* primary = nullptr;
};

// The font for the key's family and style (its size does not matter here).
const Font& findFont(const FontKey& key);

// Keys of the fallback choices for a character asked for in emoji presentation (with U+FE0F).
constexpr char32_t kEmojiPresentation = 0x40000000;

// The face of a fallback font that has the character, cached per character; the primary face
// (its missing-glyph box) where none has it, nullptr for an emoji presentation none has.
const Face* fallbackFace(const Font& font, char32_t key);

inline const Face* faceFor(const Font& font, char32_t c) {
    return font.primary->has(c) ? font.primary : fallbackFace(font, c);
}

struct Metrics {
    // Device pixels at the dpi asked for. Ascent and descent are rounded up to whole pixels
    // (so height is whole and at least 1); averageCharWidth is OS/2 xAvgCharWidth, else the
    // advance of "x". Sizes of 0 points or less are taken as 1 point, above 2000 as 2000.
    double ascent = 0;
    double descent = 0;
    // ascent + descent: a row's height; rows never collide at this pitch.
    double height = 0;
    double averageCharWidth = 0;
};

// Pixels per em of a font of `points` at `dpi`, the size clamped as Metrics says.
double pixelsPerEm(int points, double dpi);

Metrics fontMetrics(const Font& font, double pixelsPerEm);

// An advance in whole thousandths of an em, cut: the average character width columns and tabs
// count by.
inline double quantized(double units, double upem) {
    return std::floor(units * 1000 / upem + 1e-9) * upem / 1000;
}

} // namespace text
