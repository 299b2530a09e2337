#pragma once
// Cutting a laid-out line at a right edge, for whatever draws it: what lies beyond the edge
// is neither drawn nor copied.
#include "Layout.h"

namespace text {

// How far from its left end the line shows when only characters that end within `room` may
// show: the start of the first one (in visual order) that ends past it.
double widthOfWholeChars(const Line& line, double room);

// The run as far as its clusters start before `room` (from the run's left end). Returns `run`
// itself when all of it starts in the room, else the part that does, built in `part`.
const Run& clippedRun(const Run& run, double room, Run& part);

} // namespace text
