#pragma once
// The bidi embedding levels of a left-to-right paragraph, as fribidi resolves them. A line of
// letters, digits, spaces and punctuation (no explicit controls, isolates, brackets,
// separators or boundary neutrals) is resolved here in one pass per rule, a tenth of fribidi's
// work; any other line goes to fribidi.
#include <cstddef>
#include <vector>

#include <fribidi.h>

namespace text {

// The levels of chars[0, n) in a paragraph of base direction left-to-right; `types` are their
// fribidi types. False where fribidi failed (the levels are then all 0).
bool leftToRightLevels(const char32_t* chars, const FriBidiCharType* types, std::size_t n,
                       FriBidiLevel* levels);

// The same by fribidi alone, for comparison.
bool fribidiLeftToRightLevels(const char32_t* chars, const FriBidiCharType* types, std::size_t n,
                              FriBidiLevel* levels);

} // namespace text
