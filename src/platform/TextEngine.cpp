#include "TextEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <fribidi.h>
#include <hb-ot.h>
#include <hb.h>

#include "TextCodec.h"

namespace TextEngine {
namespace {

// Points below this are drawn at this size: a size of 0 or less still prints.
constexpr double kSmallestPoints = 1;
// Beyond this the rasteriser's fixed-point arithmetic overflows.
constexpr double kLargestPoints = 2000;
// Combining marks, zero-width and format characters kept after one spacing character; the
// rest of such a run cannot change what is seen and is dropped.
constexpr int kMaxNonSpacingRun = 32;
// Tab stops every this many average character widths.
constexpr int kTabChars = 8;
// TextWidth measures a line only this far (device pixels); a longer line reports at least this.
constexpr double kMeasureLimit = 1 << 20;

std::uint16_t be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                      static_cast<unsigned char>(p[1]));
}
std::int16_t sbe16(const char* p) {
    return static_cast<std::int16_t>(be16(p));
}

// One font file's face (with its synthetic emboldening or slant), loaded once for the whole
// process and never freed: HarfBuzz reads the mapped file, cairo draws from the FreeType face
// it keeps for the same file, so both see the same glyph ids.
struct Face {
    hb_font_t* hb = nullptr; // immutable, scale = units per em: safe to share between threads
    cairo_font_face_t* cairo = nullptr;
    FcCharSet* charset = nullptr;
    double upem = 1000;
    double ascender = 0, descender = 0; // font units, both positive downwards from the top
    double avgCharWidth = 0;
    double minAdvance = 0; // smallest positive advance, at least 1/16 em
    double underlineOffset = 0, underlineSize = 0, strikeOffset = 0, strikeSize = 0;
};

std::mutex faceMutex;
std::map<std::tuple<std::string, int, bool, bool>, Face*> faces;

Face* loadFace(FcPattern* pattern) {
    FcChar8* file = nullptr;
    if (FcPatternGetString(pattern, FC_FILE, 0, &file) != FcResultMatch) return nullptr;
    int index = 0;
    FcPatternGetInteger(pattern, FC_INDEX, 0, &index);
    FcBool embolden = FcFalse;
    FcPatternGetBool(pattern, FC_EMBOLDEN, 0, &embolden);
    FcMatrix* matrix = nullptr;
    const bool slanted = FcPatternGetMatrix(pattern, FC_MATRIX, 0, &matrix) == FcResultMatch &&
                         matrix && matrix->xy != 0;
    const auto key = std::make_tuple(std::string(reinterpret_cast<const char*>(file)), index,
                                     embolden == FcTrue, slanted);
    std::lock_guard lock(faceMutex);
    if (auto it = faces.find(key); it != faces.end()) return it->second;

    hb_blob_t* blob = hb_blob_create_from_file_or_fail(reinterpret_cast<const char*>(file));
    if (!blob) return faces[key] = nullptr;
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    hb_blob_destroy(blob);
    auto* face = new Face;
    face->upem = hb_face_get_upem(hbFace);
    face->hb = hb_font_create(hbFace);
    hb_font_set_scale(face->hb, static_cast<int>(face->upem), static_cast<int>(face->upem));
    hb_font_make_immutable(face->hb);

    // Ascent and descent as FreeType reports them: hhea first, then OS/2.
    hb_blob_t* hhea = hb_face_reference_table(hbFace, HB_TAG('h', 'h', 'e', 'a'));
    hb_blob_t* os2 = hb_face_reference_table(hbFace, HB_TAG('O', 'S', '/', '2'));
    unsigned hheaLen = 0, os2Len = 0;
    const char* hheaData = hb_blob_get_data(hhea, &hheaLen);
    const char* os2Data = hb_blob_get_data(os2, &os2Len);
    if (hheaLen >= 8) {
        face->ascender = sbe16(hheaData + 4);
        face->descender = -sbe16(hheaData + 6);
    }
    if (face->ascender == 0 && face->descender == 0 && os2Len >= 78) {
        face->ascender = sbe16(os2Data + 68);
        face->descender = -sbe16(os2Data + 70);
        if (face->ascender == 0 && face->descender == 0) {
            face->ascender = be16(os2Data + 74);
            face->descender = be16(os2Data + 76);
        }
    }
    if (face->ascender + face->descender <= 0) {
        face->ascender = face->upem * 0.8;
        face->descender = face->upem * 0.2;
    }
    if (os2Len >= 4) face->avgCharWidth = sbe16(os2Data + 2);
    hb_blob_destroy(hhea);
    hb_blob_destroy(os2);
    if (face->avgCharWidth <= 0) {
        hb_codepoint_t x = 0;
        if (hb_font_get_nominal_glyph(face->hb, 'x', &x))
            face->avgCharWidth = hb_font_get_glyph_h_advance(face->hb, x);
        if (face->avgCharWidth <= 0) face->avgCharWidth = face->upem / 2;
    }

    const unsigned glyphs = hb_face_get_glyph_count(hbFace);
    double minAdvance = face->upem;
    for (unsigned g = 0; g < glyphs; ++g) {
        const double a = hb_font_get_glyph_h_advance(face->hb, g);
        if (a > 0) minAdvance = std::min(minAdvance, a);
    }
    face->minAdvance = std::max(minAdvance, face->upem / 16);

    hb_position_t v = 0;
    face->underlineOffset =
        hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v)
            ? v
            : -face->upem / 10;
    face->underlineSize =
        hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v) && v > 0
            ? v
            : face->upem / 20;
    face->strikeOffset =
        hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, &v) && v > 0
            ? v
            : face->ascender / 3;
    face->strikeSize =
        hb_ot_metrics_get_position(face->hb, HB_OT_METRICS_TAG_STRIKEOUT_SIZE, &v) && v > 0
            ? v
            : face->underlineSize;
    hb_face_destroy(hbFace);

    // A pattern with the file alone (and the synthetic styles), so no hinting setting of the
    // desktop reaches a printer-resolution page.
    FcPattern* clean = FcPatternCreate();
    FcPatternAddString(clean, FC_FILE, file);
    FcPatternAddInteger(clean, FC_INDEX, index);
    FcPatternAddBool(clean, FC_HINTING, FcFalse);
    if (embolden) FcPatternAddBool(clean, FC_EMBOLDEN, FcTrue);
    if (slanted) FcPatternAddMatrix(clean, FC_MATRIX, matrix);
    face->cairo = cairo_ft_font_face_create_for_pattern(clean);
    FcPatternDestroy(clean);

    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &cs) == FcResultMatch && cs)
        face->charset = FcCharSetCopy(cs);
    else
        face->charset = FcCharSetCreate();
    return faces[key] = face;
}

// A TFont's faces: the one fontconfig matches first, then its sorted fallbacks, tried in order
// for a character the first one lacks. The choice is cached per character.
struct FontSet {
    Face* primary = nullptr;
    FcFontSet* sorted = nullptr;
    FcPattern* request = nullptr;
    std::vector<Face*> loaded; // per entry of sorted, nullptr until needed
    std::vector<bool> tried;
    std::shared_mutex mutex;
    std::unordered_map<char32_t, Face*> fallback;
};

std::mutex fontSetMutex;
std::map<std::pair<std::string, unsigned>, FontSet*> fontSets;

std::string nameToUtf8(const std::string& name) {
    return ToUtf8(name);
}

FontSet* fontSetFor(const TFont& font) {
    const unsigned styles = font.Style() & (fsBold | fsItalic);
    const auto key = std::make_pair(font.Name(), styles);
    std::lock_guard lock(fontSetMutex);
    if (auto it = fontSets.find(key); it != fontSets.end()) return it->second;
    FcInit();
    auto* set = new FontSet;
    const std::string family = nameToUtf8(font.Name());
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_SLANT, styles & fsItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WEIGHT, styles & fsBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    set->sorted = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    set->request = pattern;
    const int n = set->sorted ? set->sorted->nfont : 0;
    set->loaded.assign(static_cast<std::size_t>(n), nullptr);
    set->tried.assign(static_cast<std::size_t>(n), false);
    for (int i = 0; i < n && !set->primary; ++i) {
        FcPattern* prepared = FcFontRenderPrepare(nullptr, pattern, set->sorted->fonts[i]);
        set->loaded[static_cast<std::size_t>(i)] = loadFace(prepared);
        set->tried[static_cast<std::size_t>(i)] = true;
        FcPatternDestroy(prepared);
        set->primary = set->loaded[static_cast<std::size_t>(i)];
    }
    if (!set->primary) {
        // No font at all: an empty face still measures and draws nothing.
        auto* face = new Face;
        face->hb = hb_font_get_empty();
        face->cairo =
            cairo_toy_font_face_create("", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        face->charset = FcCharSetCreate();
        face->ascender = 800, face->descender = 200, face->avgCharWidth = 500;
        face->minAdvance = 1000.0 / 16;
        set->primary = face;
    }
    return fontSets[key] = set;
}

Face* faceFor(FontSet& set, char32_t c) {
    if (FcCharSetHasChar(set.primary->charset, c)) return set.primary;
    {
        std::shared_lock lock(set.mutex);
        if (auto it = set.fallback.find(c); it != set.fallback.end()) return it->second;
    }
    std::unique_lock lock(set.mutex);
    if (auto it = set.fallback.find(c); it != set.fallback.end()) return it->second;
    Face* chosen = set.primary; // nothing has it: the primary face's missing-glyph box
    const int n = set.sorted ? set.sorted->nfont : 0;
    for (int i = 0; i < n; ++i) {
        FcCharSet* cs = nullptr;
        if (FcPatternGetCharSet(set.sorted->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch ||
            !FcCharSetHasChar(cs, c))
            continue;
        const auto k = static_cast<std::size_t>(i);
        if (!set.tried[k]) {
            FcPattern* prepared = FcFontRenderPrepare(nullptr, set.request, set.sorted->fonts[i]);
            set.loaded[k] = loadFace(prepared);
            set.tried[k] = true;
            FcPatternDestroy(prepared);
        }
        if (set.loaded[k]) {
            chosen = set.loaded[k];
            break;
        }
    }
    set.fallback.emplace(c, chosen);
    return chosen;
}

double pixelSize(const TFont& font, double dpi) {
    const double points =
        std::clamp(static_cast<double>(font.Size()), kSmallestPoints, kLargestPoints);
    return points * dpi / 72.0;
}

// Draws nothing and takes no room: C0 and C1 controls (tabs are handled apart) and DEL.
bool isControl(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool isNonSpacing(char32_t c) {
    if (c < 0x300) return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        return true;
    default:
        return false;
    }
}

const char32_t cp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Reads one character at `i` (the bytes are known valid when utf8 is set).
char32_t decodeAt(const std::string& s, std::size_t& i, bool utf8) {
    const auto c = static_cast<unsigned char>(s[i++]);
    if (!utf8) return c >= 0x80 && c < 0xA0 ? cp1252High[c - 0x80] : c;
    if (c < 0x80) return c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
    char32_t cp = c & (0x3F >> extra);
    while (extra-- > 0 && i < s.size())
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// One shaped run: a face, a direction, its glyphs and the clusters tying them to its text.
struct Run {
    Face* face = nullptr;
    double x = 0; // from the text's left end, device pixels
    std::string text;
    std::vector<cairo_glyph_t> glyphs; // positions relative to (x, baseline)
    std::vector<cairo_text_cluster_t> clusters;
    bool backward = false;
};

struct Layout {
    std::vector<Run> runs;
    double width = 0;
    bool complete = true; // the whole text was laid out
};

// One character kept for layout, with its place in the segment's UTF-8 text.
struct Char {
    char32_t c;
    Face* face;
    std::uint32_t offset; // byte offset in the segment's text
};

hb_script_t scriptOf(char32_t c) {
    return hb_unicode_script(hb_unicode_funcs_get_default(), c);
}

bool isCommonScript(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// Shapes one segment (text between tabs) at pen position `pen`, appending its runs in visual
// order; returns its advance in device pixels.
double shapeSegment(const std::string& text, const std::vector<Char>& chars, double px, double pen,
                    std::vector<Run>& out, hb_buffer_t* buf) {
    const std::size_t n = chars.size();
    if (n == 0) return 0;
    // Bidi levels with a left-to-right base, only where a character can need them.
    std::vector<FriBidiLevel> levels(n, 0);
    bool anyRtl = false;
    for (const Char& ch : chars)
        if (fribidi_get_bidi_type(ch.c) & FRIBIDI_MASK_RTL ||
            fribidi_get_bidi_type(ch.c) & FRIBIDI_MASK_EXPLICIT ||
            fribidi_get_bidi_type(ch.c) & FRIBIDI_MASK_ISOLATE) {
            anyRtl = true;
            break;
        }
    if (anyRtl) {
        std::vector<FriBidiChar> cps(n);
        for (std::size_t i = 0; i < n; ++i)
            cps[i] = chars[i].c;
        std::vector<FriBidiCharType> types(n);
        std::vector<FriBidiBracketType> brackets(n);
        fribidi_get_bidi_types(cps.data(), static_cast<FriBidiStrIndex>(n), types.data());
        fribidi_get_bracket_types(cps.data(), static_cast<FriBidiStrIndex>(n), types.data(),
                                  brackets.data());
        FriBidiParType base = FRIBIDI_PAR_LTR;
        if (!fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                                 static_cast<FriBidiStrIndex>(n), &base,
                                                 levels.data()))
            std::fill(levels.begin(), levels.end(), 0);
    }
    // Scripts, with common characters taking their neighbours' script.
    std::vector<hb_script_t> scripts(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < n; ++i) {
        const hb_script_t s = scriptOf(chars[i].c);
        if (!isCommonScript(s)) last = s;
        scripts[i] = isCommonScript(s) ? last : s;
    }
    hb_script_t next = HB_SCRIPT_LATIN;
    for (std::size_t i = n; i-- > 0;) {
        if (isCommonScript(scripts[i]))
            scripts[i] = next;
        else
            next = scripts[i];
    }

    struct Item {
        std::size_t begin, end;
        FriBidiLevel level;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && levels[j] == levels[i] && chars[j].face == chars[i].face &&
               scripts[j] == scripts[i])
            ++j;
        items.push_back({i, j, levels[i]});
        i = j;
    }
    // Visual order of the items: reverse every stretch at each level from the highest down.
    std::vector<std::size_t> order(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (anyRtl) {
        FriBidiLevel maxLevel = 0, minOdd = 255;
        for (const Item& it : items) {
            maxLevel = std::max(maxLevel, it.level);
            if (it.level % 2) minOdd = std::min(minOdd, it.level);
        }
        for (int level = maxLevel; level >= minOdd && level > 0; --level) {
            for (std::size_t i = 0; i < order.size();) {
                if (items[order[i]].level < level) {
                    ++i;
                    continue;
                }
                std::size_t j = i;
                while (j < order.size() && items[order[j]].level >= level)
                    ++j;
                std::reverse(order.begin() + static_cast<long>(i),
                             order.begin() + static_cast<long>(j));
                i = j;
            }
        }
    }

    double x = pen;
    for (std::size_t k : order) {
        const Item& it = items[k];
        const bool rtl = it.level % 2;
        const std::uint32_t byteBegin = chars[it.begin].offset;
        const std::uint32_t byteEnd =
            it.end < n ? chars[it.end].offset : static_cast<std::uint32_t>(text.size());
        Face* face = chars[it.begin].face;
        const double scale = px / face->upem;
        hb_buffer_clear_contents(buf);
        hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), byteBegin,
                           static_cast<int>(byteEnd - byteBegin));
        hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buf, scripts[it.begin]);
        hb_buffer_guess_segment_properties(buf);
        hb_shape(face->hb, buf, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);

        Run run;
        run.face = face;
        run.x = x;
        run.backward = rtl;
        run.text.assign(text, byteBegin, byteEnd - byteBegin);
        run.glyphs.reserve(count);
        double gx = 0;
        for (unsigned g = 0; g < count; ++g) {
            run.glyphs.push_back(
                {info[g].codepoint, gx + pos[g].x_offset * scale, -pos[g].y_offset * scale});
            gx += pos[g].x_advance * scale;
        }
        // Clusters in glyph order; backwards for right-to-left runs, whose first glyph shows
        // the text's last characters.
        for (unsigned g = 0; g < count;) {
            unsigned h = g + 1;
            while (h < count && info[h].cluster == info[g].cluster)
                ++h;
            std::uint32_t from, to;
            if (!rtl) {
                from = g == 0 ? byteBegin : info[g].cluster;
                to = h == count ? byteEnd : info[h].cluster;
            } else {
                from = h == count ? byteBegin : info[g].cluster;
                to = g == 0 ? byteEnd : info[g - 1].cluster;
            }
            run.clusters.push_back(
                {static_cast<int>(to > from ? to - from : 0), static_cast<int>(h - g)});
            g = h;
        }
        x += gx;
        out.push_back(std::move(run));
    }
    return x - pen;
}

// Printer resolution: outlines as designed, positions unrounded.
cairo_font_options_t* fontOptions() {
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        return o;
    }();
    return options;
}

struct Shaper {
    hb_buffer_t* buf = hb_buffer_create();
    ~Shaper() { hb_buffer_destroy(buf); }
};

// Lays the text out as far as it can reach `room` device pixels from its left end.
Layout layout(const TFont& font, double dpi, const std::string& bytes, double room) {
    thread_local Shaper shaper;
    Layout result;
    if (bytes.empty() || room <= 0) {
        result.complete = bytes.empty();
        return result;
    }
    FontSet& set = *fontSetFor(font);
    const double px = pixelSize(font, dpi);
    const bool utf8 = IsValidUtf8(bytes);
    const double tabStop =
        std::max(1.0, kTabChars * set.primary->avgCharWidth * px / set.primary->upem);

    double pen = 0;
    std::size_t i = 0;
    std::string text;
    std::vector<Char> chars;
    while (i < bytes.size() && pen < room) {
        // One segment: up to the next tab, or as far as the room left can show.
        text.clear();
        chars.clear();
        double budget = (room - pen) * 1.25 + 4 * px;
        int nonSpacing = 0;
        Face* prevFace = nullptr;
        bool tab = false;
        while (i < bytes.size()) {
            const std::size_t at = i;
            const char32_t c = decodeAt(bytes, i, utf8);
            if (c == '\t') {
                tab = true;
                break;
            }
            if (isControl(c)) continue;
            Face* face;
            if (isNonSpacing(c)) {
                if (++nonSpacing > kMaxNonSpacingRun) continue;
                face =
                    prevFace && (FcCharSetHasChar(prevFace->charset, c) ||
                                 hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
                                     HB_UNICODE_GENERAL_CATEGORY_FORMAT)
                        ? prevFace
                        : faceFor(set, c);
            } else {
                if (budget <= 0) {
                    i = at;
                    break;
                }
                nonSpacing = 0;
                face = faceFor(set, c);
                budget -= face->minAdvance * px / face->upem;
            }
            // Variation selectors and joiners belong to the emoji or letter before them.
            if ((c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) && prevFace) face = prevFace;
            chars.push_back({c, face, static_cast<std::uint32_t>(text.size())});
            appendUtf8(text, c);
            prevFace = face;
        }
        pen += shapeSegment(text, chars, px, pen, result.runs, shaper.buf);
        if (tab) pen = (std::floor(pen / tabStop + 1e-9) + 1) * tabStop;
    }
    result.width = pen;
    result.complete = i >= bytes.size();
    return result;
}

} // namespace

Metrics FontMetrics(const TFont& font, double dpi) {
    const Face& face = *fontSetFor(font)->primary;
    const double scale = pixelSize(font, dpi) / face.upem;
    Metrics m;
    m.ascent = std::ceil(face.ascender * scale - 1e-6);
    m.descent = std::ceil(face.descender * scale - 1e-6);
    m.height = std::max(1.0, m.ascent + m.descent);
    m.averageCharWidth = face.avgCharWidth * scale;
    return m;
}

double TextWidth(const TFont& font, double dpi, const std::string& bytes) {
    const Layout l = layout(font, dpi, bytes, kMeasureLimit);
    return l.complete ? l.width : std::max(l.width, kMeasureLimit);
}

void DrawText(cairo_t* cr, const TFont& font, double dpi, double x, double y,
              const std::string& bytes, double rightEdge) {
    if (bytes.empty() || x >= rightEdge) return;
    const Layout l = layout(font, dpi, bytes, rightEdge - x);
    if (l.width <= 0) return;
    const Metrics m = FontMetrics(font, dpi);
    const double px = pixelSize(font, dpi);
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_rectangle(cr, x, y, l.width, m.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, fontOptions());
    cairo_set_font_size(cr, px);
    const double baseline = y + m.ascent;
    std::vector<cairo_glyph_t> glyphs;
    for (const Run& run : l.runs) {
        if (run.glyphs.empty()) continue;
        glyphs.assign(run.glyphs.begin(), run.glyphs.end());
        for (cairo_glyph_t& g : glyphs) {
            g.x += x + run.x;
            g.y += baseline;
        }
        cairo_set_font_face(cr, run.face->cairo);
        cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()),
                               glyphs.data(), static_cast<int>(glyphs.size()), run.clusters.data(),
                               static_cast<int>(run.clusters.size()),
                               run.backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD
                                            : cairo_text_cluster_flags_t(0));
    }
    // Underline and strike-out in the primary face's position and thickness, as one line
    // across the whole advance.
    const Face& face = *fontSetFor(font)->primary;
    const double scale = px / face.upem;
    if (font.Style() & fsUnderline) {
        const double t = std::max(1.0, face.underlineSize * scale);
        cairo_rectangle(cr, x, baseline - face.underlineOffset * scale - t / 2, l.width, t);
    }
    if (font.Style() & fsStrikeOut) {
        const double t = std::max(1.0, face.strikeSize * scale);
        cairo_rectangle(cr, x, baseline - face.strikeOffset * scale - t / 2, l.width, t);
    }
    cairo_fill(cr);
    cairo_restore(cr);
}

} // namespace TextEngine
