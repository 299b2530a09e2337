#include "CMaps.h"

#include "Format.h"
#include "Unicode.h"

namespace pdf {
namespace {

void header(std::string& out, int codeBytes) {
    out += "/CIDInit/ProcSet findresource begin\n12 dict begin\nbegincmap\n"
           "/CIDSystemInfo<</Registry(Adobe)/Ordering(UCS)/Supplement 0>>def\n"
           "/CMapName/Adobe-Identity-UCS def\n/CMapType 2 def\n";
    out += "1 begincodespacerange\n<";
    appendHex(out, 0, codeBytes * 2);
    out += "><";
    appendHex(out, codeBytes == 4 ? 0xFFFFFFFFu : (1u << (codeBytes * 8)) - 1, codeBytes * 2);
    out += ">\nendcodespacerange\n";
}

void footer(std::string& out) {
    out += "endcmap\nCMapName currentdict/CMap defineresource pop\nend\nend\n";
}

void appendCode(std::string& out, std::uint32_t code, int codeBytes) {
    out += '<';
    appendHex(out, code, codeBytes * 2);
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

std::string toUnicodeCMap(const std::vector<std::pair<std::uint32_t, char32_t>>& entries,
                          const std::vector<std::pair<std::uint32_t, std::string>>& texts,
                          int codeBytes) {
    std::string out;
    header(out, codeBytes);
    std::vector<std::string> singles, ranges;
    for (const auto& [code, text] : texts) {
        std::string line;
        appendCode(line, code, codeBytes);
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
        appendCode(line, entries[i].first, codeBytes);
        if (j - i >= 2) {
            appendCode(line, entries[j - 1].first, codeBytes);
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
