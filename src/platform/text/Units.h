#pragma once
// The units of a printed page: device pixels at 1200 dpi, points (1/72 inch), and the
// hundredths of a millimetre CUPS gives media in. The one place these facts live.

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

} // namespace text
