// Our CID-keyed CFF subsetter on any bytes: it reads a user's font files, so whatever they
// hold, it returns a program or nothing, never reads out of bounds, and what it makes reads
// back as a CID-keyed CFF with the glyphs asked for as its CIDs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "platform/pdf/CidCff.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first bytes choose the glyphs (pairs, ascending), the rest is the font.
    if (size < 2) return 0;
    const std::size_t count = data[0] % 16;
    std::vector<std::uint16_t> glyphs;
    std::size_t at = 1;
    std::uint16_t last = 0;
    for (std::size_t i = 0; i < count && at + 1 < size; ++i, at += 2) {
        const auto g = static_cast<std::uint16_t>(last + 1 + (data[at] << 8 | data[at + 1]) % 512);
        if (g <= last) break;
        glyphs.push_back(last = g);
    }
    const std::string font(reinterpret_cast<const char*>(data) + at, size - at);
    const std::string out = pdf::cidCffSubset(font, glyphs);
    if (!out.empty()) {
        const std::vector<std::uint16_t> cids = pdf::cidCffCharset(out);
        FUZZ_CHECK(!cids.empty() && cids[0] == 0, Escaped(font));
        // Every glyph kept is one asked for, in order.
        std::size_t j = 0;
        for (std::size_t i = 1; i < cids.size(); ++i) {
            while (j < glyphs.size() && glyphs[j] != cids[i])
                ++j;
            FUZZ_CHECK(j < glyphs.size(), Escaped(font));
        }
        std::string patched = out;
        FUZZ_CHECK(pdf::makeCidsGlyphIds(patched), Escaped(font));
        const std::vector<std::uint16_t> identity = pdf::cidCffCharset(patched);
        FUZZ_CHECK(identity.size() == cids.size(), Escaped(font));
        for (std::size_t g = 0; g < identity.size(); ++g)
            FUZZ_CHECK(identity[g] == g, Escaped(font));
    }
    std::string copy = font;
    pdf::makeCidsGlyphIds(copy);
    return 0;
}
