#pragma once
// The units of a printed page: device pixels at 1200 dpi, points (1/72 inch), and the
// hundredths of a millimetre CUPS gives media in. The one place these facts live.

#include <cmath>

namespace text {

// Device pixels per inch: every printer of ours draws at this resolution.
constexpr int kDeviceDpi = 1200;
constexpr double kPointsPerInch = 72;
constexpr double kHundredthsMmPerInch = 2540;

constexpr double kPixelsPerPoint = kDeviceDpi / kPointsPerInch;
constexpr double kPointsPerPixel = kPointsPerInch / kDeviceDpi;
constexpr double kPointsPerHundredthMm = kPointsPerInch / kHundredthsMmPerInch;

// A font of `points` at `dpi` device pixels per inch, in pixels per em.
constexpr double pointsToPixels(double points, double dpi) {
    return points * dpi / kPointsPerInch;
}

// An advance as our PDFs' width tables hold it, in whole thousandths of an em, rounded (a line
// of left-to-right text, positioned by the font's own advances, then strays least from them).
// Right-to-left runs advance by these, so that text extraction sees no gaps between their
// letters and reads a word as one word.
inline long pdfWidth(double units, double upem) {
    return static_cast<long>(std::floor(units * 1000 / upem + 0.5 + 1e-9));
}
inline double pdfAdvance(double units, double upem) {
    return static_cast<double>(pdfWidth(units, upem)) * upem / 1000;
}

} // namespace text
