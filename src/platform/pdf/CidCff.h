#pragma once
// A subset of a CID-keyed CFF font program made without hb-subset: just the glyphs drawn,
// their charstrings with the subroutines written out in place, and a charset that gives each
// glyph its id in the source face as its CID, so that the content streams' codes (the source's
// glyph ids) pick the right glyph whatever the source's own charset says. It holds the
// program being written and little else: hb-subset 6.0 took about four times its size.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

// The subset of `cff` for `glyphs` (sorted, no repeats; .notdef is always kept); empty where
// `cff` is not a CID-keyed CFF this reads (then hb-subset is tried).
std::string cidCffSubset(std::string_view cff, const std::vector<std::uint16_t>& glyphs);

// The CIDs of a CID-keyed CFF's glyphs in glyph order (its charset); empty where it has none
// or is not one. For tests.
std::vector<std::uint16_t> cidCffCharset(std::string_view cff);

} // namespace pdf
