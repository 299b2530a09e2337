#pragma once
// Laid-out lines made with HarfBuzz directly, for the PDF writer's tests, fuzz target and
// benchmark: faces found by fontconfig, a character's face the first of a list that has it
// (the first face's box where none does), runs of one face and direction shaped whole.
#include <string>
#include <vector>

#include "platform/text/Layout.h"

namespace hblines {

// A face of the font file fontconfig matches for the pattern ("Liberation Sans:italic"),
// loaded once for the process. Synthetic styles are set on it as asked.
const text::FaceInfo& face(const std::string& pattern, bool emboldened = false, double slant = 0);
// A face made from font data in memory (a font built by a test), kept for the process.
const text::FaceInfo& faceFromData(const std::string& data, const std::string& name);

// The text laid out at pixelsPerEm, its characters in the first face that has them.
text::Line layOut(const std::vector<const text::FaceInfo*>& faces, const std::string& utf8,
                  double pixelsPerEm);

} // namespace hblines
