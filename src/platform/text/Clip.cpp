#include "Clip.h"

#include <algorithm>
#include <cstddef>
#include <span>

namespace text {

double widthOfWholeChars(const Line& l, double room) {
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

const Run& clippedRun(const Run& run, double room, Run& part) {
    if (run.width <= room - 1e-3) return run;
    // A plain run's glyphs start ever further right: its last one decides.
    if (run.plain && !run.glyphs.empty() && run.glyphs.back().x < room - 1e-3) return run;
    std::size_t glyphs = 0, clusters = 0;
    int bytes = 0;
    if (run.plain) {
        // A glyph a cluster a byte: the first glyph at the edge, found by halves.
        glyphs = static_cast<std::size_t>(
            std::lower_bound(run.glyphs.begin(), run.glyphs.end(), room - 1e-3,
                             [](const Glyph& g, double edge) { return g.x < edge; }) -
            run.glyphs.begin());
        clusters = glyphs;
        bytes = static_cast<int>(glyphs);
    }
    for (const text::Cluster& c : run.plain ? std::span<const Cluster>() : run.clusters) {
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
    part.plain = run.plain;
    // Clusters are in glyph order: a backward run's first glyphs show its text's end.
    const auto kept = static_cast<std::size_t>(bytes);
    part.text.assign(run.text, run.backward ? run.text.size() - kept : 0, kept);
    part.glyphs.assign(run.glyphs.begin(), run.glyphs.begin() + static_cast<long>(glyphs));
    part.clusters.assign(run.clusters.begin(), run.clusters.begin() + static_cast<long>(clusters));
    part.width = glyphs < run.glyphs.size() ? run.glyphs[glyphs].x : run.width;
    return part;
}

} // namespace text
