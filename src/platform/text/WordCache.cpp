// The word cache: a thread's shaped words, by face, script and the spaces around them, put
// together into a whole item's glyphs; and whether a face's lines shape as their words do.
// The latter reads the GSUB, GPOS and kern tables itself: HarfBuzz's unsafe-to-concat flags
// answer per shaping, not per face, and mark every word next to a kerned space.
#include "WordCache.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include <hb-aat.h>
#include <hb-ot.h>

namespace text {
namespace {

std::uint16_t be16(const char* p) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(p[0]) << 8) |
                                      static_cast<unsigned char>(p[1]));
}

// A font table read with every offset checked: a damaged font only loses the word cache.
struct TableReader {
    const char* data = nullptr;
    unsigned size = 0;
    bool ok = true;
    unsigned u16(unsigned at) {
        if (at + 2 > size) {
            ok = false;
            return 0;
        }
        return be16(data + at);
    }
    unsigned u32(unsigned at) { return (u16(at) << 16) | u16(at + 2); }
};

// HarfBuzz's lookup flag that skips base glyphs, the space among them.
constexpr unsigned kIgnoreBaseGlyphs = 0x2;

// The glyph's class in the class definition at `at` (0 where it names none).
unsigned glyphClass(TableReader& t, unsigned at, hb_codepoint_t glyph) {
    if (t.u16(at) == 1) {
        const unsigned start = t.u16(at + 2), count = t.u16(at + 4);
        return glyph >= start && glyph - start < count ? t.u16(at + 6 + 2 * (glyph - start)) : 0;
    }
    for (unsigned n = t.u16(at + 2), r = at + 4; n > 0 && t.ok; --n, r += 6)
        if (glyph >= t.u16(r) && glyph <= t.u16(r + 2)) return t.u16(r + 4);
    return 0;
}

// Whether the GSUB or GPOS lookups of the face leave the space glyph out of every context:
// no substitution sees it, no lookup skips over it, and positioning touches it only by
// kerning pairs that move the pair's first glyph alone (no skip past the second), whose
// adjustment the spaces shaped with each word carry.
bool lookupsSpareSpace(hb_face_t* face, hb_tag_t table, hb_codepoint_t space) {
    hb_blob_t* blob = hb_face_reference_table(face, table);
    TableReader t;
    t.data = hb_blob_get_data(blob, &t.size);
    const bool gsub = table == HB_OT_TAG_GSUB;
    bool spared = true;
    const unsigned count = hb_ot_layout_table_get_lookup_count(face, table);
    const unsigned list = count ? t.u16(8) : 0;
    hb_set_t* glyphs = hb_set_create();
    for (unsigned i = 0; i < count && spared && t.ok; ++i) {
        const unsigned lookup = list + t.u16(list + 2 + 2 * i);
        const unsigned type = t.u16(lookup), flags = t.u16(lookup + 2),
                       subtables = t.u16(lookup + 4);
        if (flags & kIgnoreBaseGlyphs) spared = false;
        hb_set_clear(glyphs);
        hb_ot_layout_lookup_collect_glyphs(face, table, i, glyphs, glyphs, glyphs, glyphs);
        const bool hasSpace = hb_set_has(glyphs, space);
        if (gsub && hasSpace) spared = false;
        for (unsigned s = 0; s < subtables && spared; ++s) {
            unsigned sub = lookup + t.u16(lookup + 6 + 2 * s), kind = type;
            if (kind == (gsub ? 7u : 9u)) { // extension: the real type and subtable
                kind = t.u16(sub + 2);
                sub += t.u32(sub + 4);
            }
            // Contexts by class match a glyph of class 0 without naming it: the space must
            // have a class of its own in each of them.
            const unsigned context = gsub ? 5 : 7, chained = gsub ? 6 : 8;
            if ((kind == context || kind == chained) && t.u16(sub) == 2) {
                // One class definition for a context, three (before, input, after) chained.
                const unsigned last = kind == context ? 4 : 8;
                for (unsigned offset = 4; offset <= last; offset += 2)
                    if (t.u16(sub + offset) && glyphClass(t, sub + t.u16(sub + offset), space) == 0)
                        spared = false;
            }
            if (gsub) continue;
            // A pair of class 2 matches a space as class 0 without naming it, and a
            // second value then skips it.
            const bool skipsSecond = kind == 2 && t.u16(sub + 6) != 0;
            if (hasSpace ? (kind != 1 && kind != 2) || skipsSecond : skipsSecond && t.u16(sub) == 2)
                spared = false;
        }
    }
    hb_set_destroy(glyphs);
    hb_blob_destroy(blob);
    return spared && t.ok;
}

} // namespace

hb_language_t shapingLanguage() {
    static const hb_language_t language = hb_language_get_default();
    return language;
}

bool wordsShapeApart(hb_face_t* face, hb_font_t* font) {
    hb_codepoint_t space = 0;
    if (!hb_font_get_nominal_glyph(font, ' ', &space)) return false;
    if (hb_aat_layout_has_substitution(face) || hb_aat_layout_has_positioning(face) ||
        hb_aat_layout_has_tracking(face))
        return false;
    if (!lookupsSpareSpace(face, HB_OT_TAG_GSUB, space) ||
        !lookupsSpareSpace(face, HB_OT_TAG_GPOS, space))
        return false;
    // A legacy kern table: plain horizontal pairs adjust the two glyphs of a pair alone,
    // which the spaces shaped with each word carry; a state machine or cross-stream
    // kerning reaches further.
    hb_blob_t* kern = hb_face_reference_table(face, HB_TAG('k', 'e', 'r', 'n'));
    TableReader t;
    t.data = hb_blob_get_data(kern, &t.size);
    bool pairs = true;
    if (t.size > 0) {
        if (t.u16(0) != 0) pairs = false; // Apple's layout
        for (unsigned n = t.u16(2), at = 4; pairs && n > 0 && t.ok; --n) {
            const unsigned coverage = t.u16(at + 4), format = coverage >> 8;
            if ((format != 0 && format != 2) || (coverage & 0x6) != 0) pairs = false;
            at += t.u16(at + 2);
        }
    }
    hb_blob_destroy(kern);
    return pairs && t.ok;
}

namespace {

// A glyph as HarfBuzz places it, its cluster counted from its word's first byte.
struct WordGlyph {
    hb_codepoint_t glyph;
    std::uint32_t cluster;
    hb_position_t xAdvance, xOffset, yOffset;
};

// A word's glyphs in the store, and what the space before and the space after it gain from
// kerning with it (over a space shaped alone).
struct ShapedWord {
    std::uint32_t first = 0, count = 0;
    WordGlyph lead{}, trail{};
    // A glyph a byte, each its own cluster: most words of ASCII text.
    bool simple = false;
    // Simple, and each glyph on the baseline where the pen is, the pen moving right.
    bool flat = false;
};

// Shaped words per thread (no lock), by face, script, the spaces around and the bytes; full,
// it starts afresh.
struct WordCache {
    // Words are short: eight bytes at a time, mixed once at the end.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            constexpr std::uint64_t k = 0x9E3779B97F4A7C15ull;
            std::uint64_t h = s.size() * k;
            std::size_t i = 0;
            for (; i + 8 <= s.size(); i += 8) {
                std::uint64_t chunk;
                std::memcpy(&chunk, s.data() + i, 8);
                h = (h ^ chunk) * k;
                h ^= h >> 32;
            }
            // The last 1 to 7 bytes without a loop: two overlapping words of four, or the
            // first, middle and last byte.
            if (const std::size_t rest = s.size() - i; rest >= 4) {
                std::uint32_t lo, hi;
                std::memcpy(&lo, s.data() + i, 4);
                std::memcpy(&hi, s.data() + s.size() - 4, 4);
                h = (h ^ (lo | std::uint64_t{hi} << 32)) * k;
            } else if (rest > 0) {
                const auto byte = [&](std::size_t at) {
                    return std::uint64_t{static_cast<unsigned char>(s[at])};
                };
                h = (h ^ (byte(i) | byte(i + rest / 2) << 8 | byte(s.size() - 1) << 16)) * k;
            }
            h ^= h >> 29;
            h *= 0xBF58476D1CE4E5B9ull;
            return static_cast<std::size_t>(h ^ (h >> 32));
        }
    };
    // The words of one face, script and sides, keyed by their bytes alone: a line's words
    // are looked up without building a key.
    struct Table {
        const Face* face;
        hb_script_t script;
        unsigned sides;
        std::unordered_map<std::string, ShapedWord, Hash, std::equal_to<>> words;
    };
    // A deque: its tables stay where they are as it grows.
    std::deque<Table> tables;
    Table* last = nullptr;
    // The tables of the face and script of the last item, by sides (nullptr: none yet).
    const Face* lastFace = nullptr;
    hb_script_t lastScript = HB_SCRIPT_INVALID;
    Table* bySides[4] = {};
    // Runs of one to eight spaces in the table of pieces without sides, as found last: most
    // lines ask for them between every two words.
    const Table* spacesTable = nullptr;
    unsigned spacesGeneration = 0;
    const ShapedWord* spaces[9] = {};
    std::size_t words = 0;
    std::vector<WordGlyph> glyphs;
    std::size_t bytes = 0;
    std::vector<WordGlyph> scratch; // a word too long to keep
    std::size_t hits = 0;
    unsigned seen = 0, known = 0, unlearnt = 0;
    // Counts the times the cache started afresh: a word's place in `glyphs` holds until then.
    unsigned generation = 0;
    bool on = true;
    // The words found lately, one a slot by hash, in front of the tables: a line's words are
    // then found without a bucket's search and a call to compare their bytes.
    // Words of up to eight bytes (most) go by their bytes packed into a number, compared at
    // once; longer ones by hash and bytes.
    struct Found {
        const Table* table = nullptr;
        unsigned generation = 0;
        std::uint32_t size = 0;
        std::uint64_t packed = 0; // the bytes, or the hash of a longer word
        const std::string* key = nullptr;
        const ShapedWord* word = nullptr;
    };
    static constexpr std::size_t kFound = 1024;
    std::vector<Found> found = std::vector<Found>(kFound);
};
constexpr std::size_t kMaxCachedWordBytes = 64;
constexpr std::size_t kMaxCachedWords = 4096;
constexpr std::size_t kMaxWordCacheBytes = 1u << 20;
constexpr unsigned kWordsLearnedPerItem = 2;
constexpr std::size_t kEagerlyLearnedWords = 512;

WordCache& wordCache() {
    thread_local WordCache cache;
    return cache;
}

// Shapes the piece (a word, or a run of spaces) with a space before and after it where asked,
// appending its own glyphs to `store`. False where the spaces did not come out as glyphs of
// their own, which a face that shapes by word never does.
bool shapePiece(const Face& face, hb_script_t script, std::string_view piece, bool before,
                bool after, hb_buffer_t* buf, std::vector<WordGlyph>& store, ShapedWord& out) {
    thread_local std::string context;
    context.clear();
    if (before) context.push_back(' ');
    context.insert(context.end(), piece.begin(), piece.end());
    if (after) context.push_back(' ');
    hb_buffer_clear_contents(buf);
    hb_buffer_add_utf8(buf, context.data(), static_cast<int>(context.size()), 0,
                       static_cast<int>(context.size()));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_script(buf, script);
    hb_buffer_set_language(buf, shapingLanguage());
    hb_buffer_guess_segment_properties(buf);
    hb_shape(face.hb, buf, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    const unsigned from = before ? 1 : 0;
    const std::uint32_t last = static_cast<std::uint32_t>(context.size()) - 1;
    if (count < from + (after ? 1 : 0)) return false;
    const unsigned to = count - (after ? 1 : 0);
    if (before && (info[0].cluster != 0 || (count > 1 && info[1].cluster == 0))) return false;
    if (after &&
        (info[count - 1].cluster != last || (count > 1 && info[count - 2].cluster == last)))
        return false;
    out.first = static_cast<std::uint32_t>(store.size());
    out.count = to - from;
    out.simple = out.count == piece.size();
    out.flat = true;
    for (unsigned g = from; g < to; ++g) {
        store.push_back({info[g].codepoint, info[g].cluster - from, pos[g].x_advance,
                         pos[g].x_offset, pos[g].y_offset});
        out.simple = out.simple && info[g].cluster - from == g - from;
        out.flat = out.flat && pos[g].x_offset == 0 && pos[g].y_offset == 0 && pos[g].x_advance > 0;
    }
    out.flat = out.flat && out.simple;
    out.lead =
        before ? WordGlyph{info[0].codepoint, 0, pos[0].x_advance, pos[0].x_offset, pos[0].y_offset}
               : WordGlyph{};
    out.trail = after ? WordGlyph{info[count - 1].codepoint, 0, pos[count - 1].x_advance,
                                  pos[count - 1].x_offset, pos[count - 1].y_offset}
                      : WordGlyph{};
    return true;
}

WordCache::Table& wordTable(WordCache& cache, const Face& face, hb_script_t script, bool before,
                            bool after) {
    const unsigned sides = (before ? 1 : 0) | (after ? 2 : 0);
    auto fits = [&](const WordCache::Table& t) {
        return t.face == &face && t.script == script && t.sides == sides;
    };
    if (cache.last && fits(*cache.last)) return *cache.last;
    for (WordCache::Table& t : cache.tables)
        if (fits(t)) return *(cache.last = &t);
    cache.tables.push_back({&face, script, sides, {}});
    if (cache.lastFace == &face && cache.lastScript == script)
        cache.bySides[sides] = &cache.tables.back();
    return *(cache.last = &cache.tables.back());
}

// The piece's glyphs from the cache, shaped on a miss where `shape` is set; nullptr where it
// is not cached and not shaped, or cannot be shaped apart. They stay valid until the next call.
const WordGlyph* cachedPiece(const Face& face, hb_script_t script, std::string_view piece,
                             bool before, bool after, hb_buffer_t* buf, ShapedWord& out,
                             bool shape = true) {
    WordCache& cache = wordCache();
    if (WordCache::Table& table = wordTable(cache, face, script, before, after);
        !table.words.empty())
        if (auto it = table.words.find(piece); it != table.words.end()) {
            if (shape) ++cache.hits;
            out = it->second;
            return cache.glyphs.data() + out.first;
        }
    if (!shape) return nullptr;
    // The spaces around the word count their gain over a space shaped alone.
    WordGlyph alone{};
    if (before || after) {
        ShapedWord lone;
        const WordGlyph* space = cachedPiece(face, script, " ", false, false, buf, lone);
        if (!space || lone.count != 1) return nullptr;
        alone = *space;
    }
    const bool keep = piece.size() <= kMaxCachedWordBytes;
    std::vector<WordGlyph>& store = keep ? cache.glyphs : cache.scratch;
    if (!keep) store.clear();
    const std::size_t size = store.size();
    if (!shapePiece(face, script, piece, before, after, buf, store, out)) {
        store.resize(size);
        return nullptr;
    }
    for (WordGlyph* side : {&out.lead, &out.trail}) {
        side->xAdvance -= alone.xAdvance;
        side->xOffset -= alone.xOffset;
        side->yOffset -= alone.yOffset;
    }
    if (!before) out.lead = {};
    if (!after) out.trail = {};
    if (keep) {
        const std::size_t cost =
            piece.size() + 16 + sizeof(ShapedWord) + 64 + out.count * sizeof(WordGlyph);
        if (cache.words >= kMaxCachedWords || cache.bytes + cost > kMaxWordCacheBytes) {
            // Full: start afresh with this word alone.
            store.erase(store.begin(), store.begin() + out.first);
            store.resize(out.count);
            for (WordCache::Table& t : cache.tables)
                t.words.clear();
            cache.words = 0;
            cache.bytes = 0;
            ++cache.generation;
            out.first = 0;
        }
        cache.bytes += cost;
        ++cache.words;
        wordTable(cache, face, script, before, after).words.emplace(std::string(piece), out);
    }
    return store.data() + out.first;
}

void addPosition(hb_glyph_position_t& to, const WordGlyph& delta) {
    to.x_advance += delta.xAdvance;
    to.x_offset += delta.xOffset;
    to.y_offset += delta.yOffset;
}

// Appends the word's glyphs at `count`, its clusters moved by `at`.
inline void appendGlyphs(const WordGlyph* g, std::uint32_t n, std::uint32_t at,
                         std::vector<hb_glyph_info_t>& infos,
                         std::vector<hb_glyph_position_t>& positions, unsigned& count) {
    const unsigned first = count;
    count += n;
    if (infos.size() < count) {
        infos.resize(count * 2);
        positions.resize(count * 2);
    }
    // Filled in place: a struct built on the stack and copied stalls on every glyph.
    hb_glyph_info_t* info = infos.data() + first;
    hb_glyph_position_t* pos = positions.data() + first;
    for (std::uint32_t k = 0; k < n; ++k) {
        info[k].codepoint = g[k].glyph;
        info[k].cluster = g[k].cluster + at;
        pos[k].x_advance = g[k].xAdvance;
        pos[k].x_offset = g[k].xOffset;
        pos[k].y_offset = g[k].yOffset;
    }
}

// Points bySides at the face and script's tables.
void selectTables(WordCache& cache, const Face& face, hb_script_t script) {
    if (cache.lastFace == &face && cache.lastScript == script) return;
    cache.lastFace = &face;
    cache.lastScript = script;
    for (WordCache::Table*& table : cache.bySides)
        table = nullptr;
    for (WordCache::Table& t : cache.tables)
        if (t.face == &face && t.script == script) cache.bySides[t.sides] = &t;
}

// Whether the n bytes at a and b are the same, for the short words of a line: by words of
// eight or four bytes, overlapping at the end, within the bytes.
bool sameBytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8) {
        std::uint64_t x, y;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&x, a + i, 8);
            std::memcpy(&y, b + i, 8);
            if (x != y) return false;
        }
        std::memcpy(&x, a + n - 8, 8);
        std::memcpy(&y, b + n - 8, 8);
        return x == y;
    }
    if (n >= 4) {
        std::uint32_t x0, y0, x1, y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + n - 4, 4);
        std::memcpy(&y1, b + n - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The piece's cached glyphs in the table, or nullptr: through the words found lately.
[[gnu::always_inline]] inline const ShapedWord*
knownPiece(WordCache& cache, const WordCache::Table& table, std::string_view piece) {
    const std::size_t size = piece.size();
    const char* const p = piece.data();
    std::uint64_t packed;
    std::size_t slot;
    const bool small = size <= 8;
    if (small) {
        // Two overlapping words of four, or the first, middle and last byte: with the size,
        // the bytes themselves.
        if (size >= 4) {
            std::uint32_t lo, hi;
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + size - 4, 4);
            packed = lo | std::uint64_t{hi} << 32;
        } else {
            const auto byte = [&](std::size_t at) {
                return std::uint64_t{static_cast<unsigned char>(p[at])};
            };
            packed = size ? byte(0) | byte(size / 2) << 8 | byte(size - 1) << 16 : 0;
        }
        slot = static_cast<std::size_t>(((packed + size) * 0x9E3779B97F4A7C15ull) >> 54);
    } else {
        packed = WordCache::Hash{}(piece);
        slot = static_cast<std::size_t>(packed);
    }
    WordCache::Found& f = cache.found[slot & (WordCache::kFound - 1)];
    if (f.table == &table && f.generation == cache.generation && f.size == size &&
        f.packed == packed && (small || sameBytes(f.key->data(), p, size)))
        return f.word;
    const auto it = table.words.find(piece);
    if (it == table.words.end()) return nullptr;
    f = {&table, cache.generation, static_cast<std::uint32_t>(size),
         packed, &it->first,       &it->second};
    return &it->second;
}

// The first space in [at, end), or end: eight bytes at a time.
std::uint32_t nextSpace(const char* bytes, std::uint32_t at, std::uint32_t end) {
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; at + 8 <= end; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + at, 8);
        word ^= 0x20 * ones;
        // The lowest high bit set is the first zero byte, the first space.
        if (const std::uint64_t zero = (word - ones) & ~word & highs)
            return at + static_cast<std::uint32_t>(__builtin_ctzll(zero) / 8);
    }
    while (at < end && bytes[at] != ' ')
        ++at;
    return at;
}

// shapeByWords where every word and run of spaces of the item is cached (most items): one
// pass, each table found once. False, with nothing changed, where any piece is not known.
bool allKnown(WordCache& cache, const Face& face, hb_script_t script, std::string_view text,
              std::uint32_t begin, std::uint32_t end, std::vector<hb_glyph_info_t>& infos,
              std::vector<hb_glyph_position_t>& positions, unsigned& count) {
    selectTables(cache, face, script);
    unsigned n = 0, words = 0, pieces = 0;
    WordGlyph trail{};
    for (std::uint32_t at = begin; at < end;) {
        const bool spaces = text[at] == ' ';
        std::uint32_t stop = at;
        while (stop < end && (text[stop] == ' ') == spaces)
            ++stop;
        const bool before = !spaces && at > begin, after = !spaces && stop < end;
        const WordCache::Table* table = cache.bySides[(before ? 1 : 0) | (after ? 2 : 0)];
        if (!table) return false;
        const auto it = table->words.find(text.substr(at, stop - at));
        if (it == table->words.end()) return false;
        const ShapedWord& w = it->second;
        if (spaces && w.count != stop - at) return false;
        const unsigned first = n;
        appendGlyphs(cache.glyphs.data() + w.first, w.count, at, infos, positions, n);
        // Kerning between a word and the spaces next to it.
        if (spaces && at > begin) addPosition(positions[first], trail);
        if (before) addPosition(positions[first - 1], w.lead);
        trail = w.trail;
        words += spaces ? 0 : 1;
        ++pieces;
        at = stop;
    }
    cache.seen += words;
    cache.known += words;
    if (cache.seen > 4096) cache.seen /= 2, cache.known /= 2;
    cache.hits += pieces;
    count = n;
    return true;
}

} // namespace

// The item's glyphs and positions as HarfBuzz gives them for the whole item (clusters from
// the text's start), put together from its words and runs of spaces shaped apart: `count` of
// them at the start of the vectors, which only grow. False where the item is to be shaped whole.
bool shapeByWords(const Face& face, hb_script_t script, std::string_view text, std::uint32_t begin,
                  std::uint32_t end, hb_buffer_t* buf, std::vector<hb_glyph_info_t>& infos,
                  std::vector<hb_glyph_position_t>& positions, unsigned& count) {
    // Words seen lately, and how many were known. Once the cache has some words, where few
    // were known only every eighth item is looked up at all, so that a text of ever new words
    // costs little more than without the cache.
    WordCache& cache = wordCache();
    if (cache.words >= kEagerlyLearnedWords && cache.known * 8 < cache.seen &&
        ++cache.unlearnt % 8 != 0)
        return false;
    if (allKnown(cache, face, script, text, begin, end, infos, positions, count)) return true;
    // Where more than a quarter of the words are new, shaping each costs more than shaping the
    // item whole: it is shaped whole, and a few of its new words are kept for next time.
    unsigned words = 0, misses = 0;
    // The item's words and runs of spaces, each looked up once.
    struct Piece {
        std::uint32_t at, stop;
        bool spaces, before, after, found;
        ShapedWord w;
    };
    thread_local std::vector<Piece> pieces;
    pieces.clear();
    const unsigned generation = cache.generation;
    for (std::uint32_t at = begin; at < end;) {
        const bool spaces = text[at] == ' ';
        std::uint32_t stop = at;
        while (stop < end && (text[stop] == ' ') == spaces)
            ++stop;
        Piece p{at, stop, spaces, !spaces && at > begin, !spaces && stop < end, false, {}};
        p.found = cachedPiece(face, script, text.substr(at, stop - at), p.before, p.after, buf, p.w,
                              false) != nullptr;
        if (!spaces) {
            ++words;
            if (!p.found) ++misses;
        }
        pieces.push_back(p);
        at = stop;
    }
    cache.seen += words;
    cache.known += words - misses;
    if (cache.seen > 4096) cache.seen /= 2, cache.known /= 2;
    if (misses * 4 > words) {
        unsigned learnt = 0;
        for (const Piece& p : pieces) {
            // A word too long to keep would be shaped for nothing (runs of invalid bytes).
            if (p.spaces || p.found || p.stop - p.at > kMaxCachedWordBytes) continue;
            if (learnt++ == kWordsLearnedPerItem) break;
            ShapedWord w;
            cachedPiece(face, script, text.substr(p.at, p.stop - p.at), p.before, p.after, buf, w);
        }
        return false;
    }
    count = 0;
    WordGlyph trail{};
    for (Piece& p : pieces) {
        const WordGlyph* g = nullptr;
        if (p.found && cache.generation == generation) {
            g = cache.glyphs.data() + p.w.first;
            ++cache.hits;
        } else {
            g = cachedPiece(face, script, text.substr(p.at, p.stop - p.at), p.before, p.after, buf,
                            p.w);
        }
        const ShapedWord& w = p.w;
        if (!g || (p.spaces && w.count != p.stop - p.at)) return false;
        const unsigned first = count;
        count += w.count;
        if (infos.size() < count) {
            infos.resize(count * 2);
            positions.resize(count * 2);
        }
        // Filled in place: a struct built on the stack and copied stalls on every glyph.
        for (std::uint32_t k = 0; k < w.count; ++k) {
            infos[first + k].codepoint = g[k].glyph;
            infos[first + k].cluster = g[k].cluster + p.at;
            positions[first + k].x_advance = g[k].xAdvance;
            positions[first + k].x_offset = g[k].xOffset;
            positions[first + k].y_offset = g[k].yOffset;
        }
        // Kerning between a word and the spaces next to it.
        if (p.spaces && p.at > begin) addPosition(positions[first], trail);
        if (p.before) addPosition(positions[first - 1], w.lead);
        trail = w.trail;
    }
    return true;
}

bool layKnownWords(const Face& face, hb_script_t script, std::string_view text, double scale,
                   Run& run) {
    WordCache& cache = wordCache();
    // Where shapeByWords might skip the cache, it decides.
    if (cache.words >= kEagerlyLearnedWords && cache.known * 8 < cache.seen) return false;
    selectTables(cache, face, script);
    const auto end = static_cast<std::uint32_t>(text.size());
    // One pass, the glyphs written in place: room for a glyph a byte (most words), more made
    // where a word needs it, and the vectors cut to the glyphs placed at the end.
    if (run.glyphs.size() < end) run.glyphs.resize(end);
    if (run.clusters.size() < run.glyphs.size()) run.clusters.resize(run.glyphs.size());
    std::size_t room = run.glyphs.size();
    Glyph* out = run.glyphs.data();
    Cluster* clusters = run.clusters.data();
    std::size_t n = 0;
    unsigned words = 0, pieces = 0;
    // Simple: every piece so far a glyph a byte, so a glyph's index is its byte's.
    bool simple = true, flat = true;
    // Each glyph placed as shapeItem places HarfBuzz's glyphs, to the last bit: a word's lead
    // kerning, known only at the word, moves the glyph before it, which is then placed again
    // from the same numbers. Where the run is not simple, the glyphs' clusters go in the
    // clusters' storage first, then are grouped in place.
    double gx = 0, before = 0; // the pen after and before the last glyph placed
    hb_position_t advance = 0, xOffset = 0, yOffset = 0; // the last glyph's numbers
    WordGlyph trail{};
    const WordGlyph* const store = cache.glyphs.data();
    const char* const bytes = text.data();
    // Runs of spaces come from the table of pieces without sides, the shortest as found last.
    const WordCache::Table* const spaceTable = cache.bySides[0];
    if (spaceTable &&
        (cache.spacesTable != spaceTable || cache.spacesGeneration != cache.generation)) {
        std::fill(std::begin(cache.spaces), std::end(cache.spaces), nullptr);
        cache.spacesTable = spaceTable;
        cache.spacesGeneration = cache.generation;
    }
    // Room for the piece's glyphs, and their clusters where the run stops being simple.
    const auto make = [&](const ShapedWord& w) __attribute__((always_inline)) {
        if (n + w.count > room) [[unlikely]] {
            room = std::max<std::size_t>(2 * room, n + w.count);
            run.glyphs.resize(room);
            run.clusters.resize(room);
            out = run.glyphs.data();
            clusters = run.clusters.data();
        }
        if (simple && !w.simple) [[unlikely]] {
            for (std::size_t i = 0; i < n; ++i)
                clusters[i].bytes = static_cast<int>(i);
            simple = false;
        }
        flat = flat && w.flat;
    };
    // The piece's glyphs from its k-th, its first byte at `at`.
    const auto place = [&](const ShapedWord& w, const WordGlyph* g, std::uint32_t k,
                           std::uint32_t at) __attribute__((always_inline)) {
        if (k >= w.count) return;
        Glyph* to = out + n;
        const WordGlyph* const last = g + w.count - 1;
        if (w.flat && simple) {
            // Most words: no offsets, each glyph where the pen is, its own cluster.
            Cluster* cluster = clusters + n;
            for (const WordGlyph* from = g + k; from <= last; ++from, ++to, ++cluster) {
                *to = {from->glyph, gx, 0};
                *cluster = {1, 1};
                before = gx;
                gx += from->xAdvance * scale;
            }
        } else if (w.flat) {
            for (std::uint32_t i = k; i < w.count; ++i)
                clusters[n + i - k].bytes = static_cast<int>(g[i].cluster + at);
            for (const WordGlyph* from = g + k; from <= last; ++from, ++to) {
                *to = {from->glyph, gx, 0};
                before = gx;
                gx += from->xAdvance * scale;
            }
        } else {
            // A simple run's clusters are a glyph a byte; others are grouped at the end from
            // the glyphs' own.
            for (std::uint32_t i = k; i < w.count; ++i)
                clusters[n + i - k] =
                    simple ? Cluster{1, 1} : Cluster{static_cast<int>(g[i].cluster + at), 1};
            for (const WordGlyph* from = g + k; from <= last; ++from, ++to) {
                *to = {from->glyph, gx + from->xOffset * scale, -from->yOffset * scale};
                before = gx;
                gx += from->xAdvance * scale;
            }
        }
        advance = last->xAdvance;
        xOffset = last->xOffset;
        yOffset = last->yOffset;
        n += w.count - k;
    };
    // The first space after a word takes the word's trailing kerning.
    const auto firstSpace = [&](const WordGlyph* g, std::uint32_t at)
        __attribute__((always_inline)) {
        advance = g[0].xAdvance + trail.xAdvance;
        xOffset = g[0].xOffset + trail.xOffset;
        yOffset = g[0].yOffset + trail.yOffset;
        out[n] = {g[0].glyph, gx + xOffset * scale, -yOffset * scale};
        clusters[n] = simple ? Cluster{1, 1} : Cluster{static_cast<int>(g[0].cluster + at), 1};
        flat = flat && xOffset == 0 && yOffset == 0 && advance > 0;
        before = gx;
        gx += advance * scale;
        ++n;
    };
    // A single space, the piece between most words, where the table has it as one glyph.
    const ShapedWord* oneSpace = nullptr;
    if (spaceTable) {
        oneSpace = cache.spaces[1];
        if (!oneSpace) oneSpace = cache.spaces[1] = knownPiece(cache, *spaceTable, " ");
        if (oneSpace && oneSpace->count != 1) oneSpace = nullptr;
    }
    for (std::uint32_t at = 0; at < end;) {
        std::uint32_t stop = at + 1;
        if (bytes[at] == ' ') {
            while (stop < end && bytes[stop] == ' ')
                ++stop;
            if (!spaceTable) return false;
            const std::uint32_t length = stop - at;
            const bool shortSpaces = length < std::size(cache.spaces);
            const ShapedWord* w = shortSpaces ? cache.spaces[length] : nullptr;
            if (!w) {
                w = knownPiece(cache, *spaceTable, text.substr(at, length));
                if (!w) return false;
                if (shortSpaces) cache.spaces[length] = w;
            }
            if (w->count != length) return false;
            make(*w);
            const WordGlyph* g = store + w->first;
            std::uint32_t k = 0;
            if (at > 0 && w->count > 0) {
                firstSpace(g, at);
                k = 1;
            }
            place(*w, g, k, at);
            trail = w->trail;
        } else {
            stop = nextSpace(bytes, stop, end);
            const bool lead = at > 0, after = stop < end;
            const WordCache::Table* table = cache.bySides[(lead ? 1 : 0) | (after ? 2 : 0)];
            if (!table) return false;
            const ShapedWord* w = knownPiece(cache, *table, text.substr(at, stop - at));
            if (!w) return false;
            make(*w);
            if (lead && n > 0) {
                advance += w->lead.xAdvance;
                xOffset += w->lead.xOffset;
                yOffset += w->lead.yOffset;
                out[n - 1].x = before + xOffset * scale;
                out[n - 1].y = -yOffset * scale;
                gx = before + advance * scale;
                flat = flat && xOffset == 0 && yOffset == 0 && advance > 0;
            }
            place(*w, store + w->first, 0, at);
            trail = w->trail;
            ++words;
            if (oneSpace && stop + 1 < end && bytes[stop] == ' ' && bytes[stop + 1] != ' ') {
                // One space before the next word (most): taken here, as a piece of its own.
                make(*oneSpace);
                firstSpace(store + oneSpace->first, stop);
                trail = oneSpace->trail;
                ++pieces;
                ++stop;
            }
        }
        ++pieces;
        at = stop;
    }
    run.glyphs.resize(n);
    // Glyphs of one cluster value make a cluster, its bytes up to the next one's (from the
    // text's start for the first, to its end for the last).
    std::size_t c = 0, start = 0;
    std::uint32_t from = 0;
    if (simple) {
        c = n; // each {1, 1} already
    }
    for (std::size_t i = simple ? n + 1 : 1; i <= n; ++i) {
        if (i < n && clusters[i].bytes == clusters[i - 1].bytes) continue;
        const std::uint32_t to = i < n ? static_cast<std::uint32_t>(clusters[i].bytes) : end;
        const std::uint32_t next = i < n ? to : 0;
        clusters[c++] = {static_cast<int>(to > from ? to - from : 0), static_cast<int>(i - start)};
        from = next;
        start = i;
    }
    run.clusters.resize(c);
    run.plain = simple && flat;
    run.width = gx;
    cache.seen += words;
    cache.known += words;
    if (cache.seen > 4096) cache.seen /= 2, cache.known /= 2;
    cache.hits += pieces;
    return true;
}

void useWordCache(bool on) {
    wordCache().on = on;
}

bool wordCacheOn() {
    return wordCache().on;
}

std::size_t wordCacheHits() {
    return wordCache().hits;
}

} // namespace text
