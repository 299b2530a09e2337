#include "PageDrawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <hb.h>
#include <memory>
#include <span>
#include <unordered_map>

#include "platform/TextEngine.h"
#include "platform/text/Clip.h"
#include "platform/text/Recent.h"
#include "platform/text/Shaper.h"
#include "platform/text/Units.h"

namespace {

struct Box {
    double x0, y0, x1, y1;
    bool meets(const Box& b) const {
        constexpr double e = 1e-6;
        return b.x0 < x1 - e && x0 < b.x1 - e && b.y0 < y1 - e && y0 < b.y1 - e;
    }
};

// A text of the page, laid out and placed.
struct Placed {
    // The runs drawn, left to right: the command's own laid-out runs where they are drawn
    // whole, else parts made here (cut at the edge, copied, or with covered glyphs left out).
    std::vector<const text::Run*> runs;
    // Pooled, with their storage kept for the next page's text in this place: the text laid
    // out here, and the parts of runs cut at the edge.
    text::Line line;
    std::vector<text::Run> own;
    std::vector<std::unique_ptr<text::Run>> covered;
    double width = 0;
    const text::Face* primary = nullptr;
    double px = 0;
    text::Metrics metrics;
    unsigned styles = 0;
    double x = 0, y = 0, baseline = 0;
    bool white = false; // its box is filled white first
    Box box{}, ink{};
};

// Past this many texts on a page, every text's box is filled: the look-ups would cost more.
constexpr std::size_t kMaxTrackedTexts = 8192;

// The texts of a page by the bands of rows their ink reaches, so that a text is compared with
// those near it only.
class Bands {
public:
    static constexpr double kBand = 512; // device pixels
    // Empty again, each band keeping its storage for the next page (an ordinary page's few).
    void clear() {
        if (bands_.size() > 64) bands_.clear();
        for (auto& band : bands_)
            band.second.clear();
    }
    void add(std::size_t item, const Box& ink) {
        for (long b = band(ink.y0); b <= band(ink.y1); ++b)
            bands_[b].push_back(item);
    }
    // Calls f with each text (once, in order of adding) whose band the box meets.
    template <class F> void near(const Box& box, F f) {
        // Within one band (most texts): its texts are in order of adding, each once.
        if (const long b = band(box.y0); b == band(box.y1)) {
            if (auto it = bands_.find(b); it != bands_.end())
                for (std::size_t item : it->second)
                    f(item);
            return;
        }
        seen_.clear();
        for (long b = band(box.y0); b <= band(box.y1); ++b)
            if (auto it = bands_.find(b); it != bands_.end())
                seen_.insert(seen_.end(), it->second.begin(), it->second.end());
        std::sort(seen_.begin(), seen_.end());
        seen_.erase(std::unique(seen_.begin(), seen_.end()), seen_.end());
        for (std::size_t item : seen_)
            f(item);
    }

private:
    static long band(double y) { return static_cast<long>(std::floor(y / kBand)); }
    std::unordered_map<long, std::vector<std::size_t>> bands_;
    std::vector<std::size_t> seen_;
};

// A glyph's ink box, or its advance where it has no ink, in font units. Asked for every glyph
// of every text under a white box: a CFF glyph's extents are read from its charstring.
struct GlyphBox {
    bool ink = false;
    hb_glyph_extents_t extents{};
    hb_position_t advance = 0;
};

const GlyphBox& glyphBox(hb_font_t* font, hb_codepoint_t glyph) {
    // Each worker learns the glyphs of the file.
    thread_local text::RecentTable<GlyphBox> recent;
    return recent.get(font, glyph, [&](GlyphBox& box) {
        box.ink = hb_font_get_glyph_extents(font, glyph, &box.extents) && box.extents.width != 0 &&
                  box.extents.height != 0;
        if (!box.ink) box.advance = hb_font_get_glyph_h_advance(font, glyph);
    });
}

// Whether every glyph of the cluster, its ink or (a blank) its advance, lies inside the box;
// `scale` is the run's pixels per font unit. Up and down first: a glyph of the line above a
// box seldom lies below its top.
bool coveredBy(const Box& box, const text::Run& run, double scale, std::size_t first,
               std::size_t count, double left, double baseline) {
    constexpr double e = 1e-6;
    for (std::size_t i = first; i < first + count && i < run.glyphs.size(); ++i) {
        const text::Glyph& g = run.glyphs[i];
        const double gx = left + g.x, gy = baseline + g.y;
        const GlyphBox& b = glyphBox(run.face->hb, g.id);
        double y0 = gy, y1 = gy;
        if (b.ink) {
            y0 = gy - b.extents.y_bearing * scale;
            y1 = y0 - b.extents.height * scale;
        }
        if (std::min(y0, y1) < box.y0 - e || std::max(y0, y1) > box.y1 + e) return false;
        double x0 = gx, x1 = gx;
        if (b.ink) {
            x0 = gx + b.extents.x_bearing * scale;
            x1 = x0 + b.extents.width * scale;
        } else {
            x1 = gx + b.advance * scale;
        }
        if (std::min(x0, x1) < box.x0 - e || std::max(x0, x1) > box.x1 + e) return false;
    }
    return true;
}

// The run without the clusters a later box covers whole, or null where the boxes cover none
// (most runs: a white box overlaps the ink of the line above, rarely a whole glyph of it).
std::unique_ptr<text::Run> dropCovered(const text::Run& run, const std::vector<const Box*>& boxes,
                                       double left, double baseline) {
    thread_local std::vector<bool> hidden;
    hidden.assign(run.clusters.size(), false);
    bool any = false;
    std::size_t g = 0;
    const double scale = run.pixelsPerEm / run.face->upem;
    for (std::size_t c = 0; c < run.clusters.size(); ++c) {
        const auto n = static_cast<std::size_t>(std::max(0, run.clusters[c].glyphs));
        for (const Box* box : boxes)
            if (n && coveredBy(*box, run, scale, g, n, left, baseline)) {
                hidden[c] = any = true;
                break;
            }
        g += n;
    }
    if (!any) return nullptr;
    auto kept = std::make_unique<text::Run>();
    kept->face = run.face;
    kept->pixelsPerEm = run.pixelsPerEm;
    kept->x = run.x;
    kept->backward = run.backward;
    kept->width = run.width;
    std::vector<std::string> texts; // of the kept clusters, in glyph order
    std::size_t at = run.backward ? run.text.size() : 0;
    g = 0;
    for (std::size_t c = 0; c < run.clusters.size(); ++c) {
        const text::Cluster& cluster = run.clusters[c];
        const auto n = static_cast<std::size_t>(std::max(0, cluster.glyphs));
        const auto bytes = static_cast<std::size_t>(std::max(0, cluster.bytes));
        if (run.backward) at -= std::min(at, bytes);
        const std::string piece = run.text.substr(std::min(at, run.text.size()), bytes);
        if (!run.backward) at += bytes;
        if (!hidden[c]) {
            kept->glyphs.insert(kept->glyphs.end(), run.glyphs.begin() + static_cast<long>(g),
                                run.glyphs.begin() +
                                    static_cast<long>(std::min(g + n, run.glyphs.size())));
            kept->clusters.push_back(cluster);
            texts.push_back(piece);
        }
        g += n;
    }
    if (run.backward) std::reverse(texts.begin(), texts.end());
    for (const std::string& t : texts)
        kept->text += t;
    return kept;
}

} // namespace

pdf::PreparedPage PreparePage(const PageGeometry& g, const std::vector<TextOp>& ops) {
    pdf::PageContent content(g.widthPt * text::kPixelsPerPoint, g.heightPt * text::kPixelsPerPoint);
    // The thread's texts of its last page: their runs keep their storage for the next page,
    // so a page's lines are copied in, not allocated.
    thread_local std::vector<Placed> pool;
    std::size_t used = 0;
    thread_local Bands bands;
    bands.clear();
    const text::Font* metricsFont = nullptr;
    double metricsPx = 0;
    text::Metrics metrics;
    for (const TextOp& op : ops) {
        const double x = g.originX + op.x, y = g.originY + op.y;
        double right = g.paperWidth;
        if (op.rightEdge) right = std::min(right, g.originX + *op.rightEdge);
        if (op.text.empty() || x >= right) continue;
        const text::Font& font = TextEngine::FontOf(op.font);
        if (used == pool.size()) pool.emplace_back();
        Placed& p = pool[used];
        p.px = text::pixelsPerEm(op.font.Size(), text::kDeviceDpi);
        // Most texts of a page are in the font and size of the one before.
        if (&font != metricsFont || p.px != metricsPx) {
            metrics = text::fontMetrics(font, p.px);
            metricsFont = &font;
            metricsPx = p.px;
        }
        p.metrics = metrics;
        // A whole line that ends within the room is what laying it out for the room gives.
        const double room = std::min(right - x, text::kMeasureLimit);
        const bool shared = op.line && op.line->complete && op.line->width <= room;
        if (!shared) text::layOutInto(font, p.px, op.text, room, p.line);
        const text::Line& line = shared ? *op.line : p.line;
        double width = line.width;
        // At a column's edge the line is cut between characters: nothing that starts at the
        // cut is drawn.
        if (op.rightEdge) {
            width = text::widthOfWholeChars(line, right - x);
            right = x + width;
        }
        if (width <= 0) continue;
        p.width = width;
        // Runs drawn whole are drawn from the line; a run cut at the edge, from a part of it.
        p.runs.clear();
        p.covered.clear();
        p.own.reserve(line.runs.size()); // no pointer into it moves while it is filled
        std::size_t kept = 0;
        for (const text::Run& run : line.runs) {
            if (run.glyphs.empty()) continue;
            if (x + run.x >= right) break;
            if (kept == p.own.size()) p.own.emplace_back();
            text::Run& slot = p.own[kept];
            const text::Run& shown = text::clippedRun(run, right - x - run.x, slot);
            if (shown.glyphs.empty()) break;
            p.runs.push_back(&shown);
            if (&shown == &slot) ++kept;
        }
        p.primary = font.primary;
        p.styles = op.font.Style();
        p.x = x, p.y = y;
        p.baseline = y + p.metrics.ascent;
        p.box = {x, y, x + width, y + p.metrics.height};
        // The text's ink reaches as far as its faces' ascent and descent.
        double top = y, bottom = y + p.metrics.height;
        for (const text::Run* run : p.runs) {
            const double scale = p.px / run->face->upem;
            top = std::min(top, p.baseline - run->face->ascender * scale);
            bottom = std::max(bottom, p.baseline + run->face->descender * scale);
        }
        p.ink = {x, top, x + width, bottom};
        p.white = used >= kMaxTrackedTexts;
        if (!p.white)
            bands.near(p.box,
                       [&](std::size_t i) { p.white = p.white || pool[i].ink.meets(p.box); });
        bands.add(used, p.ink);
        ++used;
    }
    // A page of many texts or long lines keeps no more than an ordinary one's storage.
    struct Trim {
        std::vector<Placed>& pool;
        ~Trim() {
            // A place's line keeps the storage of a line of ordinary length only: kept for
            // every long line a place has seen, the pools of the threads grow by some 5 MB.
            constexpr std::size_t kKeptTexts = 512, kKeptGlyphs = 4096, kKeptLineGlyphs = 128;
            if (pool.size() > kKeptTexts) pool.resize(kKeptTexts);
            const auto large = [](const std::vector<text::Run>& runs, std::size_t most) {
                std::size_t glyphs = 0;
                for (const text::Run& run : runs)
                    glyphs += run.glyphs.capacity();
                return glyphs > most;
            };
            for (Placed& p : pool) {
                p.covered.clear();
                if (large(p.own, kKeptGlyphs)) p.own = {};
                if (large(p.line.runs, kKeptLineGlyphs)) p.line = {};
            }
        }
    } trim{pool};
    const std::span<Placed> placed(pool.data(), used);
    // Text under a later white box is left out where the box covers it whole.
    // Most pages have no white box at all.
    const bool boxes =
        std::any_of(placed.begin(), placed.end(), [](const Placed& p) { return p.white; });
    std::vector<std::vector<const Box*>> later(boxes ? placed.size() : 0);
    for (std::size_t j = 0; j < later.size(); ++j) {
        if (!placed[j].white) continue;
        bands.near(placed[j].box, [&](std::size_t i) {
            if (i < j && placed[j].box.meets(placed[i].ink)) later[i].push_back(&placed[j].box);
        });
    }
    for (std::size_t i = 0; i < later.size(); ++i) {
        if (later[i].empty()) continue;
        Placed& p = placed[i];
        // Covered glyphs are left out of a copy of the run: the command's own stays whole.
        for (const text::Run*& run : p.runs)
            if (auto kept = dropCovered(*run, later[i], p.x + run->x, p.baseline)) {
                run = kept.get();
                p.covered.push_back(std::move(kept));
            }
    }
    for (const Placed& p : placed) {
        if (p.white)
            content.fill(p.box.x0, p.box.y0, p.box.x1 - p.box.x0, p.box.y1 - p.box.y0, true);
        for (const text::Run* run : p.runs)
            content.draw(*run, p.x, p.baseline);
        // Underline and strike-out in the primary face's position and thickness, as one line
        // across the whole advance.
        const double scale = p.px / p.primary->upem;
        const double width = p.width;
        if (p.styles & text::kUnderline) {
            const double t = std::max(1.0, p.primary->underlineSize * scale);
            content.fill(p.x, p.baseline - p.primary->underlineOffset * scale - t / 2, width, t,
                         false);
        }
        if (p.styles & text::kStrikeOut) {
            const double t = std::max(1.0, p.primary->strikeSize * scale);
            content.fill(p.x, p.baseline - p.primary->strikeOffset * scale - t / 2, width, t,
                         false);
        }
    }
    return content.finish();
}
