// What the text engine costs per line and per two-up sheet, next to a floor: the same lines
// shaped with HarfBuzz and drawn with cairo_show_glyphs directly, with no fallback, bidi, text
// layer or white box. Also lines of 32 MB, which must cost what the page shows.
#include <benchmark/benchmark.h>
#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <string>
#include <vector>

#include "platform/TextEngine.h"

namespace {
constexpr double kDpi = 1200;
// A4 landscape at 1200 dpi, and the rows of a two-up sheet in Arial 9 pt.
constexpr double kSheetWidth = 14031;
// At the 168 units a row used below, 57 rows take 9576; the footer at 58 * 168 = 9744 still starts
// inside the sheet's height of 595 / 72 * 1200, about 9917.
constexpr int kRows = 57;

// Must report success: any other status would put the surface in an error state, and later drawing
// would do nothing.
cairo_status_t discard(void*, const unsigned char*, unsigned) {
    return CAIRO_STATUS_SUCCESS;
}

// A PDF surface whose output goes nowhere; pages are shown as the benchmark goes.
struct Pdf {
    // Declared before cr, whose initialiser uses it; members are initialised in this order.
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(discard, nullptr, 842, 595);
    cairo_t* cr = cairo_create(surface);
    // From here on callers draw in 1200 dpi units: the factor is 0.06, so kSheetWidth comes to
    // 841.86 of the page's 842 points.
    Pdf() { cairo_scale(cr, 72 / kDpi, 72 / kDpi); }
    ~Pdf() {
        // The context goes first, then finish writes the end of the PDF through discard, and the
        // last call drops the surface itself.
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        cairo_surface_destroy(surface);
    }
};

TFont font(const char* name, int size, TFontStyles style = 0) {
    TFont f;
    f.SetName(name);
    f.SetSize(size);
    f.SetStyle(style);
    return f;
}

// Source-like lines, all different, so no cache of whole lines helps.
const std::vector<std::string>& sourceLines() {
    // A static filled by a lambda is built once, and the language makes other threads wait for it,
    // which the threaded runs of DrawSheet need. After that the lines are only read.
    static const std::vector<std::string> lines = [] {
        std::vector<std::string> v;
        const char* shapes[] = {"    for (int i = 0; i < count%d; ++i) {",
                                "\t\tvalue = table[i] * %d + offset; // scale",
                                "    return CutForMessage(value%d);",
                                "}",
                                "",
                                "// Sheets are independent of each other: %d jobs at most."};
        char buf[128];
        for (int i = 0; i < 4096; ++i) {
            // The shapes take turns by i % 6. Two of them have no %d; snprintf ignores the
            // argument left over.
            std::snprintf(buf, sizeof buf, shapes[i % 6], i);
            v.push_back(buf);
        }
        return v;
    }();
    return lines;
}

// Takes 0 to 2 only, the arguments registered for DrawScriptLine; the order here must match the
// labels set there.
const std::string& scriptLine(int which) {
    static const std::string lines[] = {
        "日本語の文章と中文の文章が混ざった行、漢字とかなを含む。",
        "مرحبا بالعالم، هذا سطر عربي طويل بعض الشيء للقياس",
        "left שלום עולם right 123 mixed Ελληνικά русский 😀 𝐀𝐁𝐂",
    };
    return lines[which];
}

void TextWidthSourceLine(benchmark::State& state) {
    const TFont f = font("Arial", 9);
    const auto& lines = sourceLines();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(TextEngine::TextWidth(f, kDpi, lines[i++ % lines.size()]));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(TextWidthSourceLine);

void DrawSourceLine(benchmark::State& state) {
    const TFont f = font("Arial", 9);
    const auto& lines = sourceLines();
    Pdf pdf;
    std::size_t i = 0;
    for (auto _ : state) {
        const int row = static_cast<int>(i % kRows);
        TextEngine::DrawText(pdf.cr, f, kDpi, 0, row * 168.0, lines[i % lines.size()], kSheetWidth);
        // Cairo keeps a page's drawing until the page is shown, so without this the memory held
        // would grow with the iterations. The cost of a page is thus spread over its 57 lines.
        if (row == kRows - 1) cairo_show_page(pdf.cr);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DrawSourceLine);

void DrawScriptLine(benchmark::State& state) {
    const TFont f = font("Arial", 9);
    const std::string& line = scriptLine(static_cast<int>(state.range(0)));
    Pdf pdf;
    std::size_t i = 0;
    for (auto _ : state) {
        const int row = static_cast<int>(i % kRows);
        TextEngine::DrawText(pdf.cr, f, kDpi, 0, row * 168.0, line, kSheetWidth);
        if (row == kRows - 1) cairo_show_page(pdf.cr);
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "CJK" : state.range(0) == 1 ? "Arabic" : "mixed");
}
BENCHMARK(DrawScriptLine)->Arg(0)->Arg(1)->Arg(2);

// One two-up sheet: both columns, measured then drawn as the printer does, and the footer;
// with BeginPage (argument 1) boxes are filled only over earlier text.
void DrawSheet(benchmark::State& state) {
    const bool tracked = state.range(0) == 1;
    const TFont f = font("Arial", 9);
    const TFont footer = font("Arial", 9, fsItalic);
    const auto& lines = sourceLines();
    Pdf pdf;
    // Starts each thread at another line: thread 1 at 977, thread 7 at 6839, which wraps to 2743.
    // The threads then do not shape the same lines in step.
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 977;
    for (auto _ : state) {
        if (tracked) TextEngine::BeginPage(pdf.cr);
        // A sheet takes 2 * 57 = 114 lines, and i runs on from sheet to sheet, so the 4096 lines
        // last for about 36 sheets before they come round again.
        for (int column = 0; column < 2; ++column)
            for (int row = 0; row < kRows; ++row) {
                const std::string& line = lines[i++ % lines.size()];
                benchmark::DoNotOptimize(TextEngine::TextWidth(f, kDpi, line));
                TextEngine::DrawText(pdf.cr, f, kDpi, column * kSheetWidth / 2, row * 168.0, line,
                                     kSheetWidth);
            }
        TextEngine::DrawText(pdf.cr, footer, kDpi, 0, (kRows + 1) * 168.0,
                             "Page 12    21/12/2026    04:05:06    /home/user/src/main.cpp",
                             kSheetWidth);
        // Closes what BeginPage opened for this sheet, before the page is shown; the next
        // iteration opens its own.
        if (tracked) TextEngine::EndPage(pdf.cr);
        cairo_show_page(pdf.cr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DrawSheet)
    ->Unit(benchmark::kMillisecond)
    ->ArgName("BeginPage")
    ->Arg(0)
    ->Arg(1)
    ->Threads(1)
    ->Threads(2)
    ->Threads(8);

// The floor: HarfBuzz and cairo alone, one face, no fallback, bidi, clusters or white box.
void FloorSheet(benchmark::State& state) {
    // Finding and loading the font happens once, before the timed loop, so the loop holds only
    // shaping, drawing and showing pages.
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans"));
    // FcFontMatch expects a pattern that has been through both substitutions, the configuration's
    // rules first and then the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    // The string belongs to match and is not freed here; it stays valid until match is destroyed
    // at the end.
    FcPatternGetString(match, FC_FILE, 0, &file);
    hb_blob_t* blob = hb_blob_create_from_file(reinterpret_cast<const char*>(file));
    hb_face_t* face = hb_face_create(blob, 0);
    hb_font_t* hbFont = hb_font_create(face);
    const double upem = hb_face_get_upem(face);
    // Made from the same match as the HarfBuzz face, because glyph ids mean something only within
    // one font file.
    cairo_font_face_t* cairoFace = cairo_ft_font_face_create_for_pattern(match);
    hb_buffer_t* buf = hb_buffer_create();
    // A HarfBuzz font starts with its scale at the face's units per em, so advances come in font
    // units. Here px is 9 * 1200 / 72 = 150; with 2048 units per em, an advance of 1024 becomes
    // 75.
    const double px = 9 * kDpi / 72, scale = px / upem;
    const auto& lines = sourceLines();
    std::vector<cairo_glyph_t> glyphs;
    Pdf pdf;
    cairo_set_font_face(pdf.cr, cairoFace);
    cairo_set_font_size(pdf.cr, px);
    std::size_t i = 0;
    for (auto _ : state) {
        for (int column = 0; column < 2; ++column)
            for (int row = 0; row < kRows; ++row) {
                const std::string& line = lines[i++ % lines.size()];
                // Shaping turned the buffer's text into glyphs, so it has to be emptied before the
                // next line. This also resets the direction and script, which are guessed afresh
                // below.
                hb_buffer_clear_contents(buf);
                hb_buffer_add_utf8(buf, line.data(), static_cast<int>(line.size()), 0, -1);
                hb_buffer_guess_segment_properties(buf);
                hb_shape(hbFont, buf, nullptr, 0);
                unsigned n = 0;
                const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
                const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
                glyphs.clear();
                double x = column * kSheetWidth / 2;
                for (unsigned g = 0; g < n; ++g) {
                    // After hb_shape the codepoint field holds a glyph id, which is what cairo
                    // wants. The baseline lies 136 units below the row's top; the glyphs' own
                    // offsets are left out.
                    glyphs.push_back({info[g].codepoint, x, row * 168.0 + 136});
                    x += pos[g].x_advance * scale;
                }
                cairo_show_glyphs(pdf.cr, glyphs.data(), static_cast<int>(glyphs.size()));
            }
        cairo_show_page(pdf.cr);
    }
    state.SetItemsProcessed(state.iterations());
    hb_buffer_destroy(buf);
    cairo_font_face_destroy(cairoFace);
    hb_font_destroy(hbFont);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
    FcPatternDestroy(match);
    FcPatternDestroy(pattern);
}
BENCHMARK(FloorSheet)->Unit(benchmark::kMillisecond);

// Repeats one unit until the line has 32 MB, then adds a "z", so visible text stands at the very
// end. Kinds 2 and 3 begin with an "a" to give the marks and zero-width spaces something to
// follow: kind 2 is 1 + 2 * 16777216 bytes before the "z".
std::string hugeLine(int kind) {
    const std::size_t n = 32u << 20;
    const char* unit[] = {"x", "\xd7\xa9", "\xcc\x81", "\xe2\x80\x8b", "\f"};
    std::string line = kind == 2 || kind == 3 ? "a" : "";
    while (line.size() < n)
        line += unit[kind];
    return line + "z";
}

// A 32 MB line of one kind drawn on a page: Latin, Hebrew, combining marks, zero-width
// spaces, form feeds.
void DrawHugeLine(benchmark::State& state) {
    // Built before the loop, so making the string is not timed.
    const std::string line = hugeLine(static_cast<int>(state.range(0)));
    const TFont f = font("Arial", 9);
    Pdf pdf;
    for (auto _ : state) {
        TextEngine::DrawText(pdf.cr, f, kDpi, 0, 0, line, kSheetWidth);
        benchmark::DoNotOptimize(TextEngine::TextWidth(f, kDpi, line));
        cairo_show_page(pdf.cr);
    }
    // Indexed by the same argument as the units in hugeLine: a new kind needs an entry in both,
    // and a wider DenseRange.
    const char* labels[] = {"Latin", "Hebrew", "combining marks", "zero-width", "form feeds"};
    state.SetLabel(labels[state.range(0)]);
}
// The count is fixed at three, so the framework does not repeat such long lines until its usual
// minimum time is reached.
BENCHMARK(DrawHugeLine)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(3);
} // namespace

BENCHMARK_MAIN();
