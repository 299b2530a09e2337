/*
 * Turns the glyphs drawn with each face into the font objects of one file. writeFonts reads the
 * glyph ids back from their bit sets and gets each face's Parts, which are made once and then
 * shared, unchanged, between files. It settles whether the simple fonts can have one ToUnicode
 * stream before writeFont puts out the dictionaries and streams. Object numbers are reserved
 * first, so that a dictionary can refer to an object written after it. The glyph lists must be
 * ascending: width ranges, runs and look-ups all rest on that.
 */
#include "FontObjects.h"

#include <algorithm>
#include <bit>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "CMaps.h"
#include "Deflate.h"
#include "Format.h"
#include "MadeOnce.h"
#include "Subset.h"

namespace pdf {
namespace {

// What a face's fonts say that depends only on the glyphs drawn and their texts: reused by the
// next file with the same, as a job of one sheet a file makes them.
struct Parts {
    // The widths below are the text between the brackets, of /Widths for a simple font and of /W
    // for a CID font; defaultWidth is set only for the latter.
    std::shared_ptr<const FontProgram> program;
    std::string widths;
    int defaultWidth = 0;
    std::string toUnicode; // deflated
    // What the CMap says, for one shared by the file's simple fonts.
    std::vector<std::pair<std::uint32_t, char32_t>> chars;
    // Glyphs that map to no single character, with their text. Like chars, filled only when the
    // program is simple.
    std::vector<std::pair<std::uint32_t, std::string>> words;
};

} // namespace

// An FNV-1a style hash over the name's bytes and then the glyph ids, each id mixed in whole. The
// same name and glyphs in the same order give the same tag.
std::string subsetName(const FaceData& face, const std::vector<std::uint16_t>& glyphs) {
    std::uint64_t h = 14695981039346656037ULL;
    const auto mix = [&](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ULL;
    };
    for (char c : face.postScriptName)
        mix(static_cast<unsigned char>(c));
    for (std::uint16_t g : glyphs)
        mix(g);
    std::string tag;
    for (int i = 0; i < 6; ++i) {
        // Base 26, lowest digit first: a hash of 27 would give B, B, then four times A.
        tag += static_cast<char>('A' + h % 26);
        h /= 26;
    }
    return tag + "+" + face.postScriptName;
}

namespace {

// Glyphs must be sorted, and not empty for a simple program, whose code range is taken from the
// first and last of them.
std::shared_ptr<const Parts> makeParts(const FaceData& face,
                                       const std::vector<std::uint16_t>& glyphs,
                                       const std::map<std::uint16_t, std::string>& texts) {
    auto parts = std::make_shared<Parts>();
    parts->program = fontProgram(face, glyphs);
    const bool simple = parts->program->simple;
    if (simple) {
        // A simple font's widths run from its first code to its last, the code the glyph id.
        for (std::uint32_t g = glyphs.front(); g <= glyphs.back(); ++g) {
            if (g > glyphs.front()) parts->widths += ' ';
            // A code in the range that is not drawn still needs its place, or later widths would
            // shift: glyphs 36 and 38 give three entries, the middle one 0.
            appendInt(parts->widths,
                      std::binary_search(glyphs.begin(), glyphs.end(), g) ? face.width(g) : 0);
        }
    } else {
        parts->widths = widthsArray(face, glyphs, parts->defaultWidth);
    }
    // Must be the same choice of codes as writeFont makes for /Encoding, or the CMap would
    // describe other codes than the content streams hold.
    const Codes codes = simple ? Codes::OneByte : glyphCodes(face.glyphCount);
    std::vector<std::pair<std::uint32_t, char32_t>> chars;
    std::vector<std::pair<std::uint32_t, std::string>> words;
    for (std::uint16_t g : glyphs) {
        // The face's own mapping goes before the recorded text; a glyph with neither gets no entry
        // in the CMap.
        if (char32_t c = face.mappedTo(g)) {
            chars.emplace_back(glyphCode(g, codes), c);
        } else if (auto it = texts.find(g); it != texts.end()) {
            words.emplace_back(glyphCode(g, codes), it->second);
        }
    }
    parts->toUnicode = deflate(toUnicodeCMap(chars, words, codes));
    if (simple) {
        parts->chars = std::move(chars);
        parts->words = std::move(words);
    }
    return parts;
}

// The face is compared by address, which works because faceData returns the same object for a face
// throughout the process; glyphs and texts are compared by content.
struct PartsKey {
    const FaceData* face;
    std::vector<std::uint16_t> glyphs;
    std::map<std::uint16_t, std::string> texts;
    bool operator==(const PartsKey&) const = default;
};

std::shared_ptr<const Parts> partsOf(const FaceData& face, const std::vector<std::uint16_t>& glyphs,
                                     const std::map<std::uint16_t, std::string>& texts) {
    // As many as the programs' own (see fontProgram), within the same memory.
    static MadeOnce<PartsKey, Parts> recent(128, keptProgramBytes);
    // An entry's size is taken as that of its deflated program; the widths and the CMap are not
    // counted.
    return recent.get(
        {&face, glyphs, texts}, [&] { return makeParts(face, glyphs, texts); },
        [](const Parts& parts) { return parts.program->deflated.size(); });
}

void appendRef(std::string& out, int number) {
    appendInt(out, number);
    out += " 0 R";
}

// The Type0 font's descendant.
void writeCidFont(Objects& objects, int cidFont, int descriptor, const std::string& baseFont,
                  const Parts& parts) {
    const FontProgram& program = *parts.program;
    std::string cid = "<</Type/Font/Subtype/";
    cid += program.kind == FontProgram::TrueType ? "CIDFontType2" : "CIDFontType0";
    cid += "/BaseFont";
    cid += baseFont;
    cid += identitySystemInfo;
    cid += "/FontDescriptor ";
    appendRef(cid, descriptor);
    cid += "/DW ";
    appendInt(cid, parts.defaultWidth);
    // Empty when all the glyphs have the default width: /DW then says everything.
    if (!parts.widths.empty()) {
        cid += "/W[";
        cid += parts.widths;
        cid += ']';
    }
    // The CIDs are glyph ids, so the map is the identity; the entry belongs to CIDFontType2 only.
    if (program.kind == FontProgram::TrueType) cid += "/CIDToGIDMap/Identity";
    cid += ">>";
    objects.object(cidFont, cid);
}

} // namespace

// Counts the widths to find the most frequent, then writes out only the glyphs that differ from
// it. Without glyphs the default is 0 and the result empty.
std::string widthsArray(const FaceData& face, const std::vector<std::uint16_t>& glyphs,
                        int& defaultWidth) {
    std::unordered_map<int, int> counts;
    int best = 0, bestCount = 0;
    for (std::uint16_t g : glyphs) {
        const int n = ++counts[face.width(g)];
        // A tie goes to the narrower width, so the order of the glyphs does not matter: 500, 600,
        // 600, 500 ends with 500.
        if (n > bestCount || (n == bestCount && face.width(g) < best))
            best = face.width(g), bestCount = n;
    }
    defaultWidth = best;
    // Runs of consecutive ids as "first [w w ...]"; glyphs of the default width are left out.
    std::string out;
    for (std::size_t i = 0; i < glyphs.size();) {
        if (face.width(glyphs[i]) == best) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        // A run ends at a gap in the ids or at a default width. Glyphs 3, 4, 5, 9 with widths 500,
        // 600, 700, 500 give "4[600 700]" and a default of 500.
        while (j < glyphs.size() && glyphs[j] == glyphs[j - 1] + 1 && face.width(glyphs[j]) != best)
            ++j;
        if (!out.empty()) out += ' ';
        appendInt(out, glyphs[i]);
        out += '[';
        for (std::size_t k = i; k < j; ++k) {
            if (k > i) out += ' ';
            appendInt(out, face.width(glyphs[k]));
        }
        out += ']';
        i = j;
    }
    return out;
}

namespace {

// Bit b of word w is glyph 64w + b, and the lowest set bit is cleared each time round: bits 0 and
// 2 of word 1 give 64 and 66. The ids come out ascending and without duplicates.
std::vector<std::uint16_t> glyphsOf(const FaceInFile& in) {
    std::vector<std::uint16_t> glyphs;
    for (std::size_t w = 0; w < in.glyphs.size(); ++w)
        for (std::uint64_t bits = in.glyphs[w]; bits; bits &= bits - 1)
            glyphs.push_back(static_cast<std::uint16_t>(64 * w + std::countr_zero(bits)));
    return glyphs;
}

// One ToUnicode CMap for the simple fonts of a file where they agree on every code they share
// (the text's face and the footer's italic map the same glyph ids to the same letters): one
// stream instead of one a font, some 300 bytes of a one-sheet file. Empty where they do not
// agree, or there are fewer than two. Kept for the next files with the same fonts' parts.
std::string sharedToUnicode(const std::vector<std::shared_ptr<const Parts>>& simple) {
    if (simple.size() < 2) return {};
    // Parts are compared by pointer, in order. Holding them here keeps them alive, so that their
    // addresses cannot come to mean other parts.
    struct Entry {
        std::vector<std::shared_ptr<const Parts>> parts;
        std::string cmap;
    };
    static std::mutex mutex;
    static std::list<Entry> recent;
    {
        std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->parts == simple) {
                // Moves the entry to the front as the latest used; splice leaves the iterator
                // valid for the return.
                recent.splice(recent.begin(), recent, it);
                return it->cmap;
            }
    }
    // Built without the lock, so two threads may each add an entry for the same fonts; a look-up
    // takes the first it meets.
    std::map<std::uint32_t, char32_t> chars;
    std::map<std::uint32_t, std::string> words;
    for (const auto& parts : simple) {
        // emplace keeps the entry already there, and the comparison then tells agreement from
        // conflict: code 36 as "A" twice passes, as "A" and "B" ends the sharing.
        for (const auto& [code, c] : parts->chars)
            if (!chars.emplace(code, c).second && chars[code] != c) return {};
        for (const auto& [code, text] : parts->words)
            if (!words.emplace(code, text).second && words[code] != text) return {};
    }
    // A code that is a single character in one font and a text in another is a disagreement too.
    for (const auto& [code, c] : chars)
        if (words.count(code)) return {};
    const std::string cmap = deflate(
        toUnicodeCMap({chars.begin(), chars.end()}, {words.begin(), words.end()}, Codes::OneByte));
    std::lock_guard lock(mutex);
    recent.push_front({simple, cmap});
    if (recent.size() > 32) recent.pop_back();
    return cmap;
}

// Writes the font under in.byGlyph, the number the pages already refer to. shortCodes is 0 until a
// font has written that CMap, and sharedToUnicode is 0 where the font needs a stream of its own.
void writeFont(Objects& objects, const FaceInFile& in, const std::vector<std::uint16_t>& glyphs,
               const std::shared_ptr<const Parts>& parts, int& shortCodes, int sharedToUnicode) {
    const FaceData& face = *in.face;
    const FontProgram& program = *parts->program;

    // A tag marks a subset; a whole font goes in under its own name.
    std::string baseFont;
    // appendName writes the slash as well, so baseFont goes straight after its key.
    appendName(baseFont, program.subset ? in.name : face.postScriptName);
    const int descriptor = objects.reserve();
    const int file = objects.reserve();

    if (program.simple) {
        // The same bytes in the content streams: each code one byte, the glyph id, which the
        // program's own cmap maps to the glyph (a symbolic font, no /Encoding).
        const int toUnicode = sharedToUnicode ? sharedToUnicode : objects.reserve();
        std::string font = "<</Type/Font/Subtype/TrueType/BaseFont";
        font += baseFont;
        font += "/FirstChar ";
        // First and last code must span just the entries that makeParts put into the widths.
        appendInt(font, glyphs.front());
        font += "/LastChar ";
        appendInt(font, glyphs.back());
        font += "/Widths[";
        font += parts->widths;
        font += "]/FontDescriptor ";
        appendRef(font, descriptor);
        font += "/ToUnicode ";
        appendRef(font, toUnicode);
        font += ">>";
        objects.object(in.byGlyph, font);
        if (!sharedToUnicode) objects.stream(toUnicode, "/Filter/FlateDecode", parts->toUnicode);
    } else {
        const int cidFont = objects.reserve();
        const int toUnicode = objects.reserve();
        std::string font = "<</Type/Font/Subtype/Type0/BaseFont";
        font += baseFont;
        if (glyphCodes(face.glyphCount) == Codes::Short) {
            // The number goes back to writeFonts through the reference, so later fonts refer to
            // this same stream.
            if (!shortCodes) {
                shortCodes = objects.reserve();
                std::string dict = "/Type/CMap/CMapName/";
                dict += shortCodesName;
                dict += identitySystemInfo;
                dict += "/Filter/FlateDecode";
                objects.stream(shortCodes, dict, deflate(shortCodesCMap()));
            }
            font += "/Encoding ";
            appendRef(font, shortCodes);
        } else {
            font += "/Encoding/Identity-H";
        }
        font += "/DescendantFonts[";
        appendRef(font, cidFont);
        font += "]/ToUnicode ";
        appendRef(font, toUnicode);
        font += ">>";
        objects.object(in.byGlyph, font);
        objects.stream(toUnicode, "/Filter/FlateDecode", parts->toUnicode);
        writeCidFont(objects, cidFont, descriptor, baseFont, *parts);
    }

    std::string d = "<</Type/FontDescriptor/FontName";
    d += baseFont;
    d += "/Flags ";
    appendInt(d, face.flags);
    d += "/FontBBox[";
    for (int i = 0; i < 4; ++i) {
        if (i) d += ' ';
        appendInt(d, face.bbox[i]);
    }
    d += "]/ItalicAngle ";
    appendReal(d, face.italicAngle);
    d += "/Ascent ";
    appendInt(d, face.ascent);
    d += "/Descent ";
    appendInt(d, face.descent);
    d += "/CapHeight ";
    appendInt(d, face.capHeight);
    d += "/StemV ";
    appendInt(d, face.stemV);
    // The key must suit the program's kind, as must the stream's own entries below: /Length1 for
    // TrueType, a /Subtype for the others.
    d += program.kind == FontProgram::TrueType ? "/FontFile2 " : "/FontFile3 ";
    appendRef(d, file);
    d += ">>";
    objects.object(descriptor, d);

    std::string fileDict = "/Filter/FlateDecode";
    if (program.kind == FontProgram::TrueType) {
        fileDict += "/Length1 ";
        appendInt(fileDict, static_cast<long long>(program.length));
    } else {
        fileDict +=
            program.kind == FontProgram::CidCff ? "/Subtype/CIDFontType0C" : "/Subtype/OpenType";
    }
    objects.stream(file, fileDict, program.deflated);
}

} // namespace

// Two passes, since whether the simple fonts agree is known only once the parts of all faces are
// there.
void writeFonts(Objects& objects, const std::vector<FaceInFile>& faces) {
    std::vector<std::vector<std::uint16_t>> glyphs;
    std::vector<std::shared_ptr<const Parts>> parts, simple;
    for (const FaceInFile& in : faces) {
        glyphs.push_back(glyphsOf(in));
        parts.push_back(partsOf(*in.face, glyphs.back(), in.texts));
        if (parts.back()->program->simple) simple.push_back(parts.back());
    }
    const std::string shared = sharedToUnicode(simple);
    int sharedNumber = 0;
    if (!shared.empty()) {
        sharedNumber = objects.reserve();
        objects.stream(sharedNumber, "/Filter/FlateDecode", shared);
    }
    int shortCodes = 0;
    for (std::size_t i = 0; i < faces.size(); ++i)
        writeFont(objects, faces[i], glyphs[i], parts[i], shortCodes,
                  parts[i]->program->simple ? sharedNumber : 0);
}

} // namespace pdf
