// Fonts: fontconfig's match and fallbacks for a family and style, faces loaded once with
// their metrics from the font's own tables.
#include "Fonts.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <hb-ot.h>
#include <hb.h>

#include "Units.h"
#include "WordCache.h"

namespace text {
namespace {

// Points below this are drawn at this size: a size of 0 or less still prints.
constexpr double kSmallestPoints = 1;
// Beyond this the rasteriser's fixed-point arithmetic overflows.
constexpr double kLargestPoints = 2000;
// Fallback choices remembered per font; others are looked up each time.
constexpr std::size_t kMaxFallbackChoices = 1 << 16;

std::uint16_t be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                      static_cast<unsigned char>(p[1]));
}
std::int16_t sbe16(const char* p) {
    return static_cast<std::int16_t>(be16(p));
}

// Faces and font sets live as long as the process, so the registries are never destroyed:
// a thread still drawing at exit finds them whole.
std::mutex faceMutex;
auto& faces = *new std::map<std::tuple<std::string, int, bool, bool>, Face*>;

// The smallest positive advance in font units. Read from hmtx, whose glyphs past its last
// metric share that metric's advance: a call a glyph costs millions of instructions in a CJK
// face.
double smallestAdvance(hb_face_t* hbFace, hb_font_t* font, double upem) {
    const unsigned glyphs = hb_face_get_glyph_count(hbFace);
    double smallest = upem;
    hb_blob_t* hhea = hb_face_reference_table(hbFace, HB_TAG('h', 'h', 'e', 'a'));
    hb_blob_t* hmtx = hb_face_reference_table(hbFace, HB_TAG('h', 'm', 't', 'x'));
    unsigned hheaLen = 0, hmtxLen = 0;
    const char* hheaData = hb_blob_get_data(hhea, &hheaLen);
    const char* hmtxData = hb_blob_get_data(hmtx, &hmtxLen);
    const unsigned metrics = hheaLen >= 36 ? be16(hheaData + 34) : 0;
    // Variable fonts' advances come from HVAR; there hb's own answer is the safe one.
    const bool plain = metrics > 0 && hmtxLen >= 4u * metrics && !hb_ot_var_has_data(hbFace);
    if (plain) {
        for (unsigned g = 0; g < std::min(metrics, glyphs); ++g) {
            const double a = be16(hmtxData + 4 * g);
            if (a > 0) smallest = std::min(smallest, a);
        }
    } else {
        std::vector<hb_codepoint_t> ids(glyphs);
        std::vector<hb_position_t> advances(glyphs);
        for (unsigned g = 0; g < glyphs; ++g)
            ids[g] = g;
        if (glyphs)
            hb_font_get_glyph_h_advances(font, glyphs, ids.data(), sizeof(hb_codepoint_t),
                                         advances.data(), sizeof(hb_position_t));
        for (const hb_position_t a : advances)
            if (a > 0) smallest = std::min(smallest, static_cast<double>(a));
    }
    hb_blob_destroy(hhea);
    hb_blob_destroy(hmtx);
    return smallest;
}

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
    auto* face = new Face;
    face->file = reinterpret_cast<const char*>(file);
    face->index = index;
    if (FcChar8* family = nullptr;
        FcPatternGetString(pattern, FC_FAMILY, 0, &family) == FcResultMatch)
        face->family = reinterpret_cast<const char*>(family);
    face->synthetic = embolden || slanted;
    face->emboldened = embolden;
    if (slanted) {
        face->slant = matrix->xy;
        face->matrix[0] = matrix->xx, face->matrix[1] = matrix->xy;
        face->matrix[2] = matrix->yx, face->matrix[3] = matrix->yy;
    }
    face->fileBytes = hb_blob_get_length(blob);
    hb_blob_destroy(blob);
    face->upem = hb_face_get_upem(hbFace);
    face->colorBitmaps = hb_ot_color_has_png(hbFace);
    face->hb = hb_font_create(hbFace);
    hb_font_set_scale(face->hb, static_cast<int>(face->upem), static_cast<int>(face->upem));
    hb_font_make_immutable(face->hb);
    face->shapesByWord = wordsShapeApart(hbFace, face->hb);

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
    if (os2Len >= 4) face->avgCharWidth = quantized(sbe16(os2Data + 2), face->upem);
    hb_blob_destroy(hhea);
    hb_blob_destroy(os2);
    if (face->avgCharWidth <= 0) {
        hb_codepoint_t x = 0;
        if (hb_font_get_nominal_glyph(face->hb, 'x', &x))
            face->avgCharWidth = quantized(hb_font_get_glyph_h_advance(face->hb, x), face->upem);
        if (face->avgCharWidth <= 0) face->avgCharWidth = face->upem / 2;
    }

    face->minAdvance = std::max(smallestAdvance(hbFace, face->hb, face->upem), face->upem / 16);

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

    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &cs) == FcResultMatch && cs)
        face->charset = FcCharSetCopy(cs);
    else
        face->charset = FcCharSetCreate();
    for (unsigned c = 0; c < 128; ++c)
        face->ascii[c] = FcCharSetHasChar(face->charset, c);
    return faces[key] = face;
}

// The choice of fallback face is cached per character.
struct FontSet : Font {
    FcFontSet* sorted = nullptr;
    FcPattern* request = nullptr;
    std::vector<Face*> loaded; // per entry of sorted, nullptr until needed
    std::vector<bool> tried;
    bool sortedYet = false;
    std::shared_mutex mutex;
    std::unordered_map<char32_t, const Face*> fallback;
};

// fontconfig's fallbacks for the set's request, sorted once when first asked for.
void sortFallbacks(FontSet& set) {
    if (set.sortedYet) return;
    set.sortedYet = true;
    FcResult result = FcResultNoMatch;
    set.sorted = FcFontSort(nullptr, set.request, FcTrue, nullptr, &result);
    const int n = set.sorted ? set.sorted->nfont : 0;
    set.loaded.assign(static_cast<std::size_t>(n), nullptr);
    set.tried.assign(static_cast<std::size_t>(n), false);
}

std::mutex fontSetMutex;
auto& fontSets = *new std::map<std::pair<std::string, unsigned>, FontSet*>;

} // namespace

const Font& findFont(const FontKey& font) {
    const unsigned styles = font.styles & (kBold | kItalic);
    const auto key = std::make_pair(font.family, styles);
    std::lock_guard lock(fontSetMutex);
    if (auto it = fontSets.find(key); it != fontSets.end()) return *it->second;
    FcInit();
    auto* set = new FontSet;
    const std::string& family = font.family;
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    FcPatternAddInteger(pattern, FC_SLANT, styles & kItalic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern, FC_WEIGHT, styles & kBold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    set->request = pattern;
    // The best match alone: most texts never ask for a fallback, and the sorted list costs
    // millions of instructions more.
    FcResult result = FcResultNoMatch;
    if (FcPattern* best = FcFontMatch(nullptr, pattern, &result)) {
        set->primary = loadFace(best);
        FcPatternDestroy(best);
    }
    if (!set->primary) sortFallbacks(*set);
    const int n = set->sorted ? set->sorted->nfont : 0;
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
        face->charset = FcCharSetCreate();
        face->ascender = 800, face->descender = 200, face->avgCharWidth = 500;
        face->minAdvance = 1000.0 / 16;
        set->primary = face;
    }
    return *(fontSets[key] = set);
}

namespace {

const Face* sharedFaceFor(FontSet& set, char32_t key) {
    {
        std::shared_lock lock(set.mutex);
        if (auto it = set.fallback.find(key); it != set.fallback.end()) return it->second;
    }
    std::unique_lock lock(set.mutex);
    if (auto it = set.fallback.find(key); it != set.fallback.end()) return it->second;
    const char32_t c = key & ~kEmojiPresentation;
    const bool emoji = key & kEmojiPresentation;
    const Face* chosen = emoji ? nullptr : set.primary; // else the primary face's missing-glyph box
    sortFallbacks(set);
    const int n = set.sorted ? set.sorted->nfont : 0;
    for (int i = 0; i < n; ++i) {
        FcCharSet* cs = nullptr;
        FcBool color = FcFalse;
        if (FcPatternGetCharSet(set.sorted->fonts[i], FC_CHARSET, 0, &cs) != FcResultMatch ||
            !FcCharSetHasChar(cs, c) ||
            (emoji &&
             (FcPatternGetBool(set.sorted->fonts[i], FC_COLOR, 0, &color) != FcResultMatch ||
              !color)))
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
    // A text of every character there is must not grow the map past some megabytes.
    if (set.fallback.size() < kMaxFallbackChoices) set.fallback.emplace(key, chosen);
    return chosen;
}

} // namespace

const Face* fallbackFace(const Font& font, char32_t c) {
    // Only findFont makes fonts, each one a FontSet.
    auto& set = const_cast<FontSet&>(static_cast<const FontSet&>(font));
    // A line of CJK asks for every character: a small cache per thread keeps the threads off
    // the shared lock.
    struct Entry {
        const FontSet* set;
        char32_t c;
        const Face* face;
    };
    thread_local std::vector<Entry> recent(1024, Entry{nullptr, 0, nullptr});
    Entry& e = recent[(c ^ (reinterpret_cast<std::uintptr_t>(&set) >> 4)) & 1023];
    if (e.set == &set && e.c == c) return e.face;
    const Face* face = sharedFaceFor(set, c);
    e = {&set, c, face};
    return face;
}

double pixelsPerEm(int points, double dpi) {
    return std::clamp(static_cast<double>(points), kSmallestPoints, kLargestPoints) * dpi /
           kPointsPerInch;
}

Metrics fontMetrics(const Font& font, double px) {
    const Face& face = *font.primary;
    const double scale = px / face.upem;
    Metrics m;
    m.ascent = std::ceil(face.ascender * scale - 1e-6);
    m.descent = std::ceil(face.descender * scale - 1e-6);
    m.height = std::max(1.0, m.ascent + m.descent);
    m.averageCharWidth = face.avgCharWidth * scale;
    return m;
}

} // namespace text
