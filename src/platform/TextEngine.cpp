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

const text::Line& layout(const TFont& font, double dpi, const std::string& bytes, double room) {
    return text::layOut(fontOf(font), text::pixelsPerEm(font.Size(), dpi), bytes, room);
}

} // namespace

Metrics FontMetrics(const TFont& font, double dpi) {
    return text::fontMetrics(fontOf(font), text::pixelsPerEm(font.Size(), dpi));
}

double TextWidth(const TFont& font, double dpi, const std::string& bytes) {
    const text::Line& l = layout(font, dpi, bytes, text::kMeasureLimit);
    return l.complete ? l.width : std::max(l.width, text::kMeasureLimit);
}

std::size_t FitChars(const TFont& font, double dpi, const std::string& bytes, double room) {
    if (bytes.empty() || room <= 0) return 0;
    const text::Line& l = layout(font, dpi, bytes, std::min(room, text::kMeasureLimit));
    std::size_t chars = 0;
    for (const text::Run& run : l.runs) {
        if (run.backward) return 0;
        std::size_t g = 0, byte = 0;
        for (const text::Cluster& c : run.clusters) {
            g += static_cast<std::size_t>(c.glyphs);
            const double end = run.x + (g < run.glyphs.size() ? run.glyphs[g].x : run.width);
            if (end > room) return chars;
            for (int k = 0; k < c.bytes; ++k)
                chars += (static_cast<unsigned char>(run.text[byte + k]) & 0xC0) != 0x80;
            byte += static_cast<std::size_t>(c.bytes);
        }
    }
    return chars;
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

int CostlyFontsDrawn(cairo_surface_t* surface) {
    return CairoText::CostlyFontsDrawn(surface);
}

void UseFontSubsets(cairo_surface_t* surface, const std::vector<FontText>& texts) {
    std::vector<CairoText::FontText> resolved;
    resolved.reserve(texts.size());
    for (const FontText& t : texts)
        resolved.push_back({&fontOf(*t.font), t.bytes});
    CairoText::UseFontSubsets(surface, resolved);
}

bool GlyphsDrawnAloneForTesting() {
    return CairoText::GlyphsDrawnAloneForTesting();
}

void UseWordCacheForTesting(bool on) {
    text::useWordCache(on);
}

std::size_t WordCacheHitsForTesting() {
    return text::wordCacheHits();
}

std::size_t SubsetsMadeForTesting() {
    return CairoText::SubsetsMadeForTesting();
}

} // namespace TextEngine
