#pragma once
// The CMaps of our fonts: the codes of the fonts over glyph ids, and the ToUnicode CMaps from a
// code to the characters it stands for.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pdf {

// How a font's codes are spelled. The fonts over glyph ids take the glyph id as the CID. A face
// of at most shortCodeGlyphs glyphs has short codes: one byte, the glyph id, for glyphs 1 to
// 191 (the Latin letters of most fonts, so that a line of text costs a byte a letter), and two
// bytes, C000 plus the glyph id, for the rest; the CMap of shortCodesCMap() says so. Larger
// faces (the CJK collections) take two bytes a glyph, Identity-H. The pages' Type3 fonts take
// one byte.
enum class Codes { OneByte, TwoBytes, Short };
constexpr std::uint32_t oneByteGlyphs = 0xC0;
constexpr std::uint32_t shortCodeGlyphs = 0x4000;

inline Codes glyphCodes(std::uint32_t glyphCount) {
    return glyphCount <= shortCodeGlyphs ? Codes::Short : Codes::TwoBytes;
}
inline std::uint32_t glyphCode(std::uint32_t glyph, Codes codes) {
    return codes == Codes::Short && (glyph >= oneByteGlyphs || glyph == 0) ? 0xC000 + glyph : glyph;
}
inline int codeBytes(std::uint32_t code, Codes codes) {
    if (codes == Codes::OneByte) return 1;
    if (codes == Codes::Short) return code < 0x100 ? 1 : 2;
    return 2;
}

// The name and the data of the CMap of short codes, a Type0 font's /Encoding.
inline constexpr const char* shortCodesName = "Pagepair-Short-H";
std::string shortCodesCMap();

// Codes to what they stand for: one character each (`chars`) or a text (`texts`, UTF-8), each
// list sorted by code and without repeats. Noncharacters come out as U+FFFD.
std::string toUnicodeCMap(const std::vector<std::pair<std::uint32_t, char32_t>>& chars,
                          const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                          Codes codes);

} // namespace pdf
