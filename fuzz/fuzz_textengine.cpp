// Printer text of any bytes: measuring gives a finite width, and drawing on a picture and
// into a PDF leaves cairo without an error, whatever the script, controls or broken UTF-8.
// The first byte picks the font and whether a PDF is written too (fonts are subset then,
// which is slow, so not every input does it).
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "platform/TextEngine.h"

namespace {
cairo_status_t discard(void*, const unsigned char*, unsigned int) {
    return CAIRO_STATUS_SUCCESS;
}

void draw(cairo_surface_t* surface, const TFont& font, double dpi, const std::string& text,
          double rightEdge) {
    cairo_t* cr = cairo_create(surface);
    TextEngine::BeginPage(cr);
    TextEngine::DrawText(cr, font, dpi, 10, 5, text, rightEdge);
    // A second text over the first, as the right column covers a long left line.
    TextEngine::DrawText(cr, font, dpi, rightEdge / 2, 5, text, rightEdge);
    TextEngine::EndPage(cr);
    const cairo_status_t status = cairo_status(cr);
    cairo_destroy(cr);
    FUZZ_CHECK(status == CAIRO_STATUS_SUCCESS,
               std::string(cairo_status_to_string(status)) + " for " + Escaped(text));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const unsigned mode = data[0];
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    TFont font;
    font.SetName(mode & 1 ? "Courier New" : "Arial");
    font.SetSize(mode & 2 ? 9 : 30);
    font.SetStyle(mode & 4 ? fsItalic : 0);
    const double dpi = 150;

    const double width = TextEngine::TextWidth(font, dpi, text);
    FUZZ_CHECK(std::isfinite(width) && width >= 0, Escaped(text));
    // Words shaped one by one through the cache lay out exactly as the whole runs do.
    TextEngine::UseWordCacheForTesting(false);
    const double whole = TextEngine::TextWidth(font, dpi, text);
    TextEngine::UseWordCacheForTesting(true);
    FUZZ_CHECK(whole == width, "word cache " + Escaped(text));
    const TextEngine::Metrics m = TextEngine::FontMetrics(font, dpi);
    FUZZ_CHECK(m.height >= 1 && std::isfinite(m.height) && m.averageCharWidth > 0, Escaped(text));

    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 600, 80);
    draw(image, font, dpi, text, 600);
    cairo_surface_destroy(image);

    if (mode & 8) {
        cairo_surface_t* pdf = cairo_pdf_surface_create_for_stream(discard, nullptr, 600, 80);
        draw(pdf, font, dpi, text, 600);
        cairo_surface_finish(pdf);
        const cairo_status_t status = cairo_surface_status(pdf);
        cairo_surface_destroy(pdf);
        FUZZ_CHECK(status == CAIRO_STATUS_SUCCESS,
                   std::string(cairo_status_to_string(status)) + " for " + Escaped(text));
    }
    return 0;
}
