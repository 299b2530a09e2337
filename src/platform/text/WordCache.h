#pragma once
// The word cache: lines shaped word by word from each thread's cache of shaped words, where a
// face and script shape their words apart exactly as a whole line.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <hb.h>

#include "Fonts.h"

namespace text {

// Whether any line of the face shapes exactly as its words, each shaped with the spaces next
// to it, joined: decided once per face from its layout tables.
bool wordsShapeApart(hb_face_t* face, hb_font_t* font);

// The language every buffer is shaped in: the locale's, as HarfBuzz guesses it, fetched once
// behind a guard that ThreadSanitizer sees (HarfBuzz publishes its default with atomics of its
// own, which an uninstrumented library hides from it).
hb_language_t shapingLanguage();

// The item's glyphs and positions as HarfBuzz gives them for the whole item (clusters from
// the text's start), put together from its words and runs of spaces shaped apart: `count` of
// them at the start of the vectors, which only grow. False where the item is to be shaped whole.
bool shapeByWords(const Face& face, hb_script_t script, std::string_view text, std::uint32_t begin,
                  std::uint32_t end, hb_buffer_t* buf, std::vector<hb_glyph_info_t>& infos,
                  std::vector<hb_glyph_position_t>& positions, unsigned& count);

// shapeByWords for a left-to-right item that is the whole of `text`, every word of it cached,
// laid straight into the run's glyphs (at `scale` pixels a font unit), clusters and width as
// the shaper lays out what shapeByWords gives. False, with nothing changed but the run, where
// shapeByWords is to be asked instead.
bool layKnownWords(const Face& face, hb_script_t script, std::string_view text, double scale,
                   Run& run);

// Whether this thread shapes by words (on by default; off, every run is shaped whole), and
// how many words its cache has served.
void useWordCache(bool on);
bool wordCacheOn();
std::size_t wordCacheHits();

} // namespace text
