#pragma once
// A face's font in one file, written once at its end: a Type0 font over the glyph ids (short
// codes or Identity-H, see CMaps.h), its CIDFont with the W array, the descriptor and the font
// program; or, for a TrueType face whose glyphs drawn all have one-byte codes, a simple
// TrueType font of the same codes (see simpleCodes in Subset.h).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FaceData.h"
#include "Objects.h"

namespace pdf {

struct FaceInFile {
    const FaceData* face = nullptr;
    // The Type0 font's number, reserved when a page first used it.
    int byGlyph = 0;
    // "ABCDEF+Name", the tag made from the glyphs of the first page that used the face.
    std::string name;
    // The glyph ids drawn, a bit each: a face of thousands of glyphs is read back in a few
    // dozen words, once a file.
    std::vector<std::uint64_t> glyphs;
    void draw(std::uint16_t glyph) {
        if (glyph / 64u < glyphs.size()) glyphs[glyph / 64u] |= std::uint64_t{1} << (glyph % 64u);
    }
    std::map<std::uint16_t, std::string> texts;
};

// The file's fonts, one set for each face: the CMap of short codes is written with the first
// font that uses it, and the simple fonts share one ToUnicode CMap where they agree.
void writeFonts(Objects& objects, const std::vector<FaceInFile>& faces);

inline constexpr const char* identitySystemInfo =
    "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>";

// The name of the face's subset in a file whose first page with the face draws these glyphs
// (a tag that tells apart the subsets of different files).
std::string subsetName(const FaceData& face, const std::vector<std::uint16_t>& glyphs);

// The W array's contents for these glyphs (sorted), and the width most of them have (/DW).
std::string widthsArray(const FaceData& face, const std::vector<std::uint16_t>& glyphs,
                        int& defaultWidth);

} // namespace pdf
