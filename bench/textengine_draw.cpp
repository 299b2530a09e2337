// Draws every line of a file with the text engine on a PDF page that goes nowhere, in as many
// threads as asked (each its own surface, as print jobs are): for time and memory checks.
#include <cairo-pdf.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextEngine.h"

namespace {
cairo_status_t discard(void*, const unsigned char*, unsigned) {
    return CAIRO_STATUS_SUCCESS;
}

void drawAll(const std::vector<std::string>& lines, const TFont& font) {
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(discard, nullptr, 842, 595);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, 72 / 1200.0, 72 / 1200.0);
    const double height = TextEngine::FontMetrics(font, 1200).height;
    int row = 0;
    TextEngine::BeginPage(cr);
    for (const std::string& line : lines) {
        TextEngine::DrawText(cr, font, 1200, 0, row * height, line, 14031);
        if (++row == 55) {
            TextEngine::EndPage(cr);
            cairo_show_page(cr);
            TextEngine::BeginPage(cr);
            row = 0;
        }
    }
    TextEngine::EndPage(cr);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: textengine_draw FILE [THREADS [FONT]]\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(std::move(line));
    const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
    TFont font;
    font.SetName(argc > 3 ? argv[3] : "Arial");
    font.SetSize(9);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(drawAll, std::cref(lines), std::cref(font));
    for (std::thread& w : workers)
        w.join();
    // The peak address space, for the limit the check sets.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmPeak:", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
}
