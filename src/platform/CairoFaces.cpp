// cairo's side of the faces, for pictures of a sheet: the cairo faces of each font face
// (shared, one per drawing thread for small fonts) and the emoji pictures of colour bitmap
// fonts.
#include "CairoFaces.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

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

} // namespace

cairo_font_face_t* drawingFace(const Face& face) {
    return cairoFace(face);
}

} // namespace CairoText
