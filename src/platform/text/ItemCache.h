#pragma once
// The item cache: short items shaped whole (right-to-left words, emoji sequences, runs of a
// fallback face) kept per thread by face, script, direction, their bytes and the context
// HarfBuzz reads around them, so that a line measured again and again shapes each once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <hb.h>

#include "Fonts.h"

namespace text {

// The item text[begin, end) shaped into `buf` by HarfBuzz, with the rest of the text as its
// context.
void shapeWhole(const Face& face, hb_script_t script, bool rtl, std::string_view text,
                std::uint32_t begin, std::uint32_t end, hb_buffer_t* buf);

// The item text[begin, end) shaped in the face as hb_shape gives it with the rest of the text
// as its context (clusters from the text's start): `count` glyphs at the start of the
// vectors, which only grow. Served from the thread's cache where it was shaped before.
void shapeItem(const Face& face, hb_script_t script, bool rtl, std::string_view text,
               std::uint32_t begin, std::uint32_t end, hb_buffer_t* buf,
               std::vector<hb_glyph_info_t>& infos, std::vector<hb_glyph_position_t>& positions,
               unsigned& count);

// Items this thread's cache has served.
std::size_t itemCacheHits();

} // namespace text
