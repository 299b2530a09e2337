#pragma once
// A page as the program drew it (texts at their top-left corners, in device pixels) written
// as a page of our PDF writer: each text laid out by text/ and drawn as the sheet shows it.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Printer.h"
#include "platform/pdf/Content.h"
#include "platform/text/Layout.h"

struct TextOp {
    TFont font;
    int x = 0, y = 0;
    std::string text;
    // A column's edge: the text is cut between characters there. None: the paper's edge.
    std::optional<int> rightEdge;
    // The text already laid out whole by the command that drew it (as far as text/'s measure
    // reaches), or none: the page lays it out.
    std::shared_ptr<const text::Line> line;
};

// One page as drawn: paper in points, its texts in device pixels (1200 dpi) from the
// printable area's top-left corner.
struct PageGeometry {
    double widthPt = 0, heightPt = 0;
    // The printable area's top-left corner and the paper's right edge, in device pixels of
    // the paper.
    double originX = 0, originY = 0, paperWidth = 0;
};

// The page's content, on any thread. Each text's whole advance is white where it covers
// text drawn before it on the page, so a later text covers an earlier one; text that a later
// box covers whole is left out, so that copying gives back only what shows; only what starts
// before the paper's right edge is drawn, and at a column's edge only the characters that end
// by it; underline and strike-out run under the whole text drawn.
pdf::PreparedPage PreparePage(const PageGeometry& geometry, const std::vector<TextOp>& ops);
