// cairo's side of the faces: the cairo faces of each font face (shared, one per drawing
// thread for small fonts, one reading the file for fonts costly to embed), the emoji pictures
// of colour bitmap fonts, and the HarfBuzz subsets of CJK fonts that a PDF surface draws from.
#include "CairoFaces.h"

#include <algorithm>
#include <atomic>
#include <bitset>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <cairo-ft.h>
#include <fcntl.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb-subset.h>
#include <hb.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/Shaper.h"
#include "text/Utf8.h"

namespace CairoText {

using text::Face;
using text::Font;

namespace {

// Font files up to this size get FreeType faces of their own on each drawing thread; the
// large ones (CJK: tens of megabytes, and as much again in FreeType and cairo's caches for
// each copy) are shared, and their rare text waits on their locks instead.
constexpr std::size_t kMaxPerThreadFontBytes = 4u << 20;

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

// What cairo keeps of a face, made when it is first drawn.
struct DrawnFace {
    // Shared by all threads; small faces without synthetic styles (which only fontconfig's
    // pattern describes) are drawn through per-thread copies instead (cairoFace).
    cairo_font_face_t* shared = nullptr;
    // Made when a PDF first draws the whole face (cairoFace): most draw from subsets, and
    // FreeType's face takes megabytes.
    std::once_flag unmappedOnce;
    cairo_font_face_t* unmapped = nullptr;
    std::mutex pictureMutex;
    std::unordered_map<unsigned, cairo_surface_t*> pictures;
    std::size_t pictureBytes = 0;
};

std::mutex drawnMutex;
auto& drawnFaces = *new std::map<const Face*, DrawnFace>;

DrawnFace& drawnFace(const Face& face) {
    thread_local const Face* lastFace = nullptr;
    thread_local DrawnFace* last = nullptr;
    if (lastFace == &face) return *last;
    std::lock_guard lock(drawnMutex);
    DrawnFace& drawn = drawnFaces[&face];
    if (!drawn.shared) {
        if (face.file.empty()) {
            // No font at all: it draws nothing.
            drawn.shared =
                cairo_toy_font_face_create("", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        } else {
            // A pattern with the file alone (and the synthetic styles), so no hinting setting
            // of the desktop reaches a printer-resolution page.
            FcPattern* clean = FcPatternCreate();
            FcPatternAddString(clean, FC_FILE, reinterpret_cast<const FcChar8*>(face.file.c_str()));
            FcPatternAddInteger(clean, FC_INDEX, face.index);
            FcPatternAddBool(clean, FC_HINTING, FcFalse);
            if (face.emboldened) FcPatternAddBool(clean, FC_EMBOLDEN, FcTrue);
            if (face.slant != 0) {
                const FcMatrix m{face.matrix[0], face.matrix[1], face.matrix[2], face.matrix[3]};
                FcPatternAddMatrix(clean, FC_MATRIX, &m);
            }
            // Synthetic styles stay with the pattern, which cairo renders as it always did.
            drawn.shared = cairo_ft_font_face_create_for_pattern(clean);
            FcPatternDestroy(clean);
        }
    }
    lastFace = &face;
    return *(last = &drawn);
}

std::mutex unmappedMutex;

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
// unmappedMutex (FreeType opens no two faces at once on a library). nullptr where it cannot.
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

} // namespace

cairo_surface_t* pictureOf(const Face& font, unsigned glyph) {
    DrawnFace& face = drawnFace(font);
    std::lock_guard lock(face.pictureMutex);
    if (auto it = face.pictures.find(glyph); it != face.pictures.end())
        return it->second ? cairo_surface_reference(it->second) : nullptr;
    cairo_surface_t* picture = nullptr;
    hb_blob_t* png = hb_ot_color_glyph_reference_png(font.hb, glyph);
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

namespace {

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
        DrawnFace& drawn = drawnFace(face);
        std::call_once(drawn.unmappedOnce, [&] {
            std::lock_guard lock(unmappedMutex);
            drawn.unmapped = unmappedCairoFace(face.file.c_str(), face.index);
        });
        if (drawn.unmapped) return drawn.unmapped;
    }
    thread_local ThreadFacesLease lease;
    ThreadFaces& mine = lease.get();
    if (auto it = mine.faces.find(&face); it != mine.faces.end()) return it->second;
    cairo_font_face_t* result = drawnFace(face).shared;
    FT_Face ft = nullptr;
    if (!face.synthetic && face.fileBytes <= kMaxPerThreadFontBytes && mine.library &&
        FT_New_Face(mine.library, face.file.c_str(), face.index, &ft) == 0) {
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

// The faces costly to embed that have been drawn on a surface.
cairo_user_data_key_t costlyKey;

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

int CostlyFontsDrawn(cairo_surface_t* surface) {
    const auto* seen =
        static_cast<std::vector<const Face*>*>(cairo_surface_get_user_data(surface, &costlyKey));
    return seen ? static_cast<int>(seen->size()) : 0;
}

namespace {
// ASCII's control characters, which draw nothing.
const std::bitset<128> kAsciiControls = [] {
    std::bitset<128> b;
    for (char32_t c = 0; c < 128; ++c)
        b[c] = text::isControl(c);
    return b;
}();
} // namespace

void UseFontSubsets(cairo_surface_t* surface, const std::vector<FontText>& texts) {
    // The characters each face costly to embed will draw, decoded as the drawing decodes them.
    std::vector<std::pair<const Face*, std::vector<char32_t>>> wanted;
    for (const FontText& t : texts) {
        const Font& set = *t.font;
        const std::string& bytes = *t.bytes;
        const Face& primary = *set.primary;
        // Most lines are plain ASCII, which the chosen font draws whole.
        if (!primary.costlyToEmbed && (primary.ascii | kAsciiControls).all() &&
            std::none_of(bytes.begin(), bytes.end(), [](char b) { return b & 0x80; }))
            continue;
        const bool utf8 = text::IsValidUtf8(bytes);
        const Face* last = nullptr;
        std::vector<char32_t>* chars = nullptr;
        for (std::size_t i = 0; i < bytes.size();) {
            const char32_t c = text::decodeAt(bytes, i, utf8);
            if ((c < 128 && primary.ascii[c] && !primary.costlyToEmbed) || text::isControl(c))
                continue;
            const Face* face = text::faceFor(set, c);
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

std::size_t SubsetsMadeForTesting() {
    return subsetsMade;
}

} // namespace CairoText
