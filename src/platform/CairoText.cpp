// Laid-out lines drawn on a cairo context, for pictures of a sheet: white boxes only where a
// text covers something drawn before, emoji pictures in place of their glyphs.
#include "CairoText.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include <hb.h>

#include "CairoFaces.h"
#include "text/Clip.h"

namespace CairoText {

using text::Face;
using text::Line;
using text::Run;

namespace {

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

void paintPictures(cairo_t* cr, const Face& face, const std::vector<cairo_glyph_t>& glyphs,
                   double px) {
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

// What a page has drawn so far, so that a text's white box is filled
// only where it covers some of it.
struct PageInk {
    struct Box {
        double x0, y0, x1, y1;
    };
    std::vector<Box> boxes;
    bool full = false; // too many to track: every box is filled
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

PageInk* pageInk(cairo_t* cr) {
    return static_cast<PageInk*>(cairo_surface_get_user_data(cairo_get_target(cr), &pageInkKey));
}

// Records the text's ink (its box, `width` wide and as tall as its tallest face) and tells
// whether its box covers anything drawn before on the page. Without BeginPage every box is
// filled.
bool needsWhiteBox(cairo_t* cr, const Line& l, double x, double y, double width, double height,
                   double baseline, double px) {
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

} // namespace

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
    ink->boxes.clear();
    ink->full = false;
}

void EndPage(cairo_t*) {}

void DrawLine(cairo_t* cr, const Line& l, const Face& primary, double px, const text::Metrics& m,
              unsigned styles, double x, double y, double rightEdge, bool wholeCharacters) {
    double width = l.width;
    if (wholeCharacters) {
        width = text::widthOfWholeChars(l, rightEdge - x);
        // Nothing that starts at the cut is drawn.
        rightEdge = x + width;
    }
    if (width <= 0) return;
    // No cairo_save: restoring drops the gstate's scaled font, and cairo takes one process-wide
    // lock for every scaled font released, which serialises parallel jobs. The font is left
    // set, so the next line in the same face changes nothing.
    cairo_new_path(cr);
    const double baseline = y + m.ascent;
    if (needsWhiteBox(cr, l, x, y, width, m.height, baseline, px)) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_rectangle(cr, x, y, width, m.height);
        cairo_fill(cr);
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_font_options(cr, fontOptions());
    cairo_set_font_size(cr, px);
    std::vector<cairo_glyph_t> glyphs;
    Run shown;
    for (const Run& whole : l.runs) {
        if (whole.glyphs.empty()) continue;
        if (x + whole.x >= rightEdge) break;
        const Run& run = text::clippedRun(whole, rightEdge - x - whole.x, shown);
        if (run.glyphs.empty()) break;
        glyphs.resize(run.glyphs.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            const text::Glyph& g = run.glyphs[i];
            glyphs[i] = {g.id, g.x + (x + run.x), g.y + baseline};
        }
        const Face& runFace = text::faceOf(*run.face);
        if (runFace.colorBitmaps) {
            paintPictures(cr, runFace, glyphs, px);
            continue;
        }
        cairo_font_face_t* face = drawingFace(runFace);
        cairo_set_font_size(cr, px);
        cairo_set_font_face(cr, face);
        // A picture needs no text: the glyphs alone.
        cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
    }
    // Underline and strike-out in the primary face's position and thickness, as one line
    // across the whole advance.
    if (!(styles & (text::kUnderline | text::kStrikeOut))) return;
    const Face& face = primary;
    const double scale = px / face.upem;
    if (styles & text::kUnderline) {
        const double t = std::max(1.0, face.underlineSize * scale);
        cairo_rectangle(cr, x, baseline - face.underlineOffset * scale - t / 2, width, t);
    }
    if (styles & text::kStrikeOut) {
        const double t = std::max(1.0, face.strikeSize * scale);
        cairo_rectangle(cr, x, baseline - face.strikeOffset * scale - t / 2, width, t);
    }
    cairo_fill(cr);
}

} // namespace CairoText
