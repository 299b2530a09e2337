#pragma once
// A subset of a CID-keyed CFF font program made without hb-subset: just the glyphs drawn,
// their charstrings with the subroutines written out in place, and a charset that gives each
// glyph its id in the source face as its CID, so that the content streams' codes (the source's
// glyph ids) pick the right glyph whatever the source's own charset says. It holds the
// program being written and little else: hb-subset 6.0 took about four times its size.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pdf {

using Write = std::function<void(std::string_view)>;
// Reads `size` bytes of the CFF at `at` into `into`; false where it cannot.
using ReadAt = std::function<bool(std::size_t at, std::size_t size, char* into)>;

// Writes the subset of `cff` for `glyphs` (sorted, no repeats; .notdef is always there, with its
// shape where it is among them) piece by piece and returns its length; 0 where `cff` is not a
// CID-keyed CFF this reads (then hb-subset is tried) or `read` failed, and what was written is to
// be dropped. The charstrings are read through `read` where it is given: pages of a mapped file
// that were touched count in the process's memory, a read does not.
std::size_t cidCffSubset(std::string_view cff, const std::vector<std::uint16_t>& glyphs,
                         const Write& write, const ReadAt& read = {});
// The same, whole; empty where it cannot.
std::string cidCffSubset(std::string_view cff, const std::vector<std::uint16_t>& glyphs);

// A Type 2 charstring drawn from an outline (y up), in whole units: what a face whose outlines
// a PDF cannot embed as they are (CFF2) is embedded as.
class Charstring {
public:
    // The glyph's advance, which readers take for the text's extent; first.
    void width(long advance);
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double x1, double y1, double x2, double y2, double x, double y);
    std::string finish();

private:
    void to(double x, double y, int op);
    void begin();
    std::string bytes;
    long x_ = 0, y_ = 0, advance_ = -1;
};

// A CID-keyed CFF (ordering Adobe-Identity-0, a unit of 1/1000 em) of these charstrings, glyph
// i having CID ids[i] (sorted, no repeats, 0 first); empty where they do not fit a CFF.
std::string cidCff(const std::string& name, const std::vector<std::uint16_t>& ids,
                   const std::vector<std::string>& charStrings);

// Rewrites a CID-keyed CFF's charset so that each glyph's CID is its id, as a CIDFont of
// Identity-H codes with glyph ids needs; false where it cannot (there is no room).
bool makeCidsGlyphIds(std::string& cff);

// The CIDs of a CID-keyed CFF's glyphs in glyph order (its charset); empty where it has none
// or is not one. For tests.
std::vector<std::uint16_t> cidCffCharset(std::string_view cff);

} // namespace pdf
