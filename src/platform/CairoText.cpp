// Laid-out lines drawn on a cairo context: white boxes only where a text covers something
// drawn before, runs held back and drawn in one call per face, emoji pictures over the glyphs
// that carry their text, and the turn that keeps cairo 1.16's glyph cache from deadlocking.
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
void showTextOnBlanks(cairo_t* cr, const Face& primary, const Run& run,
                      const std::vector<cairo_glyph_t>& glyphs, double px, double left,
                      double baseline) {
    const hb_codepoint_t blank = 0;
    const double blankAdvance = hb_font_get_glyph_h_advance(primary.hb, blank) / primary.upem;
    if (blankAdvance <= 0) return;
    cairo_font_face_t* face = drawingFace(cr, primary, {cairo_glyph_t{blank, 0, 0}});
    cairo_save(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_set_font_face(cr, face);
    std::size_t g = 0;
    int byte = run.backward ? static_cast<int>(run.text.size()) : 0;
    for (const text::Cluster& c : run.clusters) {
        const std::size_t next = g + static_cast<std::size_t>(c.glyphs);
        const double from = g < glyphs.size() ? glyphs[g].x : left + run.width;
        const double to = next < glyphs.size() ? glyphs[next].x : left + run.width;
        if (run.backward) byte -= c.bytes;
        if (c.bytes > 0) {
            cairo_matrix_t m;
            cairo_matrix_init(&m, std::max(to - from, px / 1000) / blankAdvance, 0, 0, px, 0, 0);
            cairo_set_font_matrix(cr, &m);
            cairo_glyph_t carrier{blank, from, baseline};
            cairo_text_cluster_t one{c.bytes, 1};
            // Each stretch is a font of its own to cairo.
            noteGlyphPages(cr, face, m.xx, &carrier, 1);
            GlyphTurn turn;
            cairo_show_text_glyphs(cr, run.text.data() + byte, c.bytes, &carrier, 1, &one, 1,
                                   cairo_text_cluster_flags_t(0));
        }
        if (!run.backward) byte += c.bytes;
        g = next;
    }
    cairo_restore(cr);
}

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
    for (const text::Cluster& c : run.clusters)
        held->clusters.push_back({c.bytes, c.glyphs});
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
bool needsWhiteBox(cairo_t* cr, const Line& l, double x, double y, double width, double height,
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

// How far from its left end the line shows when only characters that end within `room` may
// show: the start of the first one (in visual order) that ends past it.
double widthOfWhole(const Line& l, double room) {
    if (l.width <= room + 1e-6) return l.width;
    for (const Run& run : l.runs) {
        std::size_t g = 0;
        for (const text::Cluster& c : run.clusters) {
            const std::size_t next = g + static_cast<std::size_t>(c.glyphs);
            const double from = run.x + (g < run.glyphs.size() ? run.glyphs[g].x : run.width);
            const double to = run.x + (next < run.glyphs.size() ? run.glyphs[next].x : run.width);
            if (to > room + 1e-6) return std::min(from, room);
            g = next;
        }
    }
    return std::min(l.width, room);
}

// Whether the UTF-8 character of n bytes at i is a noncharacter (U+FDD0 to U+FDEF, U+xFFFE,
// U+xFFFF).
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
    for (text::Cluster& c : safe.clusters) {
        const int from = run.backward ? end - c.bytes : end;
        const int to = from + c.bytes;
        end = run.backward ? from : to;
        c.bytes = at[static_cast<std::size_t>(to)] - at[static_cast<std::size_t>(from)];
    }
    return safe;
}

// The run as far as its clusters start before `room` (from the run's left end): cairo drops
// glyphs off the page but keeps their text, which it then writes one character at a time and
// which copying would give back though nothing of it is printed. Returns `run` itself when
// all of it starts in the room, else the part that does, built in `part`.
const Run& clippedRun(const Run& run, double room, Run& part) {
    if (run.width <= room - 1e-3) return run;
    std::size_t glyphs = 0, clusters = 0;
    int bytes = 0;
    for (const text::Cluster& c : run.clusters) {
        // A glyph that starts at the edge, give or take rounding, shows nothing.
        if (glyphs < run.glyphs.size() && run.glyphs[glyphs].x >= room - 1e-3) break;
        glyphs += static_cast<std::size_t>(c.glyphs);
        bytes += c.bytes;
        ++clusters;
    }
    if (clusters == run.clusters.size()) return run;
    part.face = run.face;
    part.pixelsPerEm = run.pixelsPerEm;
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

} // namespace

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

void DrawLine(cairo_t* cr, const Line& l, const Face& primary, double px, const text::Metrics& m,
              unsigned styles, double x, double y, double rightEdge, bool wholeCharacters) {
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
    std::vector<cairo_text_cluster_t> clusters;
    Run shown, safe;
    // In visual order: text extraction places marks drawn by another face by that order.
    for (const Run& whole : l.runs) {
        if (whole.glyphs.empty()) continue;
        if (x + whole.x >= rightEdge) break;
        const Run& run = withCairoText(clippedRun(whole, rightEdge - x - whole.x, shown), safe);
        if (run.glyphs.empty()) break;
        glyphs.resize(run.glyphs.size());
        for (std::size_t i = 0; i < glyphs.size(); ++i) {
            const text::Glyph& g = run.glyphs[i];
            glyphs[i] = {g.id, g.x + (x + run.x), g.y + baseline};
        }
        const Face& runFace = text::faceOf(*run.face);
        if (runFace.colorBitmaps) {
            drawHeld(cr);
            showTextOnBlanks(cr, primary, run, glyphs, px, x + run.x, baseline);
            paintPictures(cr, runFace, glyphs, px);
            continue;
        }
        cairo_font_face_t* face = drawingFace(cr, runFace, glyphs);
        const double scale = px / runFace.upem;
        if (!run.backward &&
            hold(cr, runFace, face, px, run, glyphs, x + run.x, baseline - runFace.ascender * scale,
                 baseline + runFace.descender * scale))
            continue;
        drawHeld(cr);
        cairo_set_font_size(cr, px);
        cairo_set_font_face(cr, face);
        // cairo takes clusters in the text's order, and with the backward flag maps them to
        // the glyphs from the last one; ours are in glyph order. Given the other way round,
        // a cluster may cut a character, and cairo then refuses every later drawing on the
        // page.
        clusters.clear();
        if (run.backward)
            for (auto c = run.clusters.rbegin(); c != run.clusters.rend(); ++c)
                clusters.push_back({c->bytes, c->glyphs});
        else
            for (const text::Cluster& c : run.clusters)
                clusters.push_back({c.bytes, c.glyphs});
        noteGlyphPages(cr, face, px, glyphs.data(), static_cast<int>(glyphs.size()));
        GlyphTurn turn;
        cairo_show_text_glyphs(
            cr, run.text.data(), static_cast<int>(run.text.size()), glyphs.data(),
            static_cast<int>(glyphs.size()), clusters.data(), static_cast<int>(clusters.size()),
            run.backward ? CAIRO_TEXT_CLUSTER_FLAG_BACKWARD : cairo_text_cluster_flags_t(0));
    }
    // Underline and strike-out in the primary face's position and thickness, as one line
    // across the whole advance.
    if (!(styles & (text::kUnderline | text::kStrikeOut))) return;
    drawHeld(cr);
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
