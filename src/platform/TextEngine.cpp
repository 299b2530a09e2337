// The printer text engine's face to the printers: a TFont becomes text/'s font, measuring
// asks text/'s shaper, drawing hands its laid-out line to CairoText.
#include "TextEngine.h"

#include <algorithm>

#include "CairoFaces.h"
#include "TextCodec.h"
#include "text/Shaper.h"
#include "text/WordCache.h"

namespace TextEngine {
namespace {

// The only place a TFont's style bits meet text/'s: they are the same bits.
static_assert(unsigned{fsBold} == text::kBold && unsigned{fsItalic} == text::kItalic &&
              unsigned{fsUnderline} == text::kUnderline &&
              unsigned{fsStrikeOut} == text::kStrikeOut);

// Every call asks for its font: the last one of each thread is kept without the lock.
const text::Font& fontOf(const TFont& font) {
    thread_local std::string lastName;
    thread_local unsigned lastStyles = ~0u;
    thread_local const text::Font* last = nullptr;
    const unsigned styles = font.Style() & (fsBold | fsItalic);
    if (!last || styles != lastStyles || font.Name() != lastName) {
        last = &text::findFont({ToUtf8(font.Name()), font.Size(), styles});
        lastName = font.Name();
        lastStyles = styles;
    }
    return *last;
}

const text::Line& layout(const TFont& font, double dpi, const std::string& bytes, double room,
                         bool knownUtf8 = false) {
    return text::layOut(fontOf(font), text::pixelsPerEm(font.Size(), dpi), bytes, room, knownUtf8);
}

// The characters of the text up to its `kept`-th one that the runs keep, with the controls
// after it: tabs and other controls print in no run.
std::size_t sourceChars(const std::string& bytes, std::size_t kept, bool knownUtf8) {
    const bool utf8 = knownUtf8 || IsValidUtf8(bytes);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < bytes.size(); ++chars) {
        const char32_t c = text::decodeAt(bytes, i, utf8);
        const bool inRun = c != '\t' && !text::isControl(c);
        // The controls right after the last one take no room either.
        if (kept == 0 && (inRun || c == '\t')) break;
        if (inRun) --kept;
    }
    return chars;
}

} // namespace

const text::Font& FontOf(const TFont& font) {
    return fontOf(font);
}

Metrics FontMetrics(const TFont& font, double dpi) {
    return text::fontMetrics(fontOf(font), text::pixelsPerEm(font.Size(), dpi));
}

double TextWidth(const TFont& font, double dpi, const std::string& bytes) {
    const text::Line& l = layout(font, dpi, bytes, text::kMeasureLimit);
    return l.complete ? l.width : std::max(l.width, text::kMeasureLimit);
}

std::size_t FitChars(const TFont& font, double dpi, const std::string& bytes, double room,
                     bool knownUtf8) {
    if (bytes.empty() || room <= 0) return 0;
    return FitCharsIn(layout(font, dpi, bytes, std::min(room, text::kMeasureLimit), knownUtf8),
                      bytes, room, knownUtf8);
}

std::size_t FitCharsIn(const text::Line& l, const std::string& bytes, double room, bool knownUtf8) {
    // Characters of the runs' text, in each run's logical order, while they end within the
    // room: a right-to-left run's text starts at its right end.
    std::size_t kept = 0;
    std::vector<std::size_t> starts; // the glyph each cluster starts at
    for (const text::Run& run : l.runs) {
        const std::size_t n = run.clusters.size();
        starts.resize(n);
        for (std::size_t j = 0, g = 0; j < n; ++j) {
            starts[j] = g;
            g += static_cast<std::size_t>(run.clusters[j].glyphs);
        }
        auto xAt = [&](std::size_t g) {
            return g < run.glyphs.size() ? run.glyphs[g].x : run.width;
        };
        std::size_t byte = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t j = run.backward ? n - 1 - k : k;
            const text::Cluster& c = run.clusters[j];
            const double end = run.backward
                                   ? run.x + run.width - xAt(starts[j])
                                   : run.x + xAt(starts[j] + static_cast<std::size_t>(c.glyphs));
            if (end > room) return sourceChars(bytes, kept, knownUtf8);
            for (int b = 0; b < c.bytes; ++b)
                kept += (static_cast<unsigned char>(run.text[byte + b]) & 0xC0) != 0x80;
            byte += static_cast<std::size_t>(c.bytes);
        }
    }
    return sourceChars(bytes, kept, knownUtf8);
}

void CountCharsWithoutFont(const TFont& font, double dpi, const std::string& bytes, double room,
                           std::map<std::string, int>& counts) {
    text::countCharsWithoutFont(fontOf(font), text::pixelsPerEm(font.Size(), dpi), bytes, room,
                                counts);
}

void DrawText(cairo_t* cr, const TFont& font, double dpi, double x, double y,
              const std::string& bytes, double rightEdge, bool wholeCharacters) {
    if (bytes.empty() || x >= rightEdge) return;
    const text::Font& f = fontOf(font);
    const double px = text::pixelsPerEm(font.Size(), dpi);
    const text::Line& l = text::layOut(f, px, bytes, std::min(rightEdge - x, text::kMeasureLimit));
    if (l.width <= 0) return;
    CairoText::DrawLine(cr, l, *f.primary, px, text::fontMetrics(f, px), font.Style(), x, y,
                        rightEdge, wholeCharacters);
}

void BeginPage(cairo_t* cr) {
    CairoText::BeginPage(cr);
}

void EndPage(cairo_t* cr) {
    CairoText::EndPage(cr);
}

void UseWordCacheForTesting(bool on) {
    text::useWordCache(on);
}

std::size_t WordCacheHitsForTesting() {
    return text::wordCacheHits();
}

} // namespace TextEngine
