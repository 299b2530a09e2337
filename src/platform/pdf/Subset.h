#pragma once
// The font program a file embeds for a face: hb-subset to the glyphs drawn, glyph ids kept (so
// that they stay the CIDs of the content streams), hinting and layout tables dropped (the page
// is drawn unhinted and already shaped). Where the subsetter fails, the whole face.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FaceData.h"

namespace pdf {

struct FontProgram {
    enum Kind { TrueType, CidCff, OpenType } kind = TrueType; // FontFile2, FontFile3 C, OT
    std::string deflated;
    std::size_t length = 0; // before deflating
    bool subset = true;
};

// Made once for a face and set of glyph ids (sorted, no repeats; .notdef is always kept) and
// shared: consecutive small files with the same glyphs pay for one subset. Any thread.
std::shared_ptr<const FontProgram> fontProgram(const FaceData& face,
                                               const std::vector<std::uint16_t>& glyphs);

// For tests: how many subsets the process has made, and whether the next one is to fail (as
// hb-subset does on a font it cannot read), so the whole font is embedded.
std::size_t subsetsMadeForTesting();
void failNextSubsetForTesting();

} // namespace pdf
