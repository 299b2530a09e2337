#pragma once
// What the writer needs of a face beyond text::FaceInfo, read once from the font's own tables
// and kept for the process (faces live as long): the glyph widths of the W array, the character
// each glyph stands for in the ToUnicode CMap, the font program's kind and the descriptor's
// numbers.
#include <cstdint>
#include <string>
#include <vector>

#include "Layout.h"

struct hb_face_t;

namespace pdf {

enum class Program {
    TrueType, // glyf outlines: CIDFontType2 with FontFile2
    Cff,      // CFF outlines: CIDFontType0 with FontFile3 /CIDFontType0C
    Cff2,     // CFF2 outlines, which no PDF holds: drawn into a CFF for CIDFontType0
    None,     // no outlines a PDF can embed (colour bitmaps only)
};

struct FaceData {
    const text::FaceInfo* info = nullptr;
    hb_face_t* face = nullptr;
    Program program = Program::None;
    unsigned glyphCount = 0;
    // Advances in thousandths of an em, rounded: what the W array says and what content
    // streams position from.
    std::vector<std::uint16_t> widths;
    // The smallest character whose cmap entry is the glyph (0: none). A glyph drawn for
    // exactly that character needs nothing but the ToUnicode CMap.
    std::vector<char32_t> character;
    std::string postScriptName;
    // Thousandths of an em, y up.
    int bbox[4] = {0, 0, 0, 0};
    int ascent = 0, descent = 0, capHeight = 0;
    double italicAngle = 0;
    int flags = 0;
    int stemV = 0;
    // The .notdef glyph as a Type3 glyph procedure in thousandths of an em: how a box for a
    // character without a font looks.
    std::string box;

    int width(std::uint32_t glyph) const { return glyph < widths.size() ? widths[glyph] : 0; }
    char32_t characterOf(std::uint32_t glyph) const {
        return glyph < character.size() ? character[glyph] : 0;
    }
};

// The face's data, read on first use (from any thread; later calls return the same object).
const FaceData& faceData(const text::FaceInfo& face);

} // namespace pdf
