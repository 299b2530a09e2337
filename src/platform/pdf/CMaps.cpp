#include "CMaps.h"

#include "Format.h"
#include "Unicode.h"

namespace pdf {
namespace {

void codespace(std::string& out, Codes codes) {
    switch (codes) {
    case Codes::OneByte:
        out += "1 begincodespacerange\n<00><FF>\nendcodespacerange\n";
        break;
    case Codes::TwoBytes:
        out += "1 begincodespacerange\n<0000><FFFF>\nendcodespacerange\n";
        break;
    case Codes::Short:
        // The four-byte range has no codes in use. MuPDF 1.21 keeps a font's ToUnicode by CID
        // within the codespace of its codes and drops every CID outside: this range holds
        // them all, and its leading zero byte keeps it apart from the codes in use.
        out += "3 begincodespacerange\n<01><BF>\n<C000><FFFF>\n<00000000><0000FFFF>\n"
               "endcodespacerange\n";
        break;
    }
}

void header(std::string& out, Codes codes) {
    out += "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
           "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n";
    codespace(out, codes);
}

void footer(std::string& out) {
    out += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
}

void appendCode(std::string& out, std::uint32_t code, Codes codes) {
    out += '<';
    appendHex(out, code, codeBytes(code, codes) * 2);
    out += '>';
}

// Blocks of at most 100 lines, as the CMap format asks.
void blocks(std::string& out, const std::vector<std::string>& lines, const char* what) {
    for (std::size_t at = 0; at < lines.size(); at += 100) {
        const std::size_t n = std::min<std::size_t>(100, lines.size() - at);
        appendInt(out, static_cast<long long>(n));
        out += " begin";
        out += what;
        out += '\n';
        for (std::size_t i = at; i < at + n; ++i)
            out += lines[i];
        out += "end";
        out += what;
        out += '\n';
    }
}

} // namespace

std::string shortCodesCMap() {
    static_assert(oneByteGlyphs == 0xC0 && shortCodeGlyphs == 0x4000);
    // Each range of two bytes runs over whole last bytes, so that it means the same read as a
    // span of numbers or as a range for each byte.
    std::string out = "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                      "/CIDSystemInfo<</Registry(Adobe)/Ordering(Identity)/Supplement 0>>def\n"
                      "/CMapName/";
    out += shortCodesName;
    out += " def\n/CMapType 1 def\n/WMode 0 def\n";
    codespace(out, Codes::Short);
    out += "2 begincidrange\n<01> <BF> 1\n<C000> <FFFF> 0\nendcidrange\n";
    footer(out);
    return out;
}

std::string toUnicodeCMap(const std::vector<std::pair<std::uint32_t, char32_t>>& entries,
                          const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                          Codes codes) {
    std::string out;
    header(out, codes);
    std::vector<std::string> singles, ranges;
    for (const auto& [code, text] : texts) {
        std::string line;
        appendCode(line, code, codes);
        line += '<';
        for (std::size_t at = 0; at < text.size();)
            appendUtf16(line, readerSafe(nextChar(text, at)));
        // A code for no text at all still needs a value.
        if (text.empty()) line += "FFFD";
        line += ">\n";
        singles.push_back(std::move(line));
    }
    for (std::size_t i = 0; i < entries.size();) {
        // A range: consecutive codes to consecutive characters of the basic plane, within one
        // last byte of the code (ranges may not cross it).
        std::size_t j = i + 1;
        const char32_t first = readerSafe(entries[i].second);
        if (first == entries[i].second && first < 0xFFFF) {
            while (j < entries.size() && entries[j].first == entries[i].first + (j - i) &&
                   (entries[j].first & 0xFF) != 0 && entries[j].second == first + (j - i) &&
                   ((first + (j - i)) & 0xFF) != 0 &&
                   readerSafe(entries[j].second) == entries[j].second)
                ++j;
        }
        std::string line;
        appendCode(line, entries[i].first, codes);
        if (j - i >= 2) {
            appendCode(line, entries[j - 1].first, codes);
            line += '<';
            appendUtf16(line, first);
            line += ">\n";
            ranges.push_back(std::move(line));
        } else {
            j = i + 1;
            line += '<';
            appendUtf16(line, first);
            line += ">\n";
            singles.push_back(std::move(line));
        }
        i = j;
    }
    blocks(out, singles, "bfchar");
    blocks(out, ranges, "bfrange");
    footer(out);
    return out;
}

} // namespace pdf
