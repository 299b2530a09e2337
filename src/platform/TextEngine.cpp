#include "TextEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <cairo-ft.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fribidi.h>
#include <hb-aat.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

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
// Fallback choices remembered per font; others are looked up each time.
constexpr std::size_t kMaxFallbackChoices = 1 << 16;
// Font files up to this size get FreeType faces of their own on each drawing thread; the
// large ones (CJK: tens of megabytes, and as much again in FreeType and cairo's caches for
// each copy) are shared, and their rare text waits on their locks instead.
constexpr unsigned kMaxPerThreadFontBytes = 4u << 20;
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

// An advance as a PDF's width table holds it, in whole thousandths of an em (cut, not rounded,
// as cairo writes them). Right-to-left runs advance by these, so that text extraction sees no
// gaps between their letters and reads a word as one word; left-to-right runs advance by the
// font's own advances, which cairo then writes as plain strings with no adjustment between
// every few letters.
double quantized(double units, double upem) {
    return std::floor(units * 1000 / upem + 1e-9) * upem / 1000;
}

// One font file's face (with its synthetic emboldening or slant), loaded once for the whole
// process and never freed: HarfBuzz reads the mapped file, cairo draws from the FreeType face
// it keeps for the same file, so both see the same glyph ids.
struct Face {
    hb_font_t* hb = nullptr; // immutable, scale = units per em: safe to share between threads
    // Shared by all threads. Small faces without synthetic styles (which only fontconfig's
    // pattern describes) are drawn through per-thread copies instead (cairoFace).
    cairo_font_face_t* cairo = nullptr;
    std::string file;
    int index = 0;
    bool perThread = false;
    FcCharSet* charset = nullptr;
    std::bitset<128> ascii; // the charset's first 128 characters
    double upem = 1000;
    double ascender = 0, descender = 0; // font units, both positive downwards from the top
    double avgCharWidth = 0;
    double minAdvance = 0; // smallest positive advance, at least 1/16 em
    double underlineOffset = 0, underlineSize = 0, strikeOffset = 0, strikeSize = 0;
    // A CFF table this big (a CJK font's) is copied whole each time a PDF embeds the font.
    bool costlyToEmbed = false;
    bool synthetic = false; // emboldened or slanted
    // Made when a PDF first draws the whole face (cairoFace): most draw from subsets, and
    // FreeType's face takes megabytes.
    mutable std::once_flag unmappedOnce;
    mutable cairo_font_face_t* unmapped = nullptr;
    // Colour bitmap fonts (emoji): cairo's FreeType backend cannot scale their strikes, so
    // their pictures are painted over the (invisible) glyphs that carry the text.
    bool colorBitmaps = false;
    // A line of this face shapes as its words shaped one by one (see wordsShapeApart).
    bool shapesByWord = false;
    std::mutex pictureMutex;
    std::unordered_map<unsigned, cairo_surface_t*> pictures;
    std::size_t pictureBytes = 0;
};

struct PngReader {
    const char* data;
    unsigned size, at = 0;
};

cairo_status_t readPng(void* closure, unsigned char* out, unsigned length) {
    auto* r = static_cast<PngReader*>(closure);
    if (r->size - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, r->data + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
}

// The load flags cairo takes from our patterns (hinting off, no embedded bitmaps): a face
// made from a FreeType face of our own draws the same outlines as one made from a pattern.
constexpr FT_Int32 kLoadFlags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP;

// From this size a font's CFF table counts as costly to embed.
constexpr unsigned kCostlyCffBytes = 1u << 20;

unsigned long readAt(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                     unsigned long count) {
    const int fd = static_cast<int>(stream->descriptor.value);
    unsigned long done = 0;
    while (done < count) {
        const ssize_t n =
            ::pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<unsigned long>(n);
    }
    return done;
}

void closeStream(FT_Stream stream) {
    ::close(static_cast<int>(stream->descriptor.value));
    delete stream;
}

// cairo's face for a font that is costly to embed, on a FreeType face that reads the file
// with pread instead of mapping it: the whole-table copy cairo makes for every PDF then costs
// its heap copy alone, not also every page of the table mapped in for good. Caller holds
// faceMutex (FreeType opens no two faces at once on a library). nullptr where it cannot.
cairo_font_face_t* unmappedCairoFace(const char* file, int index) {
    static FT_Library library = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    if (!library) return nullptr;
    const int fd = ::open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* stream = new FT_StreamRec{};
    stream->descriptor.value = fd;
    stream->size = static_cast<unsigned long>(st.st_size);
    stream->read = readAt;
    stream->close = closeStream;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = stream;
    FT_Face ft = nullptr;
    // FreeType closes the stream itself, also when the face does not open.
    if (FT_Open_Face(library, &args, index, &ft) != 0) return nullptr;
    return cairo_ft_font_face_create_for_ft_face(ft, kLoadFlags);
}

// Decoded pictures kept per face; past this the cache starts afresh.
constexpr std::size_t kPictureCacheBytes = 16u << 20;

// The glyph's picture from the font's largest strike, decoded once, with a reference for the
// caller; nullptr where it has none.
cairo_surface_t* pictureOf(Face& face, unsigned glyph) {
    std::lock_guard lock(face.pictureMutex);
    if (auto it = face.pictures.find(glyph); it != face.pictures.end())
        return it->second ? cairo_surface_reference(it->second) : nullptr;
    cairo_surface_t* picture = nullptr;
    hb_blob_t* png = hb_ot_color_glyph_reference_png(face.hb, glyph);
    unsigned size = 0;
    const char* data = hb_blob_get_data(png, &size);
    if (size > 0) {
        PngReader reader{data, size};
        picture = cairo_image_surface_create_from_png_stream(readPng, &reader);
        if (cairo_surface_status(picture) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(picture);
            picture = nullptr;
        }
    }
    hb_blob_destroy(png);
    const std::size_t bytes =
        picture ? static_cast<std::size_t>(cairo_image_surface_get_stride(picture)) *
                      static_cast<std::size_t>(cairo_image_surface_get_height(picture))
                : 0;
    // A text of every emoji there is must not hold all their pictures (some 70 KB each).
    if (face.pictureBytes + bytes > kPictureCacheBytes) {
        for (auto& [g, p] : face.pictures)
            if (p) cairo_surface_destroy(p);
        face.pictures.clear();
        face.pictureBytes = 0;
    }
    face.pictures.emplace(glyph, picture);
    face.pictureBytes += bytes;
    return picture ? cairo_surface_reference(picture) : nullptr;
}

// A font table read with every offset checked: a damaged font only loses the word cache.
struct TableReader {
    const char* data = nullptr;
    unsigned size = 0;
    bool ok = true;
    unsigned u16(unsigned at) {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        return be16(data + at);
    }
    unsigned u32(unsigned at) { return (u16(at) << 16) | u16(at + 2); }
};

// HarfBuzz's lookup flag that skips base glyphs, the space among them.
constexpr unsigned kIgnoreBaseGlyphs = 0x2;

// The glyph's class in the class definition at `at` (0 where it names none).
unsigned glyphClass(TableReader& t, unsigned at, hb_codepoint_t glyph) {
    if (t.u16(at) == 1) {
        const unsigned start = t.u16(at + 2), count = t.u16(at + 4);
        return glyph >= start && glyph - start < count ? t.u16(at + 6 + 2 * (glyph - start)) : 0;
    }
    for (unsigned n = t.u16(at + 2), r = at + 4; n > 0 && t.ok; --n, r += 6)
        if (glyph >= t.u16(r) && glyph <= t.u16(r + 2)) return t.u16(r + 4);
    return 0;
}

// Whether the GSUB or GPOS lookups of the face leave the space glyph out of every context:
// no substitution sees it, no lookup skips over it, and positioning touches it only by
// kerning pairs that move the pair's first glyph alone (no skip past the second), whose
// adjustment the spaces shaped with each word carry.
bool lookupsSpareSpace(hb_face_t* face, hb_tag_t table, hb_codepoint_t space) {
    hb_blob_t* blob = hb_face_reference_table(face, table);
    TableReader t;
    t.data = hb_blob_get_data(blob, &t.size);
    const bool gsub = table == HB_OT_TAG_GSUB;
    bool spared = true;
    const unsigned count = hb_ot_layout_table_get_lookup_count(face, table);
    const unsigned list = count ? t.u16(8) : 0;
    hb_set_t* glyphs = hb_set_create();
    for (unsigned i = 0; i < count && spared && t.ok; ++i) {
        const unsigned lookup = list + t.u16(list + 2 + 2 * i);
        const unsigned type = t.u16(lookup), flags = t.u16(lookup + 2),
                       subtables = t.u16(lookup + 4);
        if (flags & kIgnoreBaseGlyphs) spared = false;
        hb_set_clear(glyphs);
        hb_ot_layout_lookup_collect_glyphs(face, table, i, glyphs, glyphs, glyphs, glyphs);
        const bool hasSpace = hb_set_has(glyphs, space);
        if (gsub && hasSpace) spared = false;
        for (unsigned s = 0; s < subtables && spared; ++s) {
            unsigned sub = lookup + t.u16(lookup + 6 + 2 * s), kind = type;
            if (kind == (gsub ? 7u : 9u)) { // extension: the real type and subtable
                kind = t.u16(sub + 2);
                sub += t.u32(sub + 4);
            }
            // Contexts by class match a glyph of class 0 without naming it: the space must
            // have a class of its own in each of them.
            const unsigned context = gsub ? 5 : 7, chained = gsub ? 6 : 8;
            if ((kind == context || kind == chained) && t.u16(sub) == 2) {
                // One class definition for a context, three (before, input, after) chained.
                const unsigned last = kind == context ? 4 : 8;
                for (unsigned offset = 4; offset <= last; offset += 2)
                    if (t.u16(sub + offset) && glyphClass(t, sub + t.u16(sub + offset), space) == 0)
                        spared = false;
            }
            if (gsub) continue;
            // A pair of class 2 matches a space as class 0 without naming it, and a
            // second value then skips it.
            const bool skipsSecond = kind == 2 && t.u16(sub + 6) != 0;
            if (hasSpace ? (kind != 1 && kind != 2) || skipsSecond : skipsSecond && t.u16(sub) == 2)
                spared = false;
        }
    }
    hb_set_destroy(glyphs);
    hb_blob_destroy(blob);
    return spared && t.ok;
}

// Whether any line of the face shapes exactly as its words, each shaped with the spaces next
// to it, joined: decided once per face from its layout tables.
bool wordsShapeApart(hb_face_t* face, hb_font_t* font) {
    hb_codepoint_t space = 0;
    if (!hb_font_get_nominal_glyph(font, ' ', &space)) return false;
    if (hb_aat_layout_has_substitution(face) || hb_aat_layout_has_positioning(face) ||
        hb_aat_layout_has_tracking(face))
        return false;
    if (!lookupsSpareSpace(face, HB_OT_TAG_GSUB, space) ||
        !lookupsSpareSpace(face, HB_OT_TAG_GPOS, space))
        return false;
    // A legacy kern table: plain horizontal pairs adjust the two glyphs of a pair alone,
    // which the spaces shaped with each word carry; a state machine or cross-stream
    // kerning reaches further.
    hb_blob_t* kern = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
    TableReader t;
    t.data = hb_blob_get_data(kern, &t.size);
    bool pairs = true;
    if (t.size > 0) {
        if (t.u16(0) != 0) pairs = false; // Apple's layout
        for (unsigned n = t.u16(2), at = 4; pairs && n > 0 && t.ok; --n) {
            const unsigned coverage = t.u16(at + 4), format = coverage >> 8;
            if ((format != 0 && format != 2) || (coverage & 0x6) != 0) pairs = false;
            at += t.u16(at + 2);
        }
    }
    hb_blob_destroy(kern);
    return pairs && t.ok;
}

// Faces and font sets live as long as the process, so the registries are never destroyed:
// a thread still drawing at exit finds them whole.
std::mutex faceMutex;
auto& faces = *new std::map<std::tuple<std::string, int, bool, bool>, Face*>;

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
    face->synthetic = embolden || slanted;
    face->perThread = !face->synthetic && hb_blob_get_length(blob) <= kMaxPerThreadFontBytes;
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
    hb_blob_t* cff = hb_face_reference_table(hbFace, HB_TAG('C', 'F', 'F', ' '));
    face->costlyToEmbed = hb_blob_get_length(cff) >= kCostlyCffBytes;
    hb_blob_destroy(cff);
    hb_face_destroy(hbFace);

    // A pattern with the file alone (and the synthetic styles), so no hinting setting of the
    // desktop reaches a printer-resolution page.
    FcPattern* clean = FcPatternCreate();
    FcPatternAddString(clean, FC_FILE, file);
    FcPatternAddInteger(clean, FC_INDEX, index);
    FcPatternAddBool(clean, FC_HINTING, FcFalse);
    if (embolden) FcPatternAddBool(clean, FC_EMBOLDEN, FcTrue);
    if (slanted) FcPatternAddMatrix(clean, FC_MATRIX, matrix);
    // Synthetic styles stay with the pattern, which cairo renders as it always did.
    face->cairo = cairo_ft_font_face_create_for_pattern(clean);
    FcPatternDestroy(clean);

    FcCharSet* cs = nullptr;
    if (FcPatternGetCharSet(pattern, FC_CHARSET, 0, &cs) == FcResultMatch && cs)
        face->charset = FcCharSetCopy(cs);
    else
        face->charset = FcCharSetCreate();
    for (unsigned c = 0; c < 128; ++c)
        face->ascii[c] = FcCharSetHasChar(face->charset, c);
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
auto& fontSets = *new std::map<std::pair<std::string, unsigned>, FontSet*>;

FontSet* findFontSet(const TFont& font) {
    const unsigned styles = font.Style() & (fsBold | fsItalic);
    const auto key = std::make_pair(font.Name(), styles);
    std::lock_guard lock(fontSetMutex);
    if (auto it = fontSets.find(key); it != fontSets.end()) return it->second;
    FcInit();
    auto* set = new FontSet;
    const std::string family = ToUtf8(font.Name());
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

Face* sharedFaceFor(FontSet& set, char32_t c);

// Every call asks for its font: the last one of each thread is kept without the lock.
FontSet* fontSetFor(const TFont& font) {
    thread_local std::string lastName;
    thread_local unsigned lastStyles = ~0u;
    thread_local FontSet* last = nullptr;
    const unsigned styles = font.Style() & (fsBold | fsItalic);
    if (!last || styles != lastStyles || font.Name() != lastName) {
        last = findFontSet(font);
        lastName = font.Name();
        lastStyles = styles;
    }
    return last;
}

Face* faceFor(FontSet& set, char32_t c) {
    if (c < 128 ? set.primary->ascii[c] : FcCharSetHasChar(set.primary->charset, c) != 0)
        return set.primary;
    // A line of CJK asks for every character: a small cache per thread keeps the threads off
    // the shared lock.
    struct Entry {
        const FontSet* set;
        char32_t c;
        Face* face;
    };
    thread_local std::vector<Entry> recent(1024, Entry{nullptr, 0, nullptr});
    Entry& e = recent[(c ^ (reinterpret_cast<std::uintptr_t>(&set) >> 4)) & 1023];
    if (e.set == &set && e.c == c) return e.face;
    Face* face = sharedFaceFor(set, c);
    e = {&set, c, face};
    return face;
}

// Keys of the fallback map for a character asked for in emoji presentation (with U+FE0F).
constexpr char32_t kEmojiPresentation = 0x40000000;

Face* sharedFaceFor(FontSet& set, char32_t key) {
    {
        std::shared_lock lock(set.mutex);
        if (auto it = set.fallback.find(key); it != set.fallback.end()) return it->second;
    }
    std::unique_lock lock(set.mutex);
    if (auto it = set.fallback.find(key); it != set.fallback.end()) return it->second;
    const char32_t c = key & ~kEmojiPresentation;
    const bool emoji = key & kEmojiPresentation;
    Face* chosen = emoji ? nullptr : set.primary; // else the primary face's missing-glyph box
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

// cairo guards each font's glyph caches and its FreeType face with locks of their own, so
// threads drawing with one face wait on each other at every glyph. Each drawing thread
// therefore borrows a set of FreeType faces of its own; a set goes back to the pool when its
// thread ends, so there are never more sets than threads that drew at the same time.
struct ThreadFaces {
    FT_Library library = nullptr;
    std::unordered_map<const Face*, cairo_font_face_t*> faces;
};

std::mutex threadFacesMutex;
auto& spareThreadFaces = *new std::vector<ThreadFaces*>;

struct ThreadFacesLease {
    ThreadFaces* faces = nullptr;
    ~ThreadFacesLease() {
        if (!faces) return;
        std::lock_guard lock(threadFacesMutex);
        spareThreadFaces.push_back(faces);
    }
    ThreadFaces& get() {
        if (!faces) {
            std::lock_guard lock(threadFacesMutex);
            if (!spareThreadFaces.empty()) {
                faces = spareThreadFaces.back();
                spareThreadFaces.pop_back();
            }
        }
        if (!faces) {
            faces = new ThreadFaces;
            if (FT_Init_FreeType(&faces->library) != 0) faces->library = nullptr;
        }
        return *faces;
    }
};

cairo_user_data_key_t ftFaceKey;

// The face as this thread draws it.
cairo_font_face_t* cairoFace(const Face& face) {
    if (face.costlyToEmbed && !face.synthetic) {
        std::call_once(face.unmappedOnce, [&] {
            std::lock_guard lock(faceMutex);
            face.unmapped = unmappedCairoFace(face.file.c_str(), face.index);
        });
        if (face.unmapped) return face.unmapped;
    }
    if (!face.perThread) return face.cairo;
    thread_local ThreadFacesLease lease;
    ThreadFaces& mine = lease.get();
    if (auto it = mine.faces.find(&face); it != mine.faces.end()) return it->second;
    cairo_font_face_t* result = face.cairo;
    FT_Face ft = nullptr;
    if (mine.library && FT_New_Face(mine.library, face.file.c_str(), face.index, &ft) == 0) {
        cairo_font_face_t* own = cairo_ft_font_face_create_for_ft_face(ft, kLoadFlags);
        // cairo may keep the face in its caches after we let go: it closes the FreeType face.
        if (cairo_font_face_status(own) == CAIRO_STATUS_SUCCESS &&
            cairo_font_face_set_user_data(own, &ftFaceKey, ft, [](void* p) {
                FT_Done_Face(static_cast<FT_Face>(p));
            }) == CAIRO_STATUS_SUCCESS) {
            result = own;
        } else {
            cairo_font_face_destroy(own);
            FT_Done_Face(ft);
        }
    }
    mine.faces.emplace(&face, result);
    return result;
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

void noteCostly(cairo_t* cr, const Face* face);

// A subset of a face costly to embed, made with HarfBuzz, glyph ids kept: a PDF that draws
// from it copies and looks over a few hundred kilobytes where the whole font's table is
// megabytes. Shaping still uses the whole face, so the subset draws a glyph only where it
// holds it.
struct Subset {
    std::vector<char32_t> chars; // sorted: the characters it was made for
    std::vector<bool> glyphs;    // the glyph ids it holds
    hb_blob_t* bytes = nullptr;
    std::mutex mutex;
    // cairo faces on it that no surface draws with now. A surface takes one of its own, so
    // parts drawn side by side never wait on each other's font lock; they are kept, as a
    // face cairo lets go of lingers in its caches with its copy of the font.
    std::vector<cairo_font_face_t*> spare;
    ~Subset() {
        for (cairo_font_face_t* f : spare)
            cairo_font_face_destroy(f);
        hb_blob_destroy(bytes);
    }
    bool holds(const std::vector<cairo_glyph_t>& gs) const {
        return std::all_of(gs.begin(), gs.end(), [&](const cairo_glyph_t& g) {
            return g.index < glyphs.size() && glyphs[g.index];
        });
    }
};

// The subsets of a face, the last used first; one is made only when none covers a part.
struct FaceSubsets {
    std::mutex mutex;
    std::vector<std::shared_ptr<Subset>> recent;
    bool failed = false; // HarfBuzz cannot subset the face: it is drawn whole
};
// Subsets made of a face, for good: cairo keeps a font it has drawn with in its caches long
// after we let go of it, with its copy of the subset, so a dropped subset would free nothing.
// A part that none of them covers once this many exist draws the face whole.
constexpr std::size_t kMaxSubsetsPerFace = 6;
// A part that needs more characters of a face than this draws it whole: its subset would be
// megabytes, held for good, for little gain, and cairo's glyph caches on each part's own face
// would take as much again.
constexpr std::size_t kMaxPartChars = 2048;
// A new subset takes in the last one's characters too while both together stay below this,
// so the subsets grow towards a text's repertoire and later parts share the last one.
constexpr std::size_t kMaxSubsetChars = 4096;

std::mutex subsetsMutex;
auto& subsetsOf = *new std::map<const Face*, FaceSubsets>;
std::atomic<std::size_t> subsetsMade{0};

// Tables of no use to cairo, which only draws the outlines: leaving them out makes the subset
// smaller and quicker to make. Glyphs that substitutions reach are kept all the same.
constexpr hb_tag_t kDroppedTables[] = {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'),
                                       HB_TAG('G', 'D', 'E', 'F'), HB_TAG('B', 'A', 'S', 'E'),
                                       HB_TAG('J', 'S', 'T', 'F'), HB_TAG('v', 'h', 'e', 'a'),
                                       HB_TAG('v', 'm', 't', 'x'), HB_TAG('V', 'O', 'R', 'G')};

// The subset of the face for the characters and for every glyph its substitutions can put in
// their place; nullptr where HarfBuzz cannot make it.
std::shared_ptr<Subset> makeSubset(const Face& face, std::vector<char32_t> chars) {
    hb_face_t* source = hb_font_get_face(face.hb);
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return nullptr;
    hb_set_t* wanted = hb_set_create();
    hb_set_add(wanted, 0);
    for (char32_t c : chars) {
        hb_codepoint_t g = 0;
        if (hb_font_get_nominal_glyph(face.hb, c, &g)) hb_set_add(wanted, g);
    }
    hb_set_t* lookups = hb_set_create();
    hb_ot_layout_collect_lookups(source, HB_OT_TAG_GSUB, nullptr, nullptr, nullptr, lookups);
    hb_ot_layout_lookups_substitute_closure(source, lookups, wanted);
    hb_set_destroy(lookups);
    hb_set_union(hb_subset_input_glyph_set(input), wanted);
    hb_set_t* unicodes = hb_subset_input_unicode_set(input);
    for (char32_t c : chars)
        hb_set_add(unicodes, c);
    for (hb_tag_t t : kDroppedTables)
        hb_set_add(hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG), t);
    // Outlines, hints and the missing-glyph box as the whole font has them.
    hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NOTDEF_OUTLINE);
    std::shared_ptr<Subset> subset;
    if (hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(source, input)) {
        if (hb_face_t* made = hb_subset_plan_execute_or_fail(plan)) {
            subset = std::make_shared<Subset>();
            subset->bytes = hb_face_reference_blob(made);
            hb_face_destroy(made);
            // What the plan kept, not what was asked for: a glyph it left out is drawn whole.
            const hb_map_t* kept = hb_subset_plan_old_to_new_glyph_mapping(plan);
            subset->glyphs.assign(hb_face_get_glyph_count(source), false);
            hb_codepoint_t g = HB_SET_VALUE_INVALID;
            while (hb_set_next(wanted, &g))
                if (g < subset->glyphs.size() && hb_map_has(kept, g)) subset->glyphs[g] = true;
            subset->chars = std::move(chars);
            if (hb_blob_get_length(subset->bytes) == 0) subset.reset();
        }
        hb_subset_plan_destroy(plan);
    }
    hb_set_destroy(wanted);
    hb_subset_input_destroy(input);
    return subset;
}

// A subset of the face that holds the characters (sorted): one already made, else a new one.
std::shared_ptr<Subset> subsetFor(const Face& face, const std::vector<char32_t>& chars) {
    FaceSubsets* cache;
    {
        std::lock_guard lock(subsetsMutex);
        cache = &subsetsOf[&face];
    }
    if (chars.size() > kMaxPartChars) return nullptr;
    // Parts that start together mostly want the same characters: they wait for one subset.
    std::lock_guard lock(cache->mutex);
    if (cache->failed) return nullptr;
    auto& recent = cache->recent;
    for (auto it = recent.begin(); it != recent.end(); ++it)
        if (std::includes((*it)->chars.begin(), (*it)->chars.end(), chars.begin(), chars.end())) {
            std::rotate(recent.begin(), it, it + 1);
            return recent.front();
        }
    if (recent.size() >= kMaxSubsetsPerFace) return nullptr;
    std::vector<char32_t> all = chars;
    if (!recent.empty() && recent.front()->chars.size() + chars.size() <= kMaxSubsetChars) {
        all.clear();
        std::set_union(chars.begin(), chars.end(), recent.front()->chars.begin(),
                       recent.front()->chars.end(), std::back_inserter(all));
    }
    std::shared_ptr<Subset> made = makeSubset(face, std::move(all));
    // HarfBuzz's working memory scales with the whole font (megabytes for a CJK one), and the
    // arena would keep it for good: give it back now.
    ::malloc_trim(0);
    if (!made) {
        cache->failed = true;
        return nullptr;
    }
    ++subsetsMade;
    recent.insert(recent.begin(), made);
    return made;
}

cairo_user_data_key_t subsetFaceKey;

// A cairo face of the subset's own, on a FreeType library of its own: cairo may let go of it
// on any thread. nullptr where FreeType cannot open it.
cairo_font_face_t* subsetCairoFace(Subset& subset) {
    {
        std::lock_guard lock(subset.mutex);
        if (!subset.spare.empty()) {
            cairo_font_face_t* f = subset.spare.back();
            subset.spare.pop_back();
            return f;
        }
    }
    struct Owned {
        FT_Library library = nullptr;
        FT_Face face = nullptr;
        hb_blob_t* bytes = nullptr;
        ~Owned() {
            if (face) FT_Done_Face(face);
            if (library) FT_Done_FreeType(library);
            hb_blob_destroy(bytes);
        }
    };
    auto owned = std::make_unique<Owned>();
    owned->bytes = hb_blob_reference(subset.bytes);
    unsigned size = 0;
    const char* data = hb_blob_get_data(owned->bytes, &size);
    if (FT_Init_FreeType(&owned->library) != 0) {
        owned->library = nullptr;
        return nullptr;
    }
    if (FT_New_Memory_Face(owned->library, reinterpret_cast<const FT_Byte*>(data),
                           static_cast<FT_Long>(size), 0, &owned->face) != 0) {
        owned->face = nullptr;
        return nullptr;
    }
    cairo_font_face_t* f = cairo_ft_font_face_create_for_ft_face(owned->face, kLoadFlags);
    if (cairo_font_face_status(f) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(f, &subsetFaceKey, owned.get(), [](void* p) {
            delete static_cast<Owned*>(p);
        }) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(f);
        return nullptr;
    }
    owned.release();
    return f;
}

// The subsets a surface draws from, handed back when it is destroyed.
struct SurfaceSubsets {
    struct Use {
        const Face* face;
        std::shared_ptr<Subset> subset;
        cairo_font_face_t* cairo;
    };
    std::vector<Use> uses;
    ~SurfaceSubsets() {
        for (Use& u : uses) {
            std::lock_guard lock(u.subset->mutex);
            u.subset->spare.push_back(u.cairo);
        }
    }
};
cairo_user_data_key_t subsetsKey;

// The cairo face to draw these glyphs of the face with on cr's surface: the surface's subset
// of it where that holds them all, else the whole face.
cairo_font_face_t* drawingFace(cairo_t* cr, const Face& face,
                               const std::vector<cairo_glyph_t>& glyphs) {
    if (!face.costlyToEmbed) return cairoFace(face);
    if (const auto* s = static_cast<const SurfaceSubsets*>(
            cairo_surface_get_user_data(cairo_get_target(cr), &subsetsKey)))
        for (const SurfaceSubsets::Use& u : s->uses)
            if (u.face == &face && u.subset->holds(glyphs)) return u.cairo;
    noteCostly(cr, &face);
    return cairoFace(face);
}

// One shaped run: a face, a direction, its glyphs and the clusters tying them to its text.
struct Run {
    Face* face = nullptr;
    double x = 0; // from the text's left end, device pixels
    std::string text;
    std::vector<cairo_glyph_t> glyphs; // positions relative to (x, baseline)
    std::vector<cairo_text_cluster_t> clusters;
    bool backward = false;
    double width = 0;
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
    std::size_t source;   // byte offset in the line
};

hb_script_t scriptOf(char32_t c) {
    // ASCII, most of every line: its letters are Latin, the rest is common to all scripts.
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON;
    return hb_unicode_script(hb_unicode_funcs_get_default(), c);
}

bool isCommonScript(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// Scripts whose words shape alone: HarfBuzz's default shaper, no joining and no reordering.
bool shapesByWord(hb_script_t s) {
    switch (s) {
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
        return true;
    default:
        return false;
    }
}

// Characters that never join a space's cluster nor turn into a space glyph: no marks, format
// characters or other default ignorables, nothing that extends a grapheme, nothing unassigned.
bool standsAlone(char32_t c) {
    if (c < 0x300) return c != 0xAD;
    if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || (c >= 0xFF9E && c <= 0xFF9F) ||
        (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0000 && c <= 0xE0FFF))
        return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED:
    case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

// A glyph as HarfBuzz places it, its cluster counted from its word's first byte.
struct WordGlyph {
    hb_codepoint_t glyph;
    std::uint32_t cluster;
    hb_position_t xAdvance, xOffset, yOffset;
};

// A word's glyphs in the store, and what the space before and the space after it gain from
// kerning with it (over a space shaped alone).
struct ShapedWord {
    std::uint32_t first = 0, count = 0;
    WordGlyph lead{}, trail{};
};

// Shaped words per thread (no lock), by face, script, the spaces around and the bytes; full,
// it starts afresh.
struct WordCache {
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    // The words of one face, script and sides, keyed by their bytes alone: a line's words
    // are looked up without building a key.
    struct Table {
        const Face* face;
        hb_script_t script;
        unsigned sides;
        std::unordered_map<std::string, ShapedWord, Hash, std::equal_to<>> words;
    };
    std::vector<Table> tables;
    Table* last = nullptr;
    std::size_t words = 0;
    std::vector<WordGlyph> glyphs;
    std::size_t bytes = 0;
    std::vector<WordGlyph> scratch; // a word too long to keep
    std::size_t hits = 0;
    unsigned seen = 0, known = 0, unlearnt = 0;
    // Counts the times the cache started afresh: a word's place in `glyphs` holds until then.
    unsigned generation = 0;
    bool on = true;
};
constexpr std::size_t kMaxCachedWordBytes = 64;
constexpr std::size_t kMaxCachedWords = 4096;
constexpr std::size_t kMaxWordCacheBytes = 1u << 20;
constexpr unsigned kWordsLearnedPerItem = 2;
constexpr std::size_t kEagerlyLearnedWords = 512;

WordCache& wordCache() {
    thread_local WordCache cache;
    return cache;
}

// Shapes the piece (a word, or a run of spaces) with a space before and after it where asked,
// appending its own glyphs to `store`. False where the spaces did not come out as glyphs of
// their own, which a face that shapes by word never does.
bool shapePiece(Face& face, hb_script_t script, std::string_view piece, bool before, bool after,
                hb_buffer_t* buf, std::vector<WordGlyph>& store, ShapedWord& out) {
    thread_local std::string context;
    context.clear();
    if (before) context.push_back(' ');
    context.insert(context.end(), piece.begin(), piece.end());
    if (after) context.push_back(' ');
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, context.data(), static_cast<int>(context.size()), 0,
                       static_cast<int>(context.size()));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, script);
    hb_buffer_guess_segment_properties(buf);
    hb_shape(face.hb, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const unsigned from = before ? 1 : 0;
    const std::uint32_t last = static_cast<std::uint32_t>(context.size()) - 1;
    if (count < from + (after ? 1 : 0)) return false;
    const unsigned to = count - (after ? 1 : 0);
    if (before && (info[0].cluster != 0 || (count > 1 && info[1].cluster == 0))) return false;
    if (after &&
        (info[count - 1].cluster != last || (count > 1 && info[count - 2].cluster == last)))
        return false;
    out.first = static_cast<std::uint32_t>(store.size());
    out.count = to - from;
    for (unsigned g = from; g < to; ++g)
        store.push_back({info[g].codepoint, info[g].cluster - from, pos[g].x_advance,
                         pos[g].x_offset, pos[g].y_offset});
    out.lead =
        before ? WordGlyph{info[0].codepoint, 0, pos[0].x_advance, pos[0].x_offset, pos[0].y_offset}
               : WordGlyph{};
    out.trail = after ? WordGlyph{info[count - 1].codepoint, 0, pos[count - 1].x_advance,
                                  pos[count - 1].x_offset, pos[count - 1].y_offset}
                      : WordGlyph{};
    return true;
}

WordCache::Table& wordTable(WordCache& cache, const Face& face, hb_script_t script, bool before,
                            bool after) {
    const unsigned sides = (before ? 1 : 0) | (after ? 2 : 0);
    auto fits = [&](const WordCache::Table& t) {
        return t.face == &face && t.script == script && t.sides == sides;
    };
    if (cache.last && fits(*cache.last)) return *cache.last;
    for (WordCache::Table& t : cache.tables)
        if (fits(t)) return *(cache.last = &t);
    cache.tables.push_back({&face, script, sides, {}});
    // Pointers into the vector move when it grows.
    return *(cache.last = &cache.tables.back());
}

// The piece's glyphs from the cache, shaped on a miss where `shape` is set; nullptr where it
// is not cached and not shaped, or cannot be shaped apart. They stay valid until the next call.
const WordGlyph* cachedPiece(Face& face, hb_script_t script, std::string_view piece, bool before,
                             bool after, hb_buffer_t* buf, ShapedWord& out, bool shape = true) {
    WordCache& cache = wordCache();
    if (WordCache::Table& table = wordTable(cache, face, script, before, after);
        !table.words.empty())
        if (auto it = table.words.find(piece); it != table.words.end()) {
            if (shape) ++cache.hits;
            out = it->second;
            return cache.glyphs.data() + out.first;
        }
    if (!shape) return nullptr;
    // The spaces around the word count their gain over a space shaped alone.
    WordGlyph alone{};
    if (before || after) {
        ShapedWord lone;
        const WordGlyph* space = cachedPiece(face, script, " ", false, false, buf, lone);
        if (!space || lone.count != 1) return nullptr;
        alone = *space;
    }
    const bool keep = piece.size() <= kMaxCachedWordBytes;
    std::vector<WordGlyph>& store = keep ? cache.glyphs : cache.scratch;
    if (!keep) store.clear();
    const std::size_t size = store.size();
    if (!shapePiece(face, script, piece, before, after, buf, store, out)) {
        store.resize(size);
        return nullptr;
    }
    for (WordGlyph* side : {&out.lead, &out.trail}) {
        side->xAdvance -= alone.xAdvance;
        side->xOffset -= alone.xOffset;
        side->yOffset -= alone.yOffset;
    }
    if (!before) out.lead = {};
    if (!after) out.trail = {};
    if (keep) {
        const std::size_t cost =
            piece.size() + 16 + sizeof(ShapedWord) + 64 + out.count * sizeof(WordGlyph);
        if (cache.words >= kMaxCachedWords || cache.bytes + cost > kMaxWordCacheBytes) {
            // Full: start afresh with this word alone.
            store.erase(store.begin(), store.begin() + out.first);
            store.resize(out.count);
            for (WordCache::Table& t : cache.tables)
                t.words.clear();
            cache.words = 0;
            cache.bytes = 0;
            ++cache.generation;
            out.first = 0;
        }
        cache.bytes += cost;
        ++cache.words;
        wordTable(cache, face, script, before, after).words.emplace(std::string(piece), out);
    }
    return store.data() + out.first;
}

void addPosition(hb_glyph_position_t& to, const WordGlyph& delta) {
    to.x_advance += delta.xAdvance;
    to.x_offset += delta.xOffset;
    to.y_offset += delta.yOffset;
}

// The item's glyphs and positions as HarfBuzz gives them for the whole item (clusters from
// the text's start), put together from its words and runs of spaces shaped apart: `count` of
// them at the start of the vectors, which only grow. False where the item is to be shaped whole.
bool shapeByWords(Face& face, hb_script_t script, const std::string& text, std::uint32_t begin,
                  std::uint32_t end, hb_buffer_t* buf, std::vector<hb_glyph_info_t>& infos,
                  std::vector<hb_glyph_position_t>& positions, unsigned& count) {
    // Words seen lately, and how many were known. Once the cache has some words, where few
    // were known only every eighth item is looked up at all, so that a text of ever new words
    // costs little more than without the cache.
    WordCache& cache = wordCache();
    if (cache.words >= kEagerlyLearnedWords && cache.known * 8 < cache.seen &&
        ++cache.unlearnt % 8 != 0)
        return false;
    // Where more than a quarter of the words are new, shaping each costs more than shaping the
    // item whole: it is shaped whole, and a few of its new words are kept for next time.
    unsigned words = 0, misses = 0;
    // The item's words and runs of spaces, each looked up once.
    struct Piece {
        std::uint32_t at, stop;
        bool spaces, before, after, found;
        ShapedWord w;
    };
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    const unsigned generation = cache.generation;
    for (std::uint32_t at = begin; at < end;) {
        const bool spaces = text[at] == ' ';
        std::uint32_t stop = at;
        while (stop < end && (text[stop] == ' ') == spaces)
            ++stop;
        Piece p{at, stop, spaces, !spaces && at > begin, !spaces && stop < end, false, {}};
        p.found = cachedPiece(face, script, std::string_view(text).substr(at, stop - at), p.before,
                              p.after, buf, p.w, false) != nullptr;
        if (!spaces) {
            ++words;
            if (!p.found) ++misses;
        }
        pieces.push_back(p);
        at = stop;
    }
    cache.seen += words;
    cache.known += words - misses;
    if (cache.seen > 4096) cache.seen /= 2, cache.known /= 2;
    if (misses * 4 > words) {
        unsigned learnt = 0;
        for (const Piece& p : pieces) {
            if (p.spaces || p.found) continue;
            if (learnt++ == kWordsLearnedPerItem) break;
            ShapedWord w;
            cachedPiece(face, script, std::string_view(text).substr(p.at, p.stop - p.at), p.before,
                        p.after, buf, w);
        }
        return false;
    }
    count = 0;
    WordGlyph trail{};
    for (Piece& p : pieces) {
        const WordGlyph* g = nullptr;
        if (p.found && cache.generation == generation) {
            g = cache.glyphs.data() + p.w.first;
            ++cache.hits;
        } else {
            g = cachedPiece(face, script, std::string_view(text).substr(p.at, p.stop - p.at),
                            p.before, p.after, buf, p.w);
        }
        const ShapedWord& w = p.w;
        if (!g || (p.spaces && w.count != p.stop - p.at)) return false;
        const unsigned first = count;
        count += w.count;
        if (infos.size() < count) {
            infos.resize(count * 2);
            positions.resize(count * 2);
        }
        // Filled in place: a struct built on the stack and copied stalls on every glyph.
        for (std::uint32_t k = 0; k < w.count; ++k) {
            infos[first + k].codepoint = g[k].glyph;
            infos[first + k].cluster = g[k].cluster + p.at;
            positions[first + k].x_advance = g[k].xAdvance;
            positions[first + k].x_offset = g[k].xOffset;
            positions[first + k].y_offset = g[k].yOffset;
        }
        // Kerning between a word and the spaces next to it.
        if (p.spaces && p.at > begin) addPosition(positions[first], trail);
        if (p.before) addPosition(positions[first - 1], w.lead);
        trail = w.trail;
    }
    return true;
}

// Shapes one segment (text between tabs) at pen position `pen`, appending its runs in visual
// order; returns its advance in device pixels.
double shapeSegment(const std::string& text, const std::vector<Char>& chars, double px, double pen,
                    std::vector<Run>& out, hb_buffer_t* buf) {
    const std::size_t n = chars.size();
    if (n == 0) return 0;
    // Scratch of the thread's earlier segments: most lines are one segment of a few items.
    thread_local std::vector<FriBidiLevel> levels;
    thread_local std::vector<hb_script_t> scripts;
    struct Item {
        std::size_t begin, end;
        FriBidiLevel level;
    };
    thread_local std::vector<Item> items;
    thread_local std::vector<std::size_t> order;
    // ASCII in one face, most segments: one left-to-right item, Latin (its common characters
    // take the script of the letters, or Latin where there are none).
    bool plain = true;
    for (const Char& ch : chars)
        if (ch.c >= 0x80 || ch.face != chars[0].face) {
            plain = false;
            break;
        }
    if (plain) {
        items.assign(1, Item{0, n, 0});
        order.assign(1, 0);
        scripts.assign(1, HB_SCRIPT_LATIN);
    } else {
        // Bidi levels with a left-to-right base, only where a character can need them.
        levels.assign(n, 0);
        bool anyRtl = false;
        for (const Char& ch : chars)
            // No ASCII character is right-to-left or a directional control.
            if (ch.c >= 0x80 &&
                fribidi_get_bidi_type(ch.c) &
                    (FRIBIDI_MASK_RTL | FRIBIDI_MASK_EXPLICIT | FRIBIDI_MASK_ISOLATE)) {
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
        scripts.resize(n);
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

        items.clear();
        for (std::size_t i = 0; i < n;) {
            std::size_t j = i + 1;
            while (j < n && levels[j] == levels[i] && chars[j].face == chars[i].face &&
                   scripts[j] == scripts[i])
                ++j;
            items.push_back({i, j, levels[i]});
            i = j;
        }
        // Visual order of the items: reverse every stretch at each level from the highest down.
        order.resize(items.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        if (anyRtl) {
            int maxLevel = 0, minOdd = 255;
            for (const Item& it : items) {
                maxLevel = std::max(maxLevel, static_cast<int>(it.level));
                if (it.level % 2) minOdd = std::min(minOdd, static_cast<int>(it.level));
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
        bool byWords =
            face->shapesByWord && !rtl && shapesByWord(scripts[it.begin]) && wordCache().on;
        for (std::size_t c = it.begin; byWords && !plain && c < it.end; ++c)
            byWords = standsAlone(chars[c].c);
        thread_local std::vector<hb_glyph_info_t> wordInfos;
        thread_local std::vector<hb_glyph_position_t> wordPositions;
        unsigned count = 0;
        const hb_glyph_info_t* info = nullptr;
        const hb_glyph_position_t* pos = nullptr;
        if (byWords && shapeByWords(*face, scripts[it.begin], text, byteBegin, byteEnd, buf,
                                    wordInfos, wordPositions, count)) {
            info = wordInfos.data();
            pos = wordPositions.data();
        } else {
            hb_buffer_clear_contents(buf);
            hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), byteBegin,
                               static_cast<int>(byteEnd - byteBegin));
            hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
            hb_buffer_set_script(buf, scripts[it.begin]);
            hb_buffer_guess_segment_properties(buf);
            hb_shape(face->hb, buf, nullptr, 0);
            info = hb_buffer_get_glyph_infos(buf, &count);
            pos = hb_buffer_get_glyph_positions(buf, &count);
        }

        Run run;
        run.face = face;
        run.x = x;
        run.backward = rtl;
        run.text.assign(text, byteBegin, byteEnd - byteBegin);
        run.glyphs.reserve(count);
        run.clusters.reserve(count);
        double gx = 0;
        for (unsigned g = 0; g < count; ++g) {
            run.glyphs.push_back(
                {info[g].codepoint, gx + pos[g].x_offset * scale, -pos[g].y_offset * scale});
            gx += (rtl ? quantized(pos[g].x_advance, face->upem) : pos[g].x_advance) * scale;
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
        run.width = gx;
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

// Every 8 spaces of the printing font, so that a tab and eight spaces reach the same place.
double tabStopOf(const Face& primary, double px) {
    hb_codepoint_t space = 0;
    const double units = hb_font_get_nominal_glyph(primary.hb, ' ', &space)
                             ? hb_font_get_glyph_h_advance(primary.hb, space)
                             : primary.avgCharWidth;
    return std::max(1.0, kTabChars * units * px / primary.upem);
}

// Lays the text out as far as it can reach `room` device pixels from its left end.
Layout layLine(const TFont& font, double dpi, const std::string& bytes, double room) {
    thread_local Shaper shaper;
    Layout result;
    if (bytes.empty() || room <= 0) {
        result.complete = bytes.empty();
        return result;
    }
    FontSet& set = *fontSetFor(font);
    const double px = pixelSize(font, dpi);
    const bool utf8 = IsValidUtf8(bytes);
    const double tabStop = tabStopOf(*set.primary, px);

    double pen = 0;
    std::size_t i = 0;
    thread_local std::string text;
    thread_local std::vector<Char> chars;
    while (i < bytes.size() && pen < room) {
        // One segment: up to the next tab, or as far as the room left can show.
        text.clear();
        chars.clear();
        double budget = (room - pen) * 1.25 + 4 * px;
        int nonSpacing = 0;
        Face* prevFace = nullptr;
        bool tab = false, cut = false, rtl = false;
        // The cluster's letter, and it composed with its marks so far.
        std::size_t base = SIZE_MAX;
        hb_codepoint_t composed = 0;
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
                hb_codepoint_t both = 0;
                if (!prevFace) {
                    face = faceFor(set, c);
                } else if (FcCharSetHasChar(prevFace->charset, c) ||
                           hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
                               HB_UNICODE_GENERAL_CATEGORY_FORMAT) {
                    face = prevFace;
                } else if (composed &&
                           hb_unicode_compose(hb_unicode_funcs_get_default(), composed, c, &both) &&
                           FcCharSetHasChar(prevFace->charset, both)) {
                    // HarfBuzz composes the letter and its mark into one the face has.
                    face = prevFace;
                    composed = both;
                } else {
                    // A mark is drawn by the face of its letter: the whole cluster moves to
                    // a face that has the mark, where that face has the rest of it too.
                    face = faceFor(set, c);
                    bool whole = base < chars.size();
                    for (std::size_t k = base; whole && k < chars.size(); ++k)
                        whole = FcCharSetHasChar(face->charset, chars[k].c);
                    if (whole)
                        for (std::size_t k = base; k < chars.size(); ++k)
                            chars[k].face = face;
                    composed = 0;
                }
            } else {
                if (budget <= 0) {
                    i = at;
                    cut = true;
                    break;
                }
                nonSpacing = 0;
                face = faceFor(set, c);
                budget -= face->minAdvance * px / face->upem;
                base = chars.size();
                composed = c;
            }
            // Variation selectors and joiners belong to the emoji or letter before them; U+FE0F
            // asks for the emoji picture of a character that has a text form too (U+2764).
            if ((c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) && prevFace) face = prevFace;
            if (c == 0xFE0F && base < chars.size() && !prevFace->colorBitmaps) {
                if (Face* e = faceFor(set, chars[base].c | kEmojiPresentation)) {
                    for (std::size_t k = base; k < chars.size(); ++k)
                        chars[k].face = e;
                    face = e;
                }
            }
            if (c >= 0x590 && (fribidi_get_bidi_type(c) & FRIBIDI_MASK_RTL)) rtl = true;
            chars.push_back({c, face, static_cast<std::uint32_t>(text.size()), at});
            appendUtf8(text, c);
            prevFace = face;
        }
        // A right-to-left run shows its logical start at its right end: cut where the text
        // fills the room (by the faces' own advances), so that start stays on the page.
        if (cut && rtl) {
            double width = 0;
            for (std::size_t k = 0; k < chars.size(); ++k) {
                hb_codepoint_t g = 0;
                const Face& f = *chars[k].face;
                if (hb_font_get_nominal_glyph(f.hb, chars[k].c, &g))
                    width += hb_font_get_glyph_h_advance(f.hb, g) * px / f.upem;
                if (width > room - pen + px && k > 0 && !isNonSpacing(chars[k].c)) {
                    i = chars[k].source;
                    text.resize(chars[k].offset);
                    chars.resize(k);
                    break;
                }
            }
        }
        pen += shapeSegment(text, chars, px, pen, result.runs, shaper.buf);
        if (tab) pen = (std::floor(pen / tabStop + 1e-9) + 1) * tabStop;
    }
    result.width = pen;
    result.complete = i >= bytes.size();
    return result;
}

void paintPictures(cairo_t* cr, Face& face, const std::vector<cairo_glyph_t>& glyphs, double px) {
    const double scale = px / face.upem;
    for (const cairo_glyph_t& g : glyphs) {
        hb_glyph_extents_t e;
        if (!hb_font_get_glyph_extents(face.hb, static_cast<unsigned>(g.index), &e) ||
            e.width == 0 || e.height == 0)
            continue;
        cairo_surface_t* picture = pictureOf(face, static_cast<unsigned>(g.index));
        if (!picture) continue;
        const int w = cairo_image_surface_get_width(picture);
        const int h = cairo_image_surface_get_height(picture);
        if (w <= 0 || h <= 0) {
            cairo_surface_destroy(picture);
            continue;
        }
        cairo_save(cr);
        cairo_translate(cr, g.x + e.x_bearing * scale, g.y - e.y_bearing * scale);
        cairo_scale(cr, e.width * scale / w, -e.height * scale / h);
        cairo_set_source_surface(cr, picture, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(picture);
    }
}

// The glyph pages cairo makes for the glyphs drawn so far, counted until they would fill half
// of its cache; from then on cairo is used by one thread at a time (see GlyphTurn).
std::shared_mutex glyphTurnMutex;
std::atomic<bool> glyphsAlone{false};
constexpr std::size_t kSharedGlyphPages = 256;
std::mutex glyphPagesMutex;
std::unordered_set<std::uint64_t> glyphPages;

std::uint64_t mixBits(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    return h;
}

// Counts the pages of these glyphs, which cairo will look up in a scaled font of `face` at
// `px` (and the context's transformation). Call before drawing them.
void noteGlyphPages(cairo_t* cr, const cairo_font_face_t* face, double px,
                    const cairo_glyph_t* glyphs, int count) {
    if (glyphsAlone.load(std::memory_order_relaxed)) return;
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    std::uint64_t key = reinterpret_cast<std::uintptr_t>(face);
    for (double v : {px, m.xx, m.yx, m.xy, m.yy}) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        key = mixBits(key, bits);
    }
    // The pages this thread has counted already, for its last few fonts.
    struct Known {
        std::uint64_t key = 0;
        std::bitset<2048> pages; // 65,536 glyphs, the most a font has
    };
    thread_local std::array<Known, 4> known;
    thread_local unsigned next = 0;
    Known* k = nullptr;
    for (Known& c : known)
        if (c.key == key) k = &c;
    if (!k) {
        k = &known[next++ % known.size()];
        k->key = key;
        k->pages.reset();
    }
    for (int i = 0; i < count; ++i) {
        const std::size_t page = std::min<std::size_t>(glyphs[i].index >> 5, 2047);
        if (k->pages[page]) continue;
        k->pages[page] = true;
        std::lock_guard lock(glyphPagesMutex);
        glyphPages.insert(mixBits(key, page));
        if (glyphPages.size() > kSharedGlyphPages) {
            glyphsAlone.store(true, std::memory_order_release);
            glyphPages = {};
            return;
        }
    }
}

// cairo gives a colour bitmap font's glyphs no advance, so text extraction would see the
// characters with no width and tear the line apart. Their text is carried instead by the
// primary face's missing-glyph box, stretched to each cluster's advance and drawn white under
// the picture: cairo leaves out glyphs without ink, and a space's code reads as a word break.
void showTextOnBlanks(cairo_t* cr, FontSet& set, const Run& run,
                      const std::vector<cairo_glyph_t>& glyphs, double px, double left,
                      double baseline) {
    const Face& primary = *set.primary;
    const hb_codepoint_t blank = 0;
    const double blankAdvance = hb_font_get_glyph_h_advance(primary.hb, blank) / primary.upem;
    if (blankAdvance <= 0) return;
    cairo_font_face_t* face = drawingFace(cr, primary, {cairo_glyph_t{blank, 0, 0}});
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_font_face(cr, face);
    std::size_t g = 0;
    int byte = run.backward ? static_cast<int>(run.text.size()) : 0;
    for (const cairo_text_cluster_t& c : run.clusters) {
        const std::size_t next = g + static_cast<std::size_t>(c.num_glyphs);
        const double from = g < glyphs.size() ? glyphs[g].x : left + run.width;
        const double to = next < glyphs.size() ? glyphs[next].x : left + run.width;
        if (run.backward) byte -= c.num_bytes;
        if (c.num_bytes > 0) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, std::max(to - from, px / 1000) / blankAdvance, 0, 0, px, 0, 0);
            cairo_set_font_matrix(cr, &m);
            cairo_glyph_t carrier{blank, from, baseline};
            cairo_text_cluster_t one{c.num_bytes, 1};
            // Each stretch is a font of its own to cairo.
            noteGlyphPages(cr, face, m.xx, &carrier, 1);
            GlyphTurn turn;
            cairo_show_text_glyphs(cr, run.text.data() + byte, c.num_bytes, &carrier, 1, &one, 1,
                                   cairo_text_cluster_flags_t(0));
        }
        if (!run.backward) byte += c.num_bytes;
        g = next;
    }
    cairo_restore(cr);
}

// The last line laid out on this thread: the printer measures a text and then draws it, and
// that shapes it once.
struct LastLayout {
    std::string name, bytes;
    int size = 0;
    unsigned styles = 0;
    double dpi = 0, room = 0;
    bool valid = false, byWords = true;
    Layout layout;
};
constexpr std::size_t kCachedLineBytes = 64 * 1024;

const Layout& layout(const TFont& font, double dpi, const std::string& bytes, double room) {
    thread_local LastLayout last;
    const unsigned styles = font.Style() & (fsBold | fsItalic);
    if (last.valid && last.dpi == dpi && last.size == font.Size() && last.styles == styles &&
        (last.layout.complete || last.room >= room) && last.bytes == bytes &&
        last.name == font.Name() && last.byWords == wordCache().on)
        return last.layout;
    last.layout = layLine(font, dpi, bytes, room);
    last.valid = bytes.size() <= kCachedLineBytes;
    if (last.valid) {
        last.name = font.Name();
        last.bytes = bytes;
        last.size = font.Size();
        last.styles = styles;
        last.dpi = dpi;
        last.room = room;
        last.byWords = wordCache().on;
    }
    return last.layout;
}

// What has been drawn on a page since BeginPage, in device space: a text's box needs filling
// only where it covers some of it.
struct PageInk {
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    bool full = false; // too many to track: every box is filled
    // The baseline and right end (device space) of the last text, and the glyphs drawn on that
    // baseline since cairo last placed one absolutely (see needsWhiteBox).
    double lineY = NAN, lineEnd = 0;
    std::size_t lineGlyphs = 0;
    // A PDF or the like: on pixels, runs drawn in one call blend where their edges touch
    // (rows at a tight pitch) a shade apart from runs drawn one by one.
    bool vector = false;
    // Runs and white boxes held back, in drawing order: cairo's cost is mostly per call, so
    // the runs of one face and size between two boxes are drawn in one; and text that a
    // later box covers whole is left out, so a copy of the page holds only what shows.
    struct Held {
        cairo_matrix_t ctm{};
        struct Op {
            bool box = false;
            double x0 = 0, y0 = 0, x1 = 0, y1 = 0; // a box; a run's ink (user space)
            const Face* face = nullptr;            // a run's
            cairo_font_face_t* cairo = nullptr;
            double px = 0;
            std::size_t glyphEnd = 0, clusterEnd = 0;
        };
        std::vector<Op> ops;
        std::string text;
        std::vector<cairo_glyph_t> glyphs;
        std::vector<cairo_text_cluster_t> clusters;
        std::size_t boxes = 0;
    } held;
};
cairo_user_data_key_t pageInkKey;
constexpr std::size_t kMaxTrackedBoxes = 8192;

PageInk::Box deviceBox(cairo_t* cr, double x0, double y0, double x1, double y1) {
    double xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    PageInk::Box b{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i) {
        cairo_user_to_device(cr, &xs[i], &ys[i]);
        b.x0 = std::min(b.x0, xs[i]), b.x1 = std::max(b.x1, xs[i]);
        b.y0 = std::min(b.y0, ys[i]), b.y1 = std::max(b.y1, ys[i]);
    }
    return b;
}

// Held runs past this many glyphs, or this many held boxes, are drawn at once.
constexpr std::size_t kMaxHeldGlyphs = 1 << 15;
constexpr std::size_t kMaxHeldBoxes = 256;

PageInk* pageInk(cairo_t* cr) {
    return static_cast<PageInk*>(cairo_surface_get_user_data(cairo_get_target(cr), &pageInkKey));
}

// Whether every glyph of the cluster, ink or (a blank) its advance, lies inside the box.
bool coveredBy(const PageInk::Held::Op& box, const Face& face, double px,
               const cairo_glyph_t* glyphs, std::size_t count) {
    constexpr double e = 1e-6;
    const double scale = px / face.upem;
    for (std::size_t i = 0; i < count; ++i) {
        const cairo_glyph_t& g = glyphs[i];
        const auto id = static_cast<hb_codepoint_t>(g.index);
        double x0 = g.x, y0 = g.y, x1 = g.x, y1 = g.y;
        hb_glyph_extents_t ink;
        if (hb_font_get_glyph_extents(face.hb, id, &ink) && ink.width != 0 && ink.height != 0) {
            x0 = g.x + ink.x_bearing * scale;
            x1 = x0 + ink.width * scale;
            y0 = g.y - ink.y_bearing * scale;
            y1 = y0 - ink.height * scale;
        } else {
            x1 = g.x + hb_font_get_glyph_h_advance(face.hb, id) * scale;
        }
        if (std::min(x0, x1) < box.x0 - e || std::max(x0, x1) > box.x1 + e ||
            std::min(y0, y1) < box.y0 - e || std::max(y0, y1) > box.y1 + e)
            return false;
    }
    return true;
}

// Draws what the page holds, in the transformation it was laid out in.
void drawHeld(cairo_t* cr, PageInk& ink) {
    PageInk::Held& held = ink.held;
    if (held.ops.empty()) return;
    using Op = PageInk::Held::Op;
    // Clusters a later box covers whole.
    thread_local std::vector<char> hidden;
    hidden.assign(held.clusters.size(), 0);
    if (held.boxes > 0) {
        std::size_t glyph = 0, cluster = 0;
        for (std::size_t i = 0; i < held.ops.size(); ++i) {
            const Op& run = held.ops[i];
            if (run.box) continue;
            for (std::size_t j = i + 1; j < held.ops.size(); ++j) {
                const Op& box = held.ops[j];
                if (!box.box || box.x1 <= run.x0 || run.x1 <= box.x0 || box.y1 <= run.y0 ||
                    run.y1 <= box.y0)
                    continue;
                std::size_t g = glyph;
                for (std::size_t c = cluster; c < run.clusterEnd; ++c) {
                    const auto n = static_cast<std::size_t>(held.clusters[c].num_glyphs);
                    if (!hidden[c] && coveredBy(box, *run.face, run.px, &held.glyphs[g], n))
                        hidden[c] = 1;
                    g += n;
                }
            }
            glyph = run.glyphEnd;
            cluster = run.clusterEnd;
        }
    }

    cairo_matrix_t now;
    cairo_get_matrix(cr, &now);
    const bool moved = std::memcmp(&now, &held.ctm, sizeof now) != 0;
    if (moved) {
        cairo_save(cr);
        cairo_set_matrix(cr, &held.ctm);
    }
    cairo_set_font_options(cr, fontOptions());
    // A batch is drawn straight from the held arrays, and copied only once a cluster in it
    // is left out.
    thread_local std::string text;
    thread_local std::vector<cairo_glyph_t> glyphs;
    thread_local std::vector<cairo_text_cluster_t> clusters;
    std::size_t glyph = 0, cluster = 0, byte = 0;
    std::size_t glyph0 = 0, cluster0 = 0, byte0 = 0; // where the batch starts
    bool copied = false;
    const Op* batch = nullptr; // the face and size of the runs gathered so far
    auto show = [&] {
        const char* t = held.text.data() + byte0;
        const cairo_glyph_t* g = held.glyphs.data() + glyph0;
        const cairo_text_cluster_t* c = held.clusters.data() + cluster0;
        std::size_t bytes = byte - byte0, nglyphs = glyph - glyph0, nclusters = cluster - cluster0;
        if (copied) {
            t = text.data(), bytes = text.size();
            g = glyphs.data(), nglyphs = glyphs.size();
            c = clusters.data(), nclusters = clusters.size();
        }
        if (batch && nglyphs > 0) {
            cairo_set_source_rgb(cr, 0, 0, 0);
            cairo_set_font_face(cr, batch->cairo);
            cairo_set_font_size(cr, batch->px);
            noteGlyphPages(cr, batch->cairo, batch->px, g, static_cast<int>(nglyphs));
            GlyphTurn turn;
            cairo_show_text_glyphs(cr, t, static_cast<int>(bytes), g, static_cast<int>(nglyphs), c,
                                   static_cast<int>(nclusters), cairo_text_cluster_flags_t(0));
        }
        text.clear();
        glyphs.clear();
        clusters.clear();
        copied = false;
        batch = nullptr;
        glyph0 = glyph, cluster0 = cluster, byte0 = byte;
    };
    for (const Op& op : held.ops) {
        if (op.box) {
            show();
            cairo_set_source_rgb(cr, 1, 1, 1);
            cairo_rectangle(cr, op.x0, op.y0, op.x1 - op.x0, op.y1 - op.y0);
            cairo_fill(cr);
            continue;
        }
        if (batch && (batch->cairo != op.cairo || batch->px != op.px)) show();
        if (!batch) batch = &op;
        for (; cluster < op.clusterEnd; ++cluster) {
            const cairo_text_cluster_t& c = held.clusters[cluster];
            const auto n = static_cast<std::size_t>(c.num_glyphs);
            const auto bytes = static_cast<std::size_t>(c.num_bytes);
            if (hidden[cluster] && !copied) {
                text.assign(held.text, byte0, byte - byte0);
                glyphs.assign(held.glyphs.begin() + static_cast<long>(glyph0),
                              held.glyphs.begin() + static_cast<long>(glyph));
                clusters.assign(held.clusters.begin() + static_cast<long>(cluster0),
                                held.clusters.begin() + static_cast<long>(cluster));
                copied = true;
            }
            if (copied && !hidden[cluster]) {
                text.append(held.text, byte, bytes);
                glyphs.insert(glyphs.end(), held.glyphs.begin() + static_cast<long>(glyph),
                              held.glyphs.begin() + static_cast<long>(glyph + n));
                clusters.push_back(c);
            }
            glyph += n;
            byte += bytes;
        }
    }
    show();
    if (moved) cairo_restore(cr);
    held.ops.clear();
    held.text.clear();
    held.glyphs.clear();
    held.clusters.clear();
    held.boxes = 0;
}

// Draws what is held back, before anything that must come after it on the page.
void drawHeld(cairo_t* cr) {
    if (PageInk* ink = pageInk(cr)) drawHeld(cr, *ink);
}

// The page's held ops, ready for one more in the current transformation; nullptr where the
// page holds nothing back (no BeginPage, or pixels).
PageInk::Held* heldFor(cairo_t* cr, std::size_t glyphs) {
    PageInk* ink = pageInk(cr);
    if (!ink || !ink->vector) return nullptr;
    PageInk::Held& held = ink->held;
    cairo_matrix_t ctm;
    cairo_get_matrix(cr, &ctm);
    if (!held.ops.empty() &&
        (std::memcmp(&ctm, &held.ctm, sizeof ctm) != 0 ||
         held.glyphs.size() + glyphs > kMaxHeldGlyphs || held.boxes >= kMaxHeldBoxes))
        drawHeld(cr, *ink);
    if (held.ops.empty()) held.ctm = ctm;
    return &held;
}

// Holds a left-to-right run (glyphs already placed, ink from top to bottom) to be drawn with
// the ones after it; false where the page holds nothing back.
bool hold(cairo_t* cr, const Face& face, cairo_font_face_t* cairoFace, double px, const Run& run,
          const std::vector<cairo_glyph_t>& glyphs, double left, double top, double bottom) {
    PageInk::Held* held = heldFor(cr, glyphs.size());
    if (!held) return false;
    held->text += run.text;
    held->glyphs.insert(held->glyphs.end(), glyphs.begin(), glyphs.end());
    held->clusters.insert(held->clusters.end(), run.clusters.begin(), run.clusters.end());
    PageInk::Held::Op op;
    op.x0 = left;
    op.x1 = left + run.width;
    op.y0 = top;
    op.y1 = bottom;
    op.face = &face;
    op.cairo = cairoFace;
    op.px = px;
    op.glyphEnd = held->glyphs.size();
    op.clusterEnd = held->clusters.size();
    held->ops.push_back(op);
    return true;
}

// Holds a white box to be filled in its place among the held runs.
bool holdBox(cairo_t* cr, double x0, double y0, double x1, double y1) {
    PageInk::Held* held = heldFor(cr, 0);
    if (!held) return false;
    PageInk::Held::Op op;
    op.box = true;
    op.x0 = x0, op.y0 = y0, op.x1 = x1, op.y1 = y1;
    op.glyphEnd = held->glyphs.size();
    op.clusterEnd = held->clusters.size();
    held->ops.push_back(op);
    ++held->boxes;
    return true;
}

// Records the text's ink (its box, `width` wide and as tall as its tallest face) and tells
// whether its box is to be filled: where it covers anything drawn before on the page, and on a
// PDF where the text follows another on its baseline. cairo places such a text from the end of
// the one before by the glyphs' advances, which a reader takes from the PDF's width table, cut
// to thousandths of an em: after a long line a column would start up to half a point off. The
// fill starts a new text object, where cairo places the text where it is. Without BeginPage
// every box is filled.
bool needsWhiteBox(cairo_t* cr, const Layout& l, double x, double y, double width, double height,
                   double baseline, double px, std::size_t glyphs) {
    PageInk* ink = pageInk(cr);
    if (!ink || ink->full) return true;
    const PageInk::Box box = deviceBox(cr, x, y, x + width, y + height);
    constexpr double e = 1e-6;
    bool covers = false;
    for (const PageInk::Box& b : ink->boxes)
        if (b.x0 < box.x1 - e && box.x0 < b.x1 - e && b.y0 < box.y1 - e && box.y0 < b.y1 - e) {
            covers = true;
            break;
        }
    if (ink->vector) {
        double startX = x, startY = baseline, endX = x + width, endY = baseline;
        double em = px, emY = 0;
        cairo_user_to_device(cr, &startX, &startY);
        cairo_user_to_device(cr, &endX, &endY);
        cairo_user_to_device_distance(cr, &em, &emY);
        em = std::hypot(em, emY);
        // cairo places a glyph absolutely on a new baseline and past a gap of 10 em.
        const bool follows = std::abs(startY - ink->lineY) < e && startX > ink->lineEnd - e &&
                             startX - ink->lineEnd < 11 * em;
        // Each glyph may be off by a thousandth of an em; up to 0.02 of a point is let be.
        if (follows && static_cast<double>(ink->lineGlyphs) * em / 1000 > 0.02) covers = true;
        ink->lineGlyphs = follows && !covers ? ink->lineGlyphs + glyphs : glyphs;
        ink->lineY = endY;
        ink->lineEnd = endX;
    }
    double top = y, bottom = y + height;
    for (const Run& run : l.runs) {
        const double scale = px / run.face->upem;
        top = std::min(top, baseline - run.face->ascender * scale);
        bottom = std::max(bottom, baseline + run.face->descender * scale);
    }
    if (ink->boxes.size() >= kMaxTrackedBoxes)
        ink->full = true;
    else
        ink->boxes.push_back(deviceBox(cr, x, top, x + width, bottom));
    return covers;
}

// How far from its left end the text shows when only characters that end within `room` may
// show: the start of the first one (in visual order) that ends past it.
double widthOfWhole(const Layout& l, double room) {
    if (l.width <= room + 1e-6) return l.width;
    for (const Run& run : l.runs) {
        std::size_t g = 0;
        for (const cairo_text_cluster_t& c : run.clusters) {
            const std::size_t next = g + static_cast<std::size_t>(c.num_glyphs);
            const double from = run.x + (g < run.glyphs.size() ? run.glyphs[g].x : run.width);
            const double to = run.x + (next < run.glyphs.size() ? run.glyphs[next].x : run.width);
            if (to > room + 1e-6) return std::min(from, room);
            g = next;
        }
    }
    return std::min(l.width, room);
}

// The run as far as its clusters start before `room` (from the run's left end): cairo drops
// glyphs off the page but keeps their text, which it then writes one character at a time and
// which copying would give back though nothing of it is printed. Returns `run` itself when
// all of it starts in the room, else the part that does, built in `part`.
const Run& clippedRun(const Run& run, double room, Run& part) {
    if (run.width <= room - 1e-3) return run;
    std::size_t glyphs = 0, clusters = 0;
    int bytes = 0;
    for (const cairo_text_cluster_t& c : run.clusters) {
        // A glyph that starts at the edge, give or take rounding, shows nothing.
        if (glyphs < run.glyphs.size() && run.glyphs[glyphs].x >= room - 1e-3) break;
        glyphs += static_cast<std::size_t>(c.num_glyphs);
        bytes += c.num_bytes;
        ++clusters;
    }
    if (clusters == run.clusters.size()) return run;
    part.face = run.face;
    part.x = run.x;
    part.backward = run.backward;
    // Clusters are in glyph order: a backward run's first glyphs show its text's end.
    const auto kept = static_cast<std::size_t>(bytes);
    part.text.assign(run.text, run.backward ? run.text.size() - kept : 0, kept);
    part.glyphs.assign(run.glyphs.begin(), run.glyphs.begin() + static_cast<long>(glyphs));
    part.clusters.assign(run.clusters.begin(), run.clusters.begin() + static_cast<long>(clusters));
    part.width = glyphs < run.glyphs.size() ? run.glyphs[glyphs].x : run.width;
    return part;
}

// The faces costly to embed that have been drawn on a surface.
cairo_user_data_key_t costlyKey;

// Whether the UTF-8 character at i is a noncharacter (U+FDD0 to U+FDEF, U+xFFFE, U+xFFFF).
bool nonCharacterAt(const std::string& s, std::size_t i, std::size_t n) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    if (n == 3)
        return b(0) == 0xEF &&
               ((b(1) == 0xB7 && b(2) >= 0x90 && b(2) <= 0xAF) || (b(1) == 0xBF && b(2) >= 0xBE));
    return n == 4 && (b(1) & 0x0F) == 0x0F && b(2) == 0xBF && b(3) >= 0xBE;
}

// cairo refuses noncharacters in the text a PDF carries ("invalid UTF-8"), and then every
// later drawing of the job: the text layer gets U+FFFD for them, the glyphs stay as shaped.
// Returns `run` itself when it holds none, else the copy made in `safe`.
const Run& withCairoText(const Run& run, Run& safe) {
    const std::string& t = run.text;
    bool any = false;
    for (std::size_t i = 0; i < t.size() && !any; ++i) {
        const std::size_t n = static_cast<unsigned char>(t[i]) >= 0xF0 ? 4 : 3;
        any = static_cast<unsigned char>(t[i]) >= 0xEF && i + n <= t.size() &&
              nonCharacterAt(t, i, n);
    }
    if (!any) return run;
    // Where each byte of the old text starts in the new one.
    std::vector<int> at(t.size() + 1, 0);
    std::string text;
    for (std::size_t i = 0; i < t.size();) {
        const auto c = static_cast<unsigned char>(t[i]);
        std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        n = std::min(n, t.size() - i);
        for (std::size_t k = 0; k < n; ++k)
            at[i + k] = static_cast<int>(text.size());
        if (nonCharacterAt(t, i, n))
            text += "\xEF\xBF\xBD";
        else
            text.append(t, i, n);
        i += n;
    }
    at[t.size()] = static_cast<int>(text.size());
    safe = run;
    safe.text = std::move(text);
    // Clusters are in glyph order: a backward run's first ones stand for its text's end.
    int end = run.backward ? static_cast<int>(t.size()) : 0;
    for (cairo_text_cluster_t& c : safe.clusters) {
        const int from = run.backward ? end - c.num_bytes : end;
        const int to = from + c.num_bytes;
        end = run.backward ? from : to;
        c.num_bytes = at[static_cast<std::size_t>(to)] - at[static_cast<std::size_t>(from)];
    }
    return safe;
}

void noteCostly(cairo_t* cr, const Face* face) {
    cairo_surface_t* surface = cairo_get_target(cr);
    auto* seen =
        static_cast<std::vector<const Face*>*>(cairo_surface_get_user_data(surface, &costlyKey));
    if (!seen) {
        seen = new std::vector<const Face*>;
        if (cairo_surface_set_user_data(surface, &costlyKey, seen, [](void* p) {
                delete static_cast<std::vector<const Face*>*>(p);
            }) != CAIRO_STATUS_SUCCESS) {
            delete seen;
            return;
        }
    }
    if (std::find(seen->begin(), seen->end(), face) == seen->end()) seen->push_back(face);
}

} // namespace

int CostlyFontsDrawn(cairo_surface_t* surface) {
    const auto* seen =
        static_cast<std::vector<const Face*>*>(cairo_surface_get_user_data(surface, &costlyKey));
    return seen ? static_cast<int>(seen->size()) : 0;
}

// ASCII's control characters, which draw nothing.
const std::bitset<128> kAsciiControls = [] {
    std::bitset<128> b;
    for (char32_t c = 0; c < 128; ++c)
        b[c] = isControl(c);
    return b;
}();

void UseFontSubsets(cairo_surface_t* surface, const std::vector<FontText>& texts) {
    // The characters each face costly to embed will draw, decoded as the drawing decodes them.
    std::vector<std::pair<const Face*, std::vector<char32_t>>> wanted;
    for (const FontText& t : texts) {
        FontSet& set = *fontSetFor(*t.font);
        const std::string& bytes = *t.bytes;
        const Face& primary = *set.primary;
        // Most lines are plain ASCII, which the chosen font draws whole.
        if (!primary.costlyToEmbed && (primary.ascii | kAsciiControls).all() &&
            std::none_of(bytes.begin(), bytes.end(), [](char b) { return b & 0x80; }))
            continue;
        const bool utf8 = IsValidUtf8(bytes);
        const Face* last = nullptr;
        std::vector<char32_t>* chars = nullptr;
        for (std::size_t i = 0; i < bytes.size();) {
            const char32_t c = decodeAt(bytes, i, utf8);
            if ((c < 128 && primary.ascii[c] && !primary.costlyToEmbed) || isControl(c)) continue;
            const Face* face = faceFor(set, c);
            if (!face->costlyToEmbed || face->synthetic) continue;
            if (face != last) {
                auto it = std::find_if(wanted.begin(), wanted.end(),
                                       [&](const auto& w) { return w.first == face; });
                if (it == wanted.end()) it = wanted.insert(wanted.end(), {face, {}});
                chars = &it->second;
                last = face;
            }
            chars->push_back(c);
        }
    }
    if (wanted.empty()) return;
    auto* uses = new SurfaceSubsets;
    for (auto& [face, chars] : wanted) {
        std::sort(chars.begin(), chars.end());
        chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
        std::shared_ptr<Subset> subset = subsetFor(*face, chars);
        if (!subset) continue;
        if (cairo_font_face_t* f = subsetCairoFace(*subset))
            uses->uses.push_back({face, std::move(subset), f});
    }
    if (uses->uses.empty() || cairo_surface_set_user_data(surface, &subsetsKey, uses, [](void* p) {
                                  delete static_cast<SurfaceSubsets*>(p);
                              }) != CAIRO_STATUS_SUCCESS)
        delete uses;
}

GlyphTurn::GlyphTurn() : alone_(glyphsAlone.load(std::memory_order_acquire)) {
    if (alone_)
        glyphTurnMutex.lock();
    else
        glyphTurnMutex.lock_shared();
}

GlyphTurn::~GlyphTurn() {
    if (alone_)
        glyphTurnMutex.unlock();
    else
        glyphTurnMutex.unlock_shared();
}

bool GlyphsDrawnAloneForTesting() {
    return glyphsAlone.load();
}

void UseWordCacheForTesting(bool on) {
    wordCache().on = on;
}

std::size_t WordCacheHitsForTesting() {
    return wordCache().hits;
}

std::size_t SubsetsMadeForTesting() {
    return subsetsMade;
}

void BeginPage(cairo_t* cr) {
    cairo_surface_t* surface = cairo_get_target(cr);
    auto* ink = static_cast<PageInk*>(cairo_surface_get_user_data(surface, &pageInkKey));
    if (!ink) {
        ink = new PageInk;
        if (cairo_surface_set_user_data(surface, &pageInkKey, ink, [](void* p) {
                delete static_cast<PageInk*>(p);
            }) != CAIRO_STATUS_SUCCESS) {
            delete ink;
            return;
        }
    }
    drawHeld(cr, *ink);
    ink->boxes.clear();
    ink->full = false;
    ink->lineY = NAN;
    ink->lineGlyphs = 0;
    ink->vector = cairo_surface_get_type(surface) != CAIRO_SURFACE_TYPE_IMAGE;
}

void EndPage(cairo_t* cr) {
    drawHeld(cr);
}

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
    const Layout& l = layout(font, dpi, bytes, kMeasureLimit);
    return l.complete ? l.width : std::max(l.width, kMeasureLimit);
}

std::size_t FitChars(const TFont& font, double dpi, const std::string& bytes, double room) {
    if (bytes.empty() || room <= 0) return 0;
    const Layout& l = layout(font, dpi, bytes, std::min(room, kMeasureLimit));
    std::size_t chars = 0;
    for (const Run& run : l.runs) {
        if (run.backward) return 0;
        std::size_t g = 0, byte = 0;
        for (const cairo_text_cluster_t& c : run.clusters) {
            g += static_cast<std::size_t>(c.num_glyphs);
            const double end = run.x + (g < run.glyphs.size() ? run.glyphs[g].x : run.width);
            if (end > room) return chars;
            for (int k = 0; k < c.num_bytes; ++k)
                chars += (static_cast<unsigned char>(run.text[byte + k]) & 0xC0) != 0x80;
            byte += static_cast<std::size_t>(c.num_bytes);
        }
    }
    return chars;
}

// Characters that print as nothing whether a font has them or not.
bool isDefaultIgnorable(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x34F || c == 0x115F || c == 0x1160 ||
           c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || c == 0x3164 ||
           c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF) ||
           hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
               HB_UNICODE_GENERAL_CATEGORY_FORMAT;
}

void CountCharsWithoutFont(const TFont& font, double dpi, const std::string& bytes, double room,
                           std::map<std::string, int>& counts) {
    FontSet& set = *fontSetFor(font);
    const Face& primary = *set.primary;
    // Most lines: ASCII that the printing font has.
    bool plain = true;
    for (char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x80 || (c >= 0x20 && c != 0x7F && !primary.ascii[c])) {
            plain = false;
            break;
        }
    }
    if (plain) return;
    const bool utf8 = IsValidUtf8(bytes);
    const double px = pixelSize(font, dpi);
    double pen = 0;
    for (std::size_t i = 0; i < bytes.size() && pen < room;) {
        const char32_t c = decodeAt(bytes, i, utf8);
        if (c == '\t') {
            const double stop = tabStopOf(primary, px);
            pen = (std::floor(pen / stop + 1e-9) + 1) * stop;
            continue;
        }
        if (isControl(c) || isDefaultIgnorable(c)) continue;
        const Face& face = *faceFor(set, c);
        hb_codepoint_t glyph = 0;
        const bool has = hb_font_get_nominal_glyph(face.hb, c, &glyph);
        if (!isNonSpacing(c)) pen += hb_font_get_glyph_h_advance(face.hb, glyph) * px / face.upem;
        if (has) continue;
        char tag[5] = {};
        hb_tag_to_string(
            hb_script_to_iso15924_tag(hb_unicode_script(hb_unicode_funcs_get_default(), c)), tag);
        ++counts[tag];
    }
}

void DrawText(cairo_t* cr, const TFont& font, double dpi, double x, double y,
              const std::string& bytes, double rightEdge, bool wholeCharacters) {
    if (bytes.empty() || x >= rightEdge) return;
    const Layout& l = layout(font, dpi, bytes, std::min(rightEdge - x, kMeasureLimit));
    double width = l.width;
    if (wholeCharacters) {
        width = widthOfWhole(l, rightEdge - x);
        // Nothing that starts at the cut is drawn.
        rightEdge = x + width;
    }
    if (width <= 0) return;
    std::size_t glyphCount = 0;
    for (const Run& run : l.runs)
        glyphCount += run.glyphs.size();
    const Metrics m = FontMetrics(font, dpi);
    const double px = pixelSize(font, dpi);
    // No cairo_save: restoring drops the gstate's scaled font, and cairo takes one process-wide
    // lock for every scaled font released, which serialises parallel jobs. The font is left
    // set, so the next line in the same face changes nothing.
    cairo_new_path(cr);
    const double baseline = y + m.ascent;
    if (needsWhiteBox(cr, l, x, y, width, m.height, baseline, px, glyphCount) &&
        !holdBox(cr, x, y, x + width, y + m.height)) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, x, y, width, m.height);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, fontOptions());
    cairo_set_font_size(cr, px);
    std::vector<cairo_glyph_t> glyphs;
    std::vector<cairo_text_cluster_t> textOrder;
    Run shown, safe;
    // In visual order: text extraction places marks drawn by another face by that order.
    for (const Run& whole : l.runs) {
        if (whole.glyphs.empty()) continue;
        if (x + whole.x >= rightEdge) break;
        const Run& run = withCairoText(clippedRun(whole, rightEdge - x - whole.x, shown), safe);
        if (run.glyphs.empty()) break;
        glyphs.assign(run.glyphs.begin(), run.glyphs.end());
        for (cairo_glyph_t& g : glyphs) {
            g.x += x + run.x;
            g.y += baseline;
        }
        if (run.face->colorBitmaps) {
            drawHeld(cr);
            showTextOnBlanks(cr, *fontSetFor(font), run, glyphs, px, x + run.x, baseline);
            paintPictures(cr, *run.face, glyphs, px);
            continue;
        }
        cairo_font_face_t* face = drawingFace(cr, *run.face, glyphs);
        const double scale = px / run.face->upem;
        if (!run.backward &&
            hold(cr, *run.face, face, px, run, glyphs, x + run.x,
                 baseline - run.face->ascender * scale, baseline + run.face->descender * scale))
            continue;
        drawHeld(cr);
        cairo_set_font_size(cr, px);
        cairo_set_font_face(cr, face);
        // cairo takes clusters in the text's order, and with the backward flag maps them to
        // the glyphs from the last one; ours are in glyph order. Given the other way round,
        // a cluster may cut a character, and cairo then refuses every later drawing on the
        // page.
        const cairo_text_cluster_t* clusters = run.clusters.data();
        if (run.backward) {
            textOrder.assign(run.clusters.rbegin(), run.clusters.rend());
            clusters = textOrder.data();
        }
        noteGlyphPages(cr, face, px, glyphs.data(), static_cast<int>(glyphs.size()));
        GlyphTurn turn;
        cairo_show_text_glyphs(
            cr, run.text.data(), static_cast<int>(run.text.size()), glyphs.data(),
            static_cast<int>(glyphs.size()), clusters, static_cast<int>(run.clusters.size()),
            run.backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
    }
    // Underline and strike-out in the primary face's position and thickness, as one line
    // across the whole advance.
    if (!(font.Style() & (fsUnderline | fsStrikeOut))) return;
    drawHeld(cr);
    const Face& face = *fontSetFor(font)->primary;
    const double scale = px / face.upem;
    if (font.Style() & fsUnderline) {
        const double t = std::max(1.0, face.underlineSize * scale);
        cairo_rectangle(cr, x, baseline - face.underlineOffset * scale - t / 2, width, t);
    }
    if (font.Style() & fsStrikeOut) {
        const double t = std::max(1.0, face.strikeSize * scale);
        cairo_rectangle(cr, x, baseline - face.strikeOffset * scale - t / 2, width, t);
    }
    cairo_fill(cr);
}

} // namespace TextEngine
