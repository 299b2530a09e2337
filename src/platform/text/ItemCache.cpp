// The item cache. HarfBuzz reads at most five characters of context on each side of an item,
// and only to join Arabic-like letters across its ends (and to know whether there is any
// before it): joining stops at the first character that is not transparent, so the context
// is kept up to the first space on each side, which never joins.
#include "ItemCache.h"

#include <cstring>
#include <string_view>
#include <unordered_map>

#include "WordCache.h"

namespace text {
namespace {

// hb_buffer_t's context length.
constexpr int kContextChars = 5;
constexpr std::size_t kMaxCachedItemBytes = 96;
constexpr std::size_t kMaxCachedItems = 8192;
constexpr std::size_t kMaxItemCacheBytes = 1u << 20;

struct ItemGlyph {
    hb_codepoint_t glyph;
    std::uint32_t cluster; // from the item's first byte
    hb_position_t xAdvance, xOffset, yOffset;
};

struct Entry {
    std::uint32_t first = 0, count = 0;
};

struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct ItemCache {
    std::unordered_map<std::string, Entry, Hash, std::equal_to<>> items;
    std::vector<ItemGlyph> glyphs;
    std::size_t bytes = 0;
    std::size_t hits = 0;
};

ItemCache& itemCache() {
    thread_local ItemCache cache;
    return cache;
}

bool continuation(char b) {
    return (static_cast<unsigned char>(b) & 0xC0) == 0x80;
}

// Where the context HarfBuzz sees before `begin` starts, as far as it can matter.
std::uint32_t contextBefore(std::string_view text, std::uint32_t begin) {
    std::uint32_t at = begin;
    for (int n = 0; n < kContextChars && at > 0; ++n) {
        do
            --at;
        while (at > 0 && continuation(text[at]));
        if (text[at] == ' ') break;
    }
    return at;
}

// Where the context after `end` ends, as far as it can matter.
std::uint32_t contextAfter(std::string_view text, std::uint32_t end) {
    std::uint32_t at = end;
    const auto size = static_cast<std::uint32_t>(text.size());
    for (int n = 0; n < kContextChars && at < size; ++n) {
        const bool space = text[at] == ' ';
        do
            ++at;
        while (at < size && continuation(text[at]));
        if (space) break;
    }
    return at;
}

void copyOut(const hb_glyph_info_t* info, const hb_glyph_position_t* pos, unsigned n,
             std::vector<hb_glyph_info_t>& infos, std::vector<hb_glyph_position_t>& positions) {
    if (infos.size() < n) {
        infos.resize(n * 2);
        positions.resize(n * 2);
    }
    std::memcpy(infos.data(), info, n * sizeof *info);
    std::memcpy(positions.data(), pos, n * sizeof *pos);
}

} // namespace

void shapeWhole(const Face& face, hb_script_t script, bool rtl, std::string_view text,
                std::uint32_t begin, std::uint32_t end, hb_buffer_t* buf) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, text.data(), static_cast<int>(text.size()), begin,
                       static_cast<int>(end - begin));
    hb_buffer_set_direction(buf, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, script);
    hb_buffer_set_language(buf, shapingLanguage());
    hb_buffer_guess_segment_properties(buf);
    hb_shape(face.hb, buf, nullptr, 0);
}

void shapeItem(const Face& face, hb_script_t script, bool rtl, std::string_view text,
               std::uint32_t begin, std::uint32_t end, hb_buffer_t* buf,
               std::vector<hb_glyph_info_t>& infos, std::vector<hb_glyph_position_t>& positions,
               unsigned& count) {
    if (end - begin > kMaxCachedItemBytes || !wordCacheOn()) {
        shapeWhole(face, script, rtl, text, begin, end, buf);
        const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
        copyOut(info, hb_buffer_get_glyph_positions(buf, &count), count, infos, positions);
        return;
    }
    ItemCache& cache = itemCache();
    const std::uint32_t from = contextBefore(text, begin), to = contextAfter(text, end);
    // The face, script and direction, then the lengths of the context before and of the item,
    // then the bytes.
    thread_local std::string key;
    key.clear();
    const Face* facePtr = &face;
    key.append(reinterpret_cast<const char*>(&facePtr), sizeof facePtr);
    key.append(reinterpret_cast<const char*>(&script), sizeof script);
    key += static_cast<char>(rtl);
    key += static_cast<char>(begin - from);
    key += static_cast<char>(end - begin);
    key.append(text.substr(from, to - from));
    if (auto it = cache.items.find(std::string_view(key)); it != cache.items.end()) {
        ++cache.hits;
        count = it->second.count;
        if (infos.size() < count) {
            infos.resize(count * 2);
            positions.resize(count * 2);
        }
        const ItemGlyph* g = cache.glyphs.data() + it->second.first;
        for (unsigned k = 0; k < count; ++k) {
            infos[k] = hb_glyph_info_t{};
            infos[k].codepoint = g[k].glyph;
            infos[k].cluster = g[k].cluster + begin;
            positions[k] = hb_glyph_position_t{};
            positions[k].x_advance = g[k].xAdvance;
            positions[k].x_offset = g[k].xOffset;
            positions[k].y_offset = g[k].yOffset;
        }
        return;
    }
    shapeWhole(face, script, rtl, text, begin, end, buf);
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    copyOut(info, pos, count, infos, positions);
    const std::size_t cost = key.size() + 64 + sizeof(Entry) + count * sizeof(ItemGlyph);
    if (cache.items.size() >= kMaxCachedItems || cache.bytes + cost > kMaxItemCacheBytes) {
        // Full: start afresh.
        cache.items.clear();
        cache.glyphs.clear();
        cache.bytes = 0;
    }
    Entry e{static_cast<std::uint32_t>(cache.glyphs.size()), count};
    for (unsigned k = 0; k < count; ++k)
        cache.glyphs.push_back({info[k].codepoint, info[k].cluster - begin, pos[k].x_advance,
                                pos[k].x_offset, pos[k].y_offset});
    cache.bytes += cost;
    cache.items.emplace(key, e);
}

std::size_t itemCacheHits() {
    return itemCache().hits;
}

} // namespace text
