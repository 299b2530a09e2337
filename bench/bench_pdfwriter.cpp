// The PDF writer alone on a two-up document: the file's lines laid out first (text/, HarfBuzz),
// in Liberation Sans 9 pt on A4 landscape, two columns of rows and an italic footer a sheet;
// then writeSheets turns them into pages and writes the file, and only that is timed. For
// instructions a sheet: bench/pdfwriter-callgrind, which counts writeSheets alone.
//
//   bench_pdfwriter FILE OUT.pdf
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/pdf/Document.h"
#include "platform/text/Fonts.h"
#include "platform/text/Shaper.h"

namespace {
struct Placed {
    text::Line line;
    double x, baseline;
};
using Sheet = std::vector<Placed>;

// Not inlined: callgrind counts this function and what it calls.
[[gnu::noinline]] long long writeSheets(const std::vector<Sheet>& sheets, int fd) {
    pdf::FdSink sink(fd);
    pdf::DocumentInfo info;
    info.title = "bench";
    pdf::Document doc(sink, info);
    for (const Sheet& sheet : sheets) {
        pdf::PageContent page(842.0 / 72 * 1200, 595.0 / 72 * 1200);
        for (const Placed& p : sheet)
            page.draw(p.line, p.x, p.baseline);
        doc.add(page.finish());
    }
    doc.finish();
    return doc.pages();
}
} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE OUT.pdf\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    const text::Font& font = text::findFont({"Liberation Sans", 9, 0});
    const text::Font& italic = text::findFont({"Liberation Sans", 9, text::kItalic});
    const double px = text::pixelsPerEm(9, 1200);
    const text::Metrics m = text::fontMetrics(font, px);
    // The printable area of "Print to PDF": 10 pt margins.
    const double margin = 10.0 / 72 * 1200, width = 842.0 / 72 * 1200 - 2 * margin;
    const double height = 595.0 / 72 * 1200 - 2 * margin;
    const int rows = static_cast<int>(height / m.height) - 2;
    const double column = width / 2;
    std::vector<Sheet> sheets;
    for (std::size_t at = 0; at < lines.size(); at += 2 * static_cast<std::size_t>(rows)) {
        Sheet sheet;
        for (int c = 0; c < 2; ++c)
            for (int r = 0; r < rows; ++r) {
                const std::size_t i = at + static_cast<std::size_t>(c * rows + r);
                if (i >= lines.size() || lines[i].empty()) continue;
                const double x = margin + c * column, y = margin + r * m.height;
                sheet.push_back(
                    {text::layOut(font, px, lines[i], width - c * column), x, y + m.ascent});
            }
        const std::string footer = "Page " + std::to_string(sheets.size() + 1) + "  bench.txt";
        sheet.push_back({text::layOut(italic, px, footer, width), margin,
                         margin + (rows + 1) * m.height + m.ascent});
        sheets.push_back(std::move(sheet));
    }
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        std::perror(argv[2]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const long long pages = writeSheets(sheets, fd);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(fd);
    std::printf("sheets=%lld seconds=%.3f ms_per_sheet=%.3f\n", pages, seconds,
                seconds * 1000 / static_cast<double>(pages));
    return 0;
}
