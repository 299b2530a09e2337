#include "Content.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <hb.h>
#include <limits>
#include <map>
#include <tuple>

#include "CMaps.h"
#include "Deflate.h"
#include "FaceData.h"
#include "Format.h"
#include "Images.h"
#include "Recent.h"
#include "Unicode.h"

namespace pdf {
namespace {

enum Kind { ByGlyph, PageType3 };

// libdeflate's level for content streams. On the two-up pages of 100,000 lines (literal
// strings): 1 takes 45% less time than 4 for 8.7% more bytes, the file 0.98x enscript's
// through ps2pdf; 2 takes 11% less for 3.7% more (0.94x).
constexpr int kContentLevel = 1;

// std::round without the call: halves away from zero, the sign of zero kept.
[[gnu::always_inline]] inline double roundHalfAway(double v) {
    if (!(std::fabs(v) < 0x1p52)) return std::round(v);
    auto whole = static_cast<long long>(v);
    const double rest = v - static_cast<double>(whole);
    if (rest >= 0.5)
        ++whole;
    else if (rest <= -0.5)
        --whole;
    return std::copysign(static_cast<double>(whole), v);
}

[[gnu::always_inline]] inline double round2(double v) {
    return roundHalfAway(v * 100) / 100;
}

double round3(double v) {
    return roundHalfAway(v * 1000) / 1000;
}

[[gnu::always_inline]] inline double round4(double v) {
    return roundHalfAway(v * 10000) / 10000;
}

// The text with its characters in reverse order.
std::string reversed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t from = at;
        nextChar(text, at);
        out.insert(0, text.substr(from, at - from));
    }
    return out;
}

// Asked for every glyph of a contextual form (Arabic letters), whose CFF or glyf extents cost
// hundreds of instructions: the thread's recent answers.
bool inkless(const text::FaceInfo& face, std::uint32_t glyph) {
    thread_local text::RecentTable<bool, 8> recent;
    return recent.get(face.hb, glyph, [&](bool& none) {
        hb_glyph_extents_t e;
        none = hb_font_get_glyph_extents(face.hb, glyph, &e) && e.width == 0 && e.height == 0;
    });
}

} // namespace

struct PageContent::State {
    double width = 0, height = 0;
    std::string ops;
    std::vector<FaceUse> faces;
    std::vector<std::vector<std::uint64_t>> glyphBits; // by face: the glyphs drawn
    // By face, the one-byte glyphs that showPlain drew: a store a glyph, put in glyphBits at
    // the end.
    std::vector<std::array<std::uint8_t, oneByteGlyphs>> plainSeen;
    const FaceData* lastFace = nullptr;
    int lastFaceIndex = -1;
    std::vector<std::shared_ptr<const Image>> images;
    std::map<const Image*, int> imageIndex;

    // The page's Type3 fonts: each code's glyph (-1 nothing, else the page's face whose box it
    // draws), width and text.
    struct Type3 {
        std::vector<int> glyphs;
        std::vector<int> widths;
        std::vector<std::string> texts;
    };
    std::vector<Type3> type3;
    std::map<std::tuple<int, int, std::string>, std::pair<int, int>> type3Codes;
    std::u32string chars;      // the cluster being drawn
    std::vector<bool> carried; // its glyphs whose character goes along invisibly

    // What the content stream has set so far.
    bool inText = false, inArray = false, inString = false;
    std::size_t stringAt = 0; // where the string open began
    int fontKind = -1, fontIndex = -1;
    double fontSize = -1;
    double sizeWritten = -1; // the size sizeText spells
    std::string sizeText;
    int mode = 0;
    double lineWidth = -1, rise = 0;
    bool white = false;
    double pen = 0; // device pixels from the text matrix's origin
    // The text line matrix as the numbers written set it: its slant and origin.
    bool lineSet = false;
    double lineSlant = 0, lineX = 0, lineY = 0;
    double unitsPerPixel = 1; // thousandths of an em a pixel, at the font size set
    double penPerWidth = 0;   // pixels a thousandth of an em, at that size
    // Drawing a right-to-left run. poppler takes the text it finds for visual order and puts
    // each right-to-left stretch back into logical order, the characters of an ActualText or of
    // one code included: those are written in visual order so that they come back as printed.
    bool backward = false;
    std::string reversal;
    std::string_view visual(std::string_view text) {
        if (!backward || text.size() < 2) return text;
        reversal = reversed(text);
        return reversal;
    }

    struct Picture {
        int image;
        double x, y, w, h;
    };
    std::vector<Picture> pictures;

    void begin() {
        constexpr double points = 72 / pixelsPerInch;
        // Device pixels, y down, from here on.
        ops.reserve(32 * 1024);
        appendReal(ops, points, 4);
        ops += " 0 0 ";
        appendReal(ops, -points, 4);
        ops += " 0 ";
        appendReal(ops, height * points, 4);
        ops += " cm\n";
    }

    int faceIndex(const FaceData& face) {
        for (std::size_t i = 0; i < faces.size(); ++i)
            if (faces[i].face == &face) return static_cast<int>(i);
        faces.emplace_back();
        faces.back().face = &face;
        glyphBits.emplace_back((face.glyphCount + 63) / 64, 0);
        plainSeen.emplace_back();
        plainSeen.back().fill(0);
        return static_cast<int>(faces.size() - 1);
    }
    // Lines of several scripts change faces at every run: the page's own faces first.
    void switchFace(const text::FaceInfo& info) {
        for (std::size_t i = 0; i < faces.size(); ++i)
            if (faces[i].face->info == &info) {
                lastFace = faces[i].face;
                lastFaceIndex = static_cast<int>(i);
                return;
            }
        lastFace = &faceData(info);
        lastFaceIndex = faceIndex(*lastFace);
    }
    void useGlyph(int face, std::uint32_t glyph) {
        faces[static_cast<std::size_t>(face)].byGlyph = true;
        glyphBits[static_cast<std::size_t>(face)][glyph >> 6] |= std::uint64_t{1} << (glyph & 63);
    }

    // The open string's latest bytes, gathered here and appended to ops at once.
    char pending[256];
    std::size_t pendingSize = 0;
    void flush() {
        ops.append(pending, pendingSize);
        pendingSize = 0;
    }
    void closeArray() {
        if (inString) {
            flush();
            ops += ')';
        }
        // Always an array, with or without adjustments: "(...)Tj" for the lines without any
        // makes the stream smaller but its deflated form 3% larger.
        if (inArray) ops += "]TJ\n";
        inString = inArray = false;
    }
    void beginText() {
        if (!inText) ops += "BT\n";
        inText = true;
    }
    void endText() {
        closeArray();
        if (inText) ops += "ET\n";
        inText = false;
        lineSet = false;
    }
    void setGray(bool w) {
        if (w == white) return;
        ops += w ? "1 g\n" : "0 g\n";
        white = w;
    }
    void setFont(int kind, int index, double size) {
        if (kind == fontKind && index == fontIndex && size == fontSize) return;
        closeArray();
        ops += kind == ByGlyph ? "/F" : "/T";
        appendInt(ops, index);
        ops += ' ';
        // Lines of several scripts switch fonts at every run, mostly at one size.
        if (size != sizeWritten) {
            sizeText.clear();
            appendReal(sizeText, size);
            sizeWritten = size;
        }
        ops += sizeText;
        ops += " Tf\n";
        fontKind = kind, fontIndex = index, fontSize = size;
    }
    void setMode(int m, double width) {
        if (m == 2 && width != lineWidth) {
            closeArray();
            appendReal(ops, width);
            ops += " w\n";
            lineWidth = width;
        }
        if (m == mode) return;
        closeArray();
        appendInt(ops, m);
        ops += " Tr\n";
        mode = m;
    }
    void setRise(double r) {
        r = round2(r);
        if (r == rise) return;
        closeArray();
        appendReal(ops, r);
        ops += " Ts\n";
        rise = r;
    }
    // The numbers of "Td", to two places, as written lately: lines of a page move by the same
    // few steps (down a line, across to the other column, back to the indent).
    struct Written {
        double value = std::numeric_limits<double>::quiet_NaN();
        std::size_t length = 0;
        char text[kMaxReal];
    };
    Written written[64];
    char* moveNumber(char* to, double value) {
        std::uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Written& w = written[(bits * 0x9E3779B97F4A7C15ull) >> 58];
        if (!(w.value == value)) {
            w.value = value;
            w.length = static_cast<std::size_t>(formatReal(w.text, value) - w.text);
        }
        std::memcpy(to, w.text, kMaxReal);
        return to + w.length;
    }
    // moveTo for a run that goes on in the font, mode and rise set, its first glyph shown next:
    // the string closed, the move made and the next string opened in one append, as closeArray,
    // moveTo and prepare would write them. False, with nothing written, where they would write
    // anything else.
    bool continueLine(double x, double y, double slant, int index, double size) {
        slant = round4(slant);
        if (!inText || !inString || !inArray || !lineSet || slant != lineSlant ||
            fontKind != ByGlyph || fontIndex != index || fontSize != size || mode != 0 || rise != 0)
            return false;
        const double ty = round2(lineY - y);
        const double tx = round2(x - lineX - slant * ty);
        flush();
        char buffer[2 * kMaxReal + 16];
        std::memcpy(buffer, ")]TJ\n", 5);
        char* at = moveNumber(buffer + 5, tx);
        *at++ = ' ';
        at = moveNumber(at, ty);
        std::memcpy(at, " Td\n[(", 6);
        ops.append(buffer, static_cast<std::size_t>(at + 6 - buffer));
        stringAt = ops.size();
        lineX += tx + slant * ty;
        lineY -= ty;
        pen = 0;
        return true;
    }
    // The next run on the baseline of the text matrix set, its origin at x, drawn on from
    // where the run before left the text position: one adjustment in the open array puts it
    // where a move would have (to a ten-thousandth of a pixel), so that its glyphs fall on
    // the same places. False, with nothing written, where it needs a move.
    bool goOn(double x, double y, double slant) {
        if (!inText || !inArray || !lineSet || round4(slant) != lineSlant ||
            round2(lineY - y) != 0 || !(fontSize > 0))
            return false;
        // A move's numbers would put the run's origin at tx from the line's.
        const double tx = round2(x - lineX);
        const double off = round3((pen + runShift - tx) * 1000 / fontSize);
        if (off != 0) {
            if (!inString) {
                ops += '(';
                stringAt = ops.size();
                inString = true;
            }
            if (pendingSize == 0 && ops.size() == stringAt) {
                ops.pop_back(); // the string just opened, still empty
            } else {
                flush();
                ops += ')';
            }
            appendReal(ops, off, 3);
            ops += '(';
            stringAt = ops.size();
        }
        // From here pen counts from the run's origin, as after a move.
        pen += runShift - tx - off * fontSize / 1000;
        runShift = tx;
        return true;
    }
    // How far the origin of the run being drawn lies from the line's, device pixels.
    double runShift = 0;
    void moveTo(double x, double y, double slant) {
        closeArray();
        slant = round4(slant);
        if (lineSet && slant == lineSlant) {
            // From the line before: "tx ty Td" moves the origin by tx + slant * ty across and
            // ty up the text matrix's y, which runs up the page. Reckoned from where the
            // numbers written put the line, so that their rounding never adds up.
            const double ty = round2(lineY - y);
            const double tx = round2(x - lineX - slant * ty);
            // Put together and appended at once: a line of text needs one.
            char buffer[2 * kMaxReal + 8];
            char* at = moveNumber(buffer, tx);
            *at++ = ' ';
            at = moveNumber(at, ty);
            std::memcpy(at, " Td\n", 4);
            ops.append(buffer, static_cast<std::size_t>(at + 4 - buffer));
            lineX += tx + slant * ty;
            lineY -= ty;
        } else {
            ops += "1 0 ";
            appendReal(ops, slant, 4);
            ops += " -1 ";
            appendReal(ops, x);
            ops += ' ';
            appendReal(ops, y);
            ops += " Tm\n";
            lineSet = true;
            lineSlant = slant;
            lineX = round2(x);
            lineY = round2(y);
        }
        pen = 0;
        runShift = 0;
    }
    // One code at x (from the text matrix's origin) and y (down from the baseline).
    [[gnu::always_inline]] void show(int kind, int index, std::uint32_t code, int bytes, int width,
                                     double size, int m, double x, double y) {
        if (kind != fontKind || index != fontIndex || size != fontSize || m != mode || m == 2 ||
            y != 0 || rise != 0 || !inString) [[unlikely]]
            prepare(kind, index, size, m, y);
        // Off by less than 1.5 thousandths of an em (a hundredth of a millimetre at 9 pt) the
        // glyph goes where the advances put it: most runs then need no adjustment at all.
        const double off = (pen - x) * unitsPerPixel;
        if (off >= 1.5 || off <= -1.5) [[unlikely]]
            adjust(off, size);
        // The code's bytes as they are, half the size of hex before and after deflating; only
        // the string's delimiters and CR (which a reader would take for a line end) escaped.
        if (pendingSize > sizeof pending - 8) [[unlikely]]
            flush();
        if (bytes == 1 && !escaped(code)) [[likely]]
            pending[pendingSize++] = static_cast<char>(code);
        else
            appendCode(code, bytes);
        pen += width * penPerWidth;
    }
    static bool escaped(std::uint32_t byte) {
        static constexpr std::array<bool, 256> table = [] {
            std::array<bool, 256> t{};
            t['('] = t[')'] = t['\\'] = t['\r'] = true;
            return t;
        }();
        return table[byte & 0xFF];
    }
    // A one-byte code of the font set, at the rise set, with a string open: the next glyph of
    // a run whose first went through show().
    [[gnu::always_inline]] void showNext(std::uint32_t code, int width, double x) {
        const double off = (pen - x) * unitsPerPixel;
        if (off >= 1.5 || off <= -1.5) [[unlikely]]
            adjust(off, fontSize);
        if (pendingSize > sizeof pending - 8) [[unlikely]]
            flush();
        if (!escaped(code)) [[likely]]
            pending[pendingSize++] = static_cast<char>(code);
        else
            appendCode(code, 1);
        pen += width * penPerWidth;
    }
    // The one-byte codes of a face at a size: the character each glyph stands for (kEscaped
    // added where its byte is escaped in a string, kNone where it has no code of one byte or no
    // character) and its advance in pixels.
    static constexpr std::uint32_t kEscaped = 0x1000000, kNone = 0xFFFFFFFF;
    struct PlainCodes {
        const FaceData* face = nullptr;
        double penPerWidth = 0;
        std::uint32_t character[oneByteGlyphs];
        double advance[oneByteGlyphs];
    };
    static const PlainCodes& plainCodes(const FaceData& face, double ppw) {
        // A few, for the pages whose footer is in a face of its own.
        thread_local PlainCodes tables[4];
        thread_local unsigned next = 0;
        for (PlainCodes& codes : tables)
            if (codes.face == &face && codes.penPerWidth == ppw) return codes;
        PlainCodes& codes = tables[next++ % std::size(tables)];
        codes.face = &face;
        codes.penPerWidth = ppw;
        for (std::uint32_t id = 0; id < oneByteGlyphs; ++id) {
            const char32_t c = face.characterOf(id);
            codes.character[id] = id == 0 || id >= face.glyphCount || c == 0 || c >= 0x100
                                      ? kNone
                                      : c | (escaped(id) ? kEscaped : 0);
            codes.advance[id] = face.width(id) * ppw;
        }
        return codes;
    }
    // showNext for the glyphs [from, end) of a run, each a cluster of one byte that is its
    // character, while they are: returns where it stopped. Flat: the run is plain (its
    // clusters and rise need no look).
    template <bool Flat>
    std::size_t showPlain(const text::Glyph* glyphs, const text::Cluster* clusters,
                          const unsigned char* bytes, std::size_t from, std::size_t end,
                          const FaceData& face, std::uint8_t* seen) {
        const PlainCodes& codes = plainCodes(face, penPerWidth);
        const double upp = unitsPerPixel;
        double at = pen;
        std::size_t g = from;
        // A cluster of one byte and one glyph, as the two ints lie in memory.
        constexpr text::Cluster single{1, 1};
        std::uint64_t one;
        std::memcpy(&one, &single, sizeof one);
        static_assert(sizeof(text::Cluster) == sizeof one);
        // Whether glyph g may go in as a one-byte code of its own character.
        const auto fits = [&](const text::Glyph& glyph, std::size_t g)
            __attribute__((always_inline)) {
            if constexpr (Flat) {
                return glyph.id < oneByteGlyphs;
            } else {
                std::uint64_t cluster;
                std::memcpy(&cluster, clusters + g, sizeof cluster);
                return cluster == one && glyph.id < oneByteGlyphs && glyph.y == 0;
            }
        };
        char* out = nullptr;
        // The pen brought to the glyph where the advances have strayed from it.
        const auto place = [&](const text::Glyph& glyph) __attribute__((always_inline)) {
            const double off = (at - glyph.x) * upp;
            if (std::fabs(off) >= 1.5) [[unlikely]] {
                pendingSize = static_cast<std::size_t>(out - pending);
                pen = at;
                adjust(off, fontSize);
                at = pen;
                out = pending + pendingSize;
            }
        };
        while (g < end) {
            // As many glyphs as the buffer holds escaped, without looking at its size.
            if (pendingSize > sizeof pending - 8) flush();
            const std::size_t stop = std::min(end, g + (sizeof pending - pendingSize) / 2 - 2);
            out = pending + pendingSize;
            for (; g < stop; ++g) {
                const text::Glyph& glyph = glyphs[g];
                const std::uint32_t id = glyph.id;
                if (!fits(glyph, g) || codes.character[id] != bytes[g]) [[unlikely]]
                    break;
                seen[id] = 1;
                place(glyph);
                *out++ = static_cast<char>(id);
                at += codes.advance[id];
            }
            if (g < stop) {
                // A delimiter or CR goes in escaped; anything else ends the plain glyphs.
                const text::Glyph& glyph = glyphs[g];
                const std::uint32_t id = glyph.id;
                if (!fits(glyph, g) || codes.character[id] != (bytes[g] | kEscaped)) {
                    pendingSize = static_cast<std::size_t>(out - pending);
                    break;
                }
                seen[id] = 1;
                place(glyph);
                *out++ = '\\';
                *out++ = id == '\r' ? 'r' : static_cast<char>(id);
                at += codes.advance[id];
                ++g;
            }
            pendingSize = static_cast<std::size_t>(out - pending);
        }
        pen = at;
        return g;
    }
    std::size_t showPlain(bool flat, const text::Glyph* glyphs, const text::Cluster* clusters,
                          const unsigned char* bytes, std::size_t from, std::size_t end,
                          const FaceData& face, std::uint8_t* seen) {
        return flat ? showPlain<true>(glyphs, clusters, bytes, from, end, face, seen)
                    : showPlain<false>(glyphs, clusters, bytes, from, end, face, seen);
    }
    void prepare(int kind, int index, double size, int m, double y) {
        if (kind != fontKind || index != fontIndex || size != fontSize) {
            setFont(kind, index, size);
            unitsPerPixel = 1000 / size;
            penPerWidth = size / 1000;
        }
        if (m != mode || m == 2) setMode(m, size / 24);
        if (y != 0 || rise != 0) setRise(-y);
        if (!inArray) ops += '[';
        inArray = true;
        if (!inString) {
            ops += '(';
            stringAt = ops.size();
        }
        inString = true;
    }
    void adjust(double off, double size) {
        const long adjust = std::lround(off);
        if (pendingSize == 0 && ops.size() == stringAt) {
            ops.pop_back(); // the string just opened, still empty
        } else {
            flush();
            ops += ')';
        }
        appendInt(ops, adjust);
        ops += '(';
        pen -= static_cast<double>(adjust) * size / 1000;
    }
    void appendCode(std::uint32_t code, int bytes) {
        for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
            const std::uint32_t byte = (code >> shift) & 0xFF;
            if (escaped(byte)) {
                pending[pendingSize++] = '\\';
                pending[pendingSize++] = byte == '\r' ? 'r' : static_cast<char>(byte);
            } else {
                pending[pendingSize++] = static_cast<char>(byte);
            }
        }
    }
    void beginSpan(std::string_view text) {
        text = visual(text);
        closeArray();
        ops += "/Span<</ActualText<FEFF";
        for (std::size_t at = 0; at < text.size();)
            appendUtf16(ops, readerSafe(nextChar(text, at)));
        ops += ">>>BDC\n";
    }
    void endSpan() {
        closeArray();
        ops += "EMC\n";
    }
    // A code of this page's Type3 fonts: the text, over `width` thousandths of an em, drawing
    // the box of the page's face `box` (or nothing for -1).
    void type3Text(std::string_view text, int box, int width, double x, double size) {
        text = visual(text);
        auto key = std::make_tuple(box, width, std::string(text));
        auto it = type3Codes.find(key);
        if (it == type3Codes.end()) {
            if (type3.empty() || type3.back().texts.size() == 255) type3.emplace_back();
            type3.back().glyphs.push_back(box);
            type3.back().widths.push_back(width);
            type3.back().texts.emplace_back(text);
            const int font = static_cast<int>(type3.size() - 1);
            const int code = static_cast<int>(type3.back().texts.size()); // 0 is /m
            it = type3Codes.emplace(std::move(key), std::make_pair(font, code)).first;
        }
        show(PageType3, it->second.first, static_cast<std::uint32_t>(it->second.second), 1, width,
             size, 0, x, 0);
    }
    // The text over `advance` pixels from x, drawing nothing: a code a character, each over an
    // equal share (MuPDF 1.21 garbles a code that stands for several characters beyond U+FFFF).
    void invisibleText(std::string_view text, double x, double advance, double size) {
        std::size_t count = 0;
        for (std::size_t at = 0; at < text.size(); ++count)
            nextChar(text, at);
        const double share =
            std::max(0.0, advance) / static_cast<double>(std::max<std::size_t>(1, count));
        const int width = static_cast<int>(std::lround(share * 1000 / size));
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t from = at;
            nextChar(text, at);
            type3Text(text.substr(from, at - from), -1, width, x + share * static_cast<double>(i),
                      size);
        }
    }
};

PageContent::PageContent(double width, double height) : s_(std::make_unique<State>()) {
    s_->width = width;
    s_->height = height;
    s_->begin();
}

PageContent::~PageContent() = default;

void PageContent::fill(double x, double y, double width, double height, bool white) {
    State& s = *s_;
    s.endText();
    s.setGray(white);
    appendReal(s.ops, x);
    s.ops += ' ';
    appendReal(s.ops, y);
    s.ops += ' ';
    appendReal(s.ops, width);
    s.ops += ' ';
    appendReal(s.ops, height);
    s.ops += " re f\n";
}

void PageContent::draw(const text::Line& line, double x, double baseline) {
    for (const text::Run& run : line.runs)
        draw(run, x, baseline);
}

void PageContent::draw(const text::Run& run, double x, double baseline) {
    State& s = *s_;
    if (!run.face || !run.face->hb) return;
    const double size = round2(run.pixelsPerEm);
    if (!(size > 0) || size > 1e6) return;
    // Runs of one face follow each other: the face's data without the registry's lock.
    if (!s.lastFace || s.lastFace->info != run.face) s.switchFace(*run.face);
    const FaceData& face = *s.lastFace;
    const int fi = s.lastFaceIndex;
    const bool pictures = run.face->colorBitmaps || face.program == Program::None;
    const int mode = run.face->emboldened ? 2 : 0;
    const Codes codes = glyphCodes(face.glyphCount);
    const auto showGlyph = [&](const text::Glyph& glyph) {
        s.useGlyph(fi, glyph.id);
        const std::uint32_t code = glyphCode(glyph.id, codes);
        s.show(ByGlyph, fi, code, codeBytes(code, codes), face.width(glyph.id), size, mode, glyph.x,
               glyph.y);
    };
    const double upem = run.face->upem > 0 ? run.face->upem : 1000;
    const double ox = x + run.x;
    s.setGray(false);
    s.beginText();
    // Most runs: left to right, a glyph of a one-byte code a character, the characters' own.
    const std::size_t clusterCount = run.clusters.size();
    const bool plain =
        !pictures && !run.backward && codes == Codes::Short && mode == 0 && !run.glyphs.empty() &&
        clusterCount > 0 && !run.text.empty() && run.clusters[0].bytes == 1 &&
        run.clusters[0].glyphs == 1 && run.glyphs[0].id && run.glyphs[0].id < face.glyphCount &&
        face.characterOf(run.glyphs[0].id) == static_cast<unsigned char>(run.text[0]);
    // The line goes on from the run before in its font: its first glyph goes straight in too.
    const bool continued = plain && run.glyphs[0].id < oneByteGlyphs && run.glyphs[0].y == 0 &&
                           s.continueLine(ox, baseline, run.face->slant, fi, size);
    // A run that goes on where the one before it on the line ended (another script, another
    // face) needs no move: the text position is where that run left it, and its glyphs are
    // placed from there as within a run.
    if (continued)
        s.runShift = 0;
    else if (!s.goOn(ox, baseline, run.face->slant))
        s.moveTo(ox, baseline, run.face->slant);
    s.backward = run.backward;

    const std::vector<text::Glyph>& glyphs = run.glyphs;
    const std::size_t n = glyphs.size();
    const auto xOf = [&](std::size_t g) { return g < n ? glyphs[g].x : run.width; };

    // A cluster in the glyphs' (visual) order: its text and its glyphs [first, end).
    const auto drawCluster = [&](std::string_view text, std::size_t first, std::size_t end) {
        const std::size_t count = end - first;
        // The cluster's glyphs in the text's order.
        const auto at = [&](std::size_t i) { return run.backward ? end - 1 - i : first + i; };

        if (count == 0) {
            // Text without a glyph (a joiner the shaper dropped): carried, drawing nothing.
            if (!text.empty()) s.invisibleText(text, xOf(first), 0, size);
            return;
        }
        if (pictures) {
            for (std::size_t i = first; i < end; ++i) {
                std::shared_ptr<const Image> image = glyphImage(*run.face, glyphs[i].id);
                hb_glyph_extents_t e;
                if (!image || !hb_font_get_glyph_extents(run.face->hb, glyphs[i].id, &e)) continue;
                auto [it, added] =
                    s.imageIndex.emplace(image.get(), static_cast<int>(s.images.size()));
                if (added) s.images.push_back(image);
                const double k = run.pixelsPerEm / upem;
                s.pictures.push_back({it->second, ox + glyphs[i].x + e.x_bearing * k,
                                      baseline + glyphs[i].y - e.y_bearing * k, e.width * k,
                                      -e.height * k});
            }
            if (!text.empty()) s.invisibleText(text, xOf(first), xOf(end) - xOf(first), size);
            return;
        }

        // Most clusters of other scripts: one character, its own glyph.
        if (count == 1 && !text.empty()) {
            const auto* u = reinterpret_cast<const unsigned char*>(text.data());
            char32_t c = 0; // the cluster's one character, else 0
            if (text.size() == 2 && u[0] >= 0xC2 && u[0] < 0xE0 && (u[1] & 0xC0) == 0x80) {
                c = ((u[0] & 0x1Fu) << 6) | (u[1] & 0x3Fu);
            } else if (text.size() == 3 && u[0] >= 0xE0 && u[0] < 0xF0 && (u[1] & 0xC0) == 0x80 &&
                       (u[2] & 0xC0) == 0x80) {
                c = ((u[0] & 0x0Fu) << 12) | ((u[1] & 0x3Fu) << 6) | (u[2] & 0x3Fu);
                if (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF)) c = 0;
            } else if (text.size() != 2 && text.size() != 3) {
                std::size_t b = 0;
                c = nextChar(text, b);
                if (b != text.size()) c = 0;
            }
            const std::uint32_t id = glyphs[first].id;
            if (c && id && id < face.glyphCount && face.standsFor(id, c)) {
                // showGlyph's work, in place.
                s.useGlyph(fi, id);
                const std::uint32_t code = glyphCode(id, codes);
                s.show(ByGlyph, fi, code, codeBytes(code, codes), face.width(id), size, mode,
                       glyphs[first].x, glyphs[first].y);
                return;
            }
        }
        FaceUse& use = s.faces[static_cast<std::size_t>(fi)];
        s.chars.clear();
        for (std::size_t b = 0; b < text.size();)
            s.chars += nextChar(text, b);
        // Whether each glyph's code gives back its character: one glyph a character, each the
        // glyph of that character, a box for it, or an inkless glyph (a joiner, a variation
        // selector) whose character then goes along invisibly; in the text's order. Boxes may
        // stand for more characters than there are boxes: the rest go along invisibly too. In
        // a right-to-left run, one glyph a cluster only: a reader orders a base and its marks
        // by where they sit, which is not the text's order.
        bool exact = count <= s.chars.size() && (count == 1 || !run.backward), boxesOnly = true;
        s.carried.assign(count, false);
        for (std::size_t i = 0; i < count && exact; ++i) {
            const std::uint32_t id = glyphs[at(i)].id;
            if (!id) continue;
            boxesOnly = false;
            if (id >= face.glyphCount || count != s.chars.size())
                exact = false;
            else if (!face.standsFor(id, s.chars[i]))
                exact = s.carried[i] = inkless(*run.face, id);
        }
        if (exact) {
            std::size_t b = 0; // bytes of the characters drawn so far
            for (std::size_t i = 0; i < count; ++i) {
                const std::size_t g = at(i);
                const text::Glyph& glyph = glyphs[g];
                const std::size_t from = b;
                nextChar(text, b);
                const std::string_view character = text.substr(from, b - from);
                if (s.carried[i]) {
                    s.invisibleText(character, glyph.x, xOf(g + 1) - glyph.x, size);
                } else if (glyph.id) {
                    showGlyph(glyph);
                } else {
                    s.type3Text(character, fi, face.width(0), glyph.x, size);
                }
            }
            if (boxesOnly && b < text.size()) {
                const double after = run.backward ? xOf(first) : xOf(end);
                s.invisibleText(text.substr(b), after, 0, size);
            }
            return;
        }
        bool visible = false;
        for (std::size_t i = first; i < end && !visible; ++i)
            visible = !inkless(*run.face, glyphs[i].id);
        if (!visible) {
            // A space or joiner standing for another character (no-break space, soft hyphen):
            // nothing to draw, and the text alone needs no span.
            if (!text.empty()) s.invisibleText(text, xOf(first), xOf(end) - xOf(first), size);
            return;
        }
        // Several glyphs for a character, a ligature, a contextual form: the span carries the
        // text, the glyphs only draw.
        // Left to right, so that the span reaches from the cluster's left edge to its right.
        s.beginSpan(text);
        for (std::size_t i = first; i < end; ++i) {
            const text::Glyph& glyph = glyphs[i];
            if (glyph.id >= face.glyphCount || glyph.id > 0xFFFF) continue;
            showGlyph(glyph);
        }
        s.endSpan();
        // Readers that ignore spans fall back on the ToUnicode CMap: tell it what a glyph
        // without a character of its own stood for.
        const std::uint32_t only = glyphs[first].id;
        if (count == 1 && only && only < face.glyphCount && !face.mappedTo(only) && !text.empty())
            use.texts.emplace_back(static_cast<std::uint16_t>(only), text);
    };

    // Drawn in the glyphs' order, left to right whatever the direction: readers join letters
    // into words where each begins where the one before it ends. Glyphs after the last cluster
    // stand for no text.
    const std::string_view all = run.text;
    const unsigned char* const bytes = reinterpret_cast<const unsigned char*>(all.data());
    std::size_t g = 0;
    std::size_t textAt = run.backward ? all.size() : 0;
    // Whether the stream is set for the next of this run's glyphs: its font, no rise, a
    // string open.
    bool primed = false;
    std::size_t k = 0;
    if (continued) {
        const std::size_t end = std::min({n, clusterCount, all.size()});
        k = s.showPlain(run.plain, glyphs.data(), run.clusters.data(), bytes, 0, end, face,
                        s.plainSeen[static_cast<std::size_t>(fi)].data());
        g = textAt = k;
    } else if (plain) {
        // The first glyph sets the font and opens the string; the rest go straight in.
        showGlyph(glyphs[0]);
        if (s.rise == 0) {
            const std::size_t end = std::min({n, clusterCount, all.size()});
            k = s.showPlain(run.plain, glyphs.data(), run.clusters.data(), bytes, 1, end, face,
                            s.plainSeen[static_cast<std::size_t>(fi)].data());
        } else {
            k = 1;
        }
        g = textAt = k;
    }
    for (; k < clusterCount; ++k) {
        const text::Cluster& cluster = run.clusters[k];
        // Most clusters: one ASCII character, its own glyph.
        if (cluster.bytes == 1 && cluster.glyphs == 1 && !pictures && g < n &&
            (run.backward ? textAt > 0 : textAt < all.size())) {
            const text::Glyph& glyph = glyphs[g];
            const std::uint32_t id = glyph.id;
            const std::size_t at = run.backward ? textAt - 1 : textAt;
            if (id && id < face.glyphCount && face.characterOf(id) == bytes[at]) {
                if (primed && glyph.y == 0 && codes == Codes::Short && id < oneByteGlyphs) {
                    s.glyphBits[static_cast<std::size_t>(fi)][id >> 6] |= std::uint64_t{1}
                                                                          << (id & 63);
                    s.showNext(id, face.width(id), glyph.x);
                } else {
                    showGlyph(glyph);
                    primed = mode == 0 && s.rise == 0;
                }
                textAt = run.backward ? at : at + 1;
                ++g;
                continue;
            }
        }
        primed = false;
        const std::size_t length =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, cluster.bytes)),
                                  run.backward ? textAt : all.size() - textAt);
        const std::size_t count =
            std::min<std::size_t>(static_cast<std::size_t>(std::max(0, cluster.glyphs)), n - g);
        if (run.backward) textAt -= length;
        drawCluster(all.substr(textAt, length), g, g + count);
        if (!run.backward) textAt += length;
        g += count;
    }
    if (g < n) drawCluster({}, g, n);

    if (!s.pictures.empty()) {
        s.endText();
        for (const State::Picture& p : s.pictures) {
            s.ops += "q ";
            appendReal(s.ops, p.w);
            s.ops += " 0 0 ";
            appendReal(s.ops, -p.h);
            s.ops += ' ';
            appendReal(s.ops, p.x);
            s.ops += ' ';
            appendReal(s.ops, p.y + p.h);
            s.ops += " cm/I";
            appendInt(s.ops, p.image);
            s.ops += " Do Q\n";
        }
        s.pictures.clear();
    }
}

PreparedPage PageContent::finish() {
    State& s = *s_;
    s.endText();
    PreparedPage page;
    page.width = s.width * 72 / pixelsPerInch;
    page.height = s.height * 72 / pixelsPerInch;
    page.content = deflate(s.ops, kContentLevel);
    for (std::size_t f = 0; f < s.faces.size(); ++f) {
        FaceUse& use = s.faces[f];
        std::vector<std::uint64_t>& bits = s.glyphBits[f];
        for (std::uint32_t id = 0; id < oneByteGlyphs; ++id)
            if (s.plainSeen[f][id]) bits[id >> 6] |= std::uint64_t{1} << (id & 63);
        for (std::size_t w = 0; w < bits.size(); ++w)
            for (std::uint64_t word = bits[w]; word; word &= word - 1)
                use.glyphs.push_back(static_cast<std::uint16_t>(
                    w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
        // The first text each glyph stood for.
        std::stable_sort(use.texts.begin(), use.texts.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        use.texts.erase(
            std::unique(use.texts.begin(), use.texts.end(),
                        [](const auto& a, const auto& b) { return a.first == b.first; }),
            use.texts.end());
    }
    page.faces = std::move(s.faces);
    page.images = std::move(s.images);
    for (const State::Type3& font : s.type3) {
        PageFont out;
        out.codes = static_cast<int>(font.texts.size()) + 1;
        std::vector<std::pair<std::uint32_t, std::string>> entries;
        // Code 0, never shown: an "m" of the usual width, from which poppler guesses the size
        // of a Type3 font's glyphs (and would take the first letter-named glyph otherwise).
        out.differences = "0/m";
        out.widths = "600";
        for (std::size_t i = 0; i < font.texts.size(); ++i) {
            out.widths += ' ';
            appendInt(out.widths, font.widths[i]);
            const int box = font.glyphs[i];
            if (box < 0) {
                out.differences += "/n";
            } else {
                out.differences += "/b";
                appendInt(out.differences, box);
                if (std::find(out.boxes.begin(), out.boxes.end(), box) == out.boxes.end())
                    out.boxes.push_back(box);
            }
            entries.emplace_back(static_cast<std::uint32_t>(i + 1), font.texts[i]);
        }
        out.toUnicode = deflate(toUnicodeCMap({}, entries, Codes::OneByte));
        page.fonts.push_back(std::move(out));
    }
    // Ready for another page of the same size.
    const double width = s.width, height = s.height;
    s_ = std::make_unique<State>();
    s_->width = width;
    s_->height = height;
    s_->begin();
    return page;
}

} // namespace pdf
