#pragma once
// A page's content: what a worker makes of a page on its own, with no document at hand. It
// turns white boxes, laid-out lines and rules into a deflated content stream and lists what the
// stream uses (faces and their glyphs, pictures, invisible text) under page-local names, to
// which Document gives object numbers. Pages are prepared side by side, on any threads.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Layout.h"

namespace pdf {

struct FaceData;
struct Image;

// Device pixels per inch of positions handed to PageContent.
constexpr double pixelsPerInch = 1200;

// A face as one page uses it through resource /F<i>: its glyphs by id, a font of the whole file.
struct FaceUse {
    const FaceData* face = nullptr;
    bool byGlyph = false;
    std::vector<std::uint16_t> glyphs; // sorted, no repeats
    // Glyphs whose cmap gives no character, with the text each first stood for on the page.
    std::vector<std::pair<std::uint16_t, std::string>> texts;
};

// A Type3 font of this page alone (/T<i>), one-byte codes, for what the file's fonts cannot
// say: each code stands for its own text and draws a box (a face's .notdef, glyph /b<k> for the
// page's face k: many characters share the box, and readers that take no ActualText must still
// tell them apart) or nothing (/n: the text of colour pictures, of inkless glyphs, of
// characters left without a glyph).
struct PageFont {
    int codes = 0;           // code 0 is a glyph /m that is never shown
    std::string differences; // the /Differences array's contents
    std::string widths;      // the /Widths array's contents
    std::vector<int> boxes;  // the page's faces whose box some code draws
    std::string toUnicode;   // deflated
};

struct PreparedPage {
    double width = 0, height = 0; // points
    std::string content;          // deflated
    std::vector<FaceUse> faces;
    std::vector<std::shared_ptr<const Image>> images; // /I<i>
    std::vector<PageFont> fonts;
};

class PageContent {
public:
    // The page's size in device pixels; y runs down from the top edge.
    PageContent(double width, double height);
    ~PageContent();
    PageContent(const PageContent&) = delete;
    PageContent& operator=(const PageContent&) = delete;

    // A rectangle filled black or white (white boxes under text, underlines, rules).
    void fill(double x, double y, double width, double height, bool white);
    // The line's runs, its left end at x, on the baseline.
    void draw(const text::Line& line, double x, double baseline);
    void draw(const text::Run& run, double x, double baseline);
    // The page, deflated; the content is empty afterwards.
    PreparedPage finish();

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace pdf
