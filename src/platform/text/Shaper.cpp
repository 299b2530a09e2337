// The shaper: a line's bytes decoded, each character given a face, cut into segments at tabs,
// bidi levels and script runs found, each run shaped with HarfBuzz (or put together from the
// word cache) and laid out in visual order into a laid-out line.
#include "Shaper.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <fribidi.h>
#include <hb.h>

#include "Bidi.h"
#include "ItemCache.h"
#include "Recent.h"
#include "Units.h"
#include "Utf8.h"
#include "WordCache.h"

namespace text {
namespace {

// Combining marks, zero-width and format characters kept after one spacing character; the
// rest of such a run cannot change what is seen and is dropped.
constexpr int kMaxNonSpacingRun = 32;
// Tab stops every this many spaces.
constexpr int kTabChars = 8;

// Every 8 spaces of the printing font, so that a tab and eight spaces reach the same place.
double tabStopOf(const Face& primary, double px) {
    // Asked for every line, mostly of one face at one size.
    thread_local const Face* lastFace = nullptr;
    thread_local double lastPx = 0, lastStop = 0;
    if (lastFace == &primary && lastPx == px) return lastStop;
    hb_codepoint_t space = 0;
    const double units = hb_font_get_nominal_glyph(primary.hb, ' ', &space)
                             ? hb_font_get_glyph_h_advance(primary.hb, space)
                             : primary.avgCharWidth;
    lastStop = std::max(1.0, kTabChars * units * px / primary.upem);
    lastFace = &primary;
    lastPx = px;
    return lastStop;
}

// Whether every byte is below 0x80, eight at a time: a line of other scripts stops within the
// first 32 bytes that are not.
bool asciiOnly(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    std::uint64_t any = 0;
    for (; n >= 32; p += 32, n -= 32) {
        std::uint64_t words[4];
        std::memcpy(words, p, 32);
        any |= words[0] | words[1] | words[2] | words[3];
        if (any & 0x8080808080808080ull) return false;
    }
    if (bytes.size() >= 8) {
        // The rest by words of eight, the last one overlapping the bytes before it.
        for (; n > 8; p += 8, n -= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            any |= word;
        }
        std::uint64_t word;
        std::memcpy(&word, p + n - 8, 8);
        return ((any | word) & 0x8080808080808080ull) == 0;
    }
    for (; n > 0; --n)
        any |= static_cast<unsigned char>(*p++);
    return (any & 0x8080808080808080ull) == 0;
}

// Whether every byte is ASCII and every character but tabs and controls is in the face.
bool plainAscii(const Face& face, std::string_view bytes) {
    // Most faces have every printable ASCII character: then the bytes alone tell.
    static const std::bitset<128> printable = [] {
        std::bitset<128> b;
        for (unsigned c = 0x20; c < 0x7F; ++c)
            b.set(c);
        return b;
    }();
    if ((face.ascii & printable) == printable) return asciiOnly(bytes);
    for (const char b : bytes) {
        const auto c = static_cast<unsigned char>(b);
        if (c >= 0x80 || (c >= 0x20 && c != 0x7F && !face.ascii[c])) return false;
    }
    return true;
}

// Characters that print as nothing whether a font has them or not.
bool isDefaultIgnorable(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x34F || c == 0x115F || c == 0x1160 ||
           c == 0x17B4 || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || c == 0x3164 ||
           c == 0xFFA0 || (c >= 0xE0000 && c <= 0xE0FFF) ||
           hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
               HB_UNICODE_GENERAL_CATEGORY_FORMAT;
}

bool isNonSpacing(char32_t c) {
    if (c < 0x300) return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
        return true;
    default:
        return false;
    }
}

// One character kept for layout, with its place in the segment's UTF-8 text.
struct Char {
    char32_t c;
    const Face* face;
    std::uint32_t offset; // byte offset in the segment's text
    std::size_t source;   // byte offset in the line
    // The character's own script, bidi type (of non-ASCII ones) and standsAlone.
    hb_script_t script;
    FriBidiCharType bidi;
    bool alone;
    // A mark (it takes no budget and may move its cluster to another face), else what it
    // takes of the segment's budget.
    bool mark;
    double step;
};

FriBidiCharType asciiBidiType(char32_t c) {
    static const auto table = [] {
        std::array<FriBidiCharType, 128> t{};
        for (char32_t k = 0; k < 128; ++k)
            t[k] = fribidi_get_bidi_type(k);
        return t;
    }();
    return table[c & 0x7F];
}

hb_script_t scriptOf(char32_t c) {
    // ASCII, most of every line: its letters are Latin, the rest is common to all scripts.
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? HB_SCRIPT_LATIN : HB_SCRIPT_COMMON;
    return hb_unicode_script(hb_unicode_funcs_get_default(), c);
}

bool isCommonScript(hb_script_t s) {
    return s == HB_SCRIPT_COMMON || s == HB_SCRIPT_INHERITED || s == HB_SCRIPT_UNKNOWN;
}

// Scripts whose words shape alone: HarfBuzz's default shaper, no joining and no reordering.
bool shapesByWord(hb_script_t s) {
    switch (s) {
    case HB_SCRIPT_LATIN:
    case HB_SCRIPT_GREEK:
    case HB_SCRIPT_CYRILLIC:
    case HB_SCRIPT_ARMENIAN:
    case HB_SCRIPT_GEORGIAN:
    case HB_SCRIPT_HAN:
    case HB_SCRIPT_HIRAGANA:
    case HB_SCRIPT_KATAKANA:
    case HB_SCRIPT_BOPOMOFO:
        return true;
    default:
        return false;
    }
}

// Characters that never join a space's cluster nor turn into a space glyph: no marks, format
// characters or other default ignorables, nothing that extends a grapheme, nothing unassigned.
bool standsAlone(char32_t c) {
    if (c < 0x300) return c != 0xAD;
    if (c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || (c >= 0xFF9E && c <= 0xFF9F) ||
        (c >= 0x1F3FB && c <= 0x1F3FF) || (c >= 0xE0000 && c <= 0xE0FFF))
        return false;
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED:
    case HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_PARAGRAPH_SEPARATOR:
        return false;
    default:
        return true;
    }
}

// A line's runs, filled in place: the runs of the thread's last line keep their storage, so a
// line of the usual few runs allocates nothing. Runs a shorter line leaves over are parked
// with their storage for the next longer one: lines of many runs and of one often alternate.
struct RunSink {
    static constexpr std::size_t kParkedRuns = 64;
    static constexpr std::size_t kParkedGlyphs = 256; // a run's, so that parking keeps little
    std::vector<Run>& runs;
    std::size_t used = 0;
    static std::vector<Run>& parked() {
        thread_local std::vector<Run> runs;
        return runs;
    }
    Run& next() {
        if (used == runs.size()) grow();
        return runs[used++];
    }
    // The line holds the runs filled, no more.
    void finish() {
        if (used < runs.size()) park();
    }

private:
    [[gnu::noinline]] void grow() {
        std::vector<Run>& spare = parked();
        if (spare.empty()) {
            runs.emplace_back();
        } else {
            runs.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
    [[gnu::noinline]] void park() {
        std::vector<Run>& spare = parked();
        for (std::size_t k = used; k < runs.size() && spare.size() < kParkedRuns; ++k)
            if (runs[k].glyphs.capacity() <= kParkedGlyphs) spare.push_back(std::move(runs[k]));
        runs.resize(used);
    }
};

// Shapes the item text[byteBegin, byteEnd) of one face, script and direction at `x` into
// `run`; returns its advance. `byWords` lets the word cache put it together; `cacheWhole` lets
// the item cache keep it where it is shaped whole.
double layItem(std::string_view text, std::uint32_t byteBegin, std::uint32_t byteEnd,
               const Face* face, hb_script_t script, bool rtl, bool byWords, bool cacheWhole,
               double px, double x, Run& run, hb_buffer_t* buf) {
    const double scale = px / face->upem;
    thread_local std::vector<hb_glyph_info_t> wordInfos;
    thread_local std::vector<hb_glyph_position_t> wordPositions;
    unsigned count = 0;
    const hb_glyph_info_t* info = nullptr;
    const hb_glyph_position_t* pos = nullptr;
    if (byWords && shapeByWords(*face, script, text, byteBegin, byteEnd, buf, wordInfos,
                                wordPositions, count)) {
        info = wordInfos.data();
        pos = wordPositions.data();
    } else if (cacheWhole) {
        // Right-to-left words, emoji and fallback faces' runs: short items, shaped once.
        shapeItem(*face, script, rtl, text, byteBegin, byteEnd, buf, wordInfos, wordPositions,
                  count);
        info = wordInfos.data();
        pos = wordPositions.data();
    } else {
        shapeWhole(*face, script, rtl, text, byteBegin, byteEnd, buf);
        info = hb_buffer_get_glyph_infos(buf, &count);
        pos = hb_buffer_get_glyph_positions(buf, &count);
    }

    run.face = face;
    run.pixelsPerEm = px;
    run.x = x;
    run.backward = rtl;
    run.plain = false;
    run.text.assign(text.data() + byteBegin, byteEnd - byteBegin);
    run.glyphs.resize(count);
    run.clusters.clear();
    // At most a cluster a glyph: one allocation for a run made afresh, not one a doubling.
    run.clusters.reserve(count);
    double gx = 0;
    Glyph* glyph = run.glyphs.data();
    for (unsigned g = 0; g < count; ++g) {
        glyph[g] = {info[g].codepoint, gx + pos[g].x_offset * scale, -pos[g].y_offset * scale};
        gx += (rtl ? pdfAdvance(pos[g].x_advance, face->upem) : pos[g].x_advance) * scale;
    }
    // Clusters in glyph order; backwards for right-to-left runs, whose first glyph shows
    // the text's last characters.
    for (unsigned g = 0; g < count;) {
        unsigned h = g + 1;
        while (h < count && info[h].cluster == info[g].cluster)
            ++h;
        std::uint32_t from, to;
        if (!rtl) {
            from = g == 0 ? byteBegin : info[g].cluster;
            to = h == count ? byteEnd : info[h].cluster;
        } else {
            from = h == count ? byteBegin : info[g].cluster;
            to = g == 0 ? byteEnd : info[g - 1].cluster;
        }
        run.clusters.push_back(
            {static_cast<int>(to > from ? to - from : 0), static_cast<int>(h - g)});
        g = h;
    }
    run.width = gx;
    return gx;
}

// What laying out a non-ASCII character asks of Unicode and the fonts, kept per thread: lines
// of other scripts ask for the same few hundred characters again and again.
struct CharInfo {
    const Face* face = nullptr; // faceFor
    hb_script_t script = HB_SCRIPT_INVALID;
    FriBidiCharType bidi = 0;
    bool nonSpacing = false, format = false, alone = false;
};

// The thread's recent facts of characters in one font: `fill` makes a character's facts where
// the table has none.
template <class Facts, class Fill>
const Facts& recentFacts(const Font& font, char32_t c, Fill fill) {
    thread_local RecentTable<Facts> recent;
    return recent.get(&font, c, fill);
}

const CharInfo& charInfo(const Font& set, char32_t c) {
    return recentFacts<CharInfo>(set, c, [&](CharInfo& info) {
        info.face = faceFor(set, c);
        info.script = scriptOf(c);
        info.bidi = fribidi_get_bidi_type(c);
        info.nonSpacing = isNonSpacing(c);
        info.format = hb_unicode_general_category(hb_unicode_funcs_get_default(), c) ==
                      HB_UNICODE_GENERAL_CATEGORY_FORMAT;
        info.alone = standsAlone(c);
    });
}

// A segment's items, in logical order, and their visual order: the scratch of the thread's
// last segment (most lines are one segment of a few items).
struct Item {
    std::size_t begin, end;
    FriBidiLevel level;
};
struct Items {
    std::vector<FriBidiLevel> levels;
    std::vector<hb_script_t> scripts;
    std::vector<Item> items;
    std::vector<std::size_t> order;
    bool plain = true, anyRtl = false;
};

Items& itemScratch() {
    thread_local Items scratch;
    return scratch;
}

// Cuts the `n` characters of a segment into items of one face, script and bidi level.
void itemize(const Char* chars, std::size_t n, Items& out) {
    std::vector<FriBidiLevel>& levels = out.levels;
    std::vector<hb_script_t>& scripts = out.scripts;
    std::vector<Item>& items = out.items;
    std::vector<std::size_t>& order = out.order;
    // ASCII in one face, most segments: one left-to-right item, Latin (its common characters
    // take the script of the letters, or Latin where there are none).
    bool plain = true;
    for (std::size_t i = 0; i < n; ++i)
        if (chars[i].c >= 0x80 || chars[i].face != chars[0].face) {
            plain = false;
            break;
        }
    out.plain = plain;
    out.anyRtl = false;
    if (plain) {
        items.assign(1, Item{0, n, 0});
        order.assign(1, 0);
        scripts.assign(1, HB_SCRIPT_LATIN);
        return;
    }
    // Bidi levels with a left-to-right base, only where a character can need them.
    levels.assign(n, 0);
    bool anyRtl = false;
    for (std::size_t i = 0; i < n; ++i)
        // No ASCII character is right-to-left or a directional control.
        if (chars[i].c >= 0x80 &&
            chars[i].bidi & (FRIBIDI_MASK_RTL | FRIBIDI_MASK_EXPLICIT | FRIBIDI_MASK_ISOLATE)) {
            anyRtl = true;
            break;
        }
    out.anyRtl = anyRtl;
    if (anyRtl) {
        thread_local std::u32string cps;
        thread_local std::vector<FriBidiCharType> types;
        cps.resize(n);
        types.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            cps[i] = chars[i].c;
            types[i] = chars[i].c >= 0x80 ? chars[i].bidi : asciiBidiType(chars[i].c);
        }
        leftToRightLevels(cps.data(), types.data(), n, levels.data());
    }
    // Scripts, with common characters taking their neighbours' script.
    scripts.resize(n);
    hb_script_t last = HB_SCRIPT_COMMON;
    for (std::size_t i = 0; i < n; ++i) {
        const hb_script_t s = chars[i].script;
        if (!isCommonScript(s)) last = s;
        scripts[i] = isCommonScript(s) ? last : s;
    }
    hb_script_t next = HB_SCRIPT_LATIN;
    for (std::size_t i = n; i-- > 0;) {
        if (isCommonScript(scripts[i]))
            scripts[i] = next;
        else
            next = scripts[i];
    }

    items.clear();
    for (std::size_t i = 0; i < n;) {
        std::size_t j = i + 1;
        while (j < n && levels[j] == levels[i] && chars[j].face == chars[i].face &&
               scripts[j] == scripts[i])
            ++j;
        items.push_back({i, j, levels[i]});
        i = j;
    }
    // Visual order of the items: fribidi reverses the stretches of each level (rule L2)
    // over one entry per item. Their types are neutral, so that it resets no trailing
    // white space (rule L1): the levels are the characters' own.
    order.resize(items.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (anyRtl) {
        thread_local std::vector<FriBidiLevel> itemLevels;
        thread_local std::vector<FriBidiCharType> itemTypes;
        thread_local std::vector<FriBidiStrIndex> map;
        const auto count = static_cast<FriBidiStrIndex>(items.size());
        itemLevels.resize(items.size());
        itemTypes.assign(items.size(), FRIBIDI_TYPE_ON);
        map.resize(items.size());
        for (std::size_t i = 0; i < items.size(); ++i) {
            itemLevels[i] = items[i].level;
            map[i] = static_cast<FriBidiStrIndex>(i);
        }
        if (fribidi_reorder_line(0, itemTypes.data(), count, 0, FRIBIDI_PAR_LTR, itemLevels.data(),
                                 nullptr, map.data()))
            for (std::size_t i = 0; i < order.size(); ++i)
                order[i] = static_cast<std::size_t>(map[i]);
    }
}

// Whether the item may be put together from the word cache.
bool itemByWords(const Char* chars, const Items& in, const Item& it) {
    const Face* face = chars[it.begin].face;
    bool byWords = face->shapesByWord && !(it.level % 2) && shapesByWord(in.scripts[it.begin]) &&
                   wordCacheOn();
    for (std::size_t c = it.begin; byWords && !in.plain && c < it.end; ++c)
        byWords = chars[c].alone;
    return byWords;
}

// Shapes one segment (text between tabs) at pen position `pen`, appending its runs in visual
// order; returns its advance in device pixels.
double shapeSegment(const std::string& text, const std::vector<Char>& chars, double px, double pen,
                    RunSink& out, hb_buffer_t* buf) {
    const std::size_t n = chars.size();
    if (n == 0) return 0;
    Items& in = itemScratch();
    itemize(chars.data(), n, in);
    double x = pen;
    for (std::size_t k : in.order) {
        const Item& it = in.items[k];
        const bool rtl = it.level % 2;
        const std::uint32_t byteBegin = chars[it.begin].offset;
        const std::uint32_t byteEnd =
            it.end < n ? chars[it.end].offset : static_cast<std::uint32_t>(text.size());
        x += layItem(text, byteBegin, byteEnd, chars[it.begin].face, in.scripts[it.begin], rtl,
                     itemByWords(chars.data(), in, it), !in.plain, px, x, out.next(), buf);
    }
    return x - pen;
}

struct Buffer {
    hb_buffer_t* buf = hb_buffer_create();
    ~Buffer() { hb_buffer_destroy(buf); }
};

// The next tab from `at` in a line of ASCII (or its end), and whether there are controls
// before it.
std::size_t plainSegmentEnd(const std::string& bytes, std::size_t at, bool& controls) {
    const char* const p = bytes.data();
    const std::size_t size = bytes.size();
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + at, 8);
        // High bits where a byte is below 0x20 or is DEL (bytes are below 0x80).
        const std::uint64_t low = (word - 0x20 * ones) & ~word & highs;
        const std::uint64_t del = ((word ^ (0x7F * ones)) - ones) & ~(word ^ (0x7F * ones)) & highs;
        if (low | del) break;
    }
    if (size >= 8 && at < size && at + 8 > size) {
        // The last bytes as a word overlapping those before: most lines end without a tab.
        std::uint64_t word;
        std::memcpy(&word, p + size - 8, 8);
        const std::uint64_t low = (word - 0x20 * ones) & ~word & highs;
        const std::uint64_t del = ((word ^ (0x7F * ones)) - ones) & ~(word ^ (0x7F * ones)) & highs;
        if (!(low | del)) return size;
    }
    for (; at < size; ++at) {
        const auto c = static_cast<unsigned char>(p[at]);
        if (c == '\t') return at;
        if (c < 0x20 || c == 0x7F) controls = true;
    }
    return at;
}

// layLine for a line of plain ASCII (most lines): every character in the primary face, one
// left-to-right Latin item per segment, so no character needs a look-up of its own.
void layPlainLine(const Font& set, double px, const std::string& bytes, double room, double tabStop,
                  Line& result, RunSink& out, hb_buffer_t* buf) {
    const Face* face = set.primary;
    const double step = face->minAdvance * px / face->upem;
    const bool byWords = face->shapesByWord && shapesByWord(HB_SCRIPT_LATIN) && wordCacheOn();
    thread_local std::string text;
    double pen = 0;
    std::size_t i = 0;
    const std::size_t size = bytes.size();
    while (i < size && pen < room) {
        // One segment, as layLine cuts it.
        double budget = (room - pen) * 1.25 + 4 * px;
        const std::size_t start = i;
        bool tab = false, controls = false;
        if (budget > (2.0 * static_cast<double>(size - i) + 1) * step) {
            // The budget cannot run out before the line does (most lines): the segment ends
            // at the next tab, and the bytes before it are looked at eight at a time.
            i = plainSegmentEnd(bytes, i, controls);
            if (i < size) {
                ++i;
                tab = true;
            }
        }
        while (i < size && !tab) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == '\t') {
                ++i;
                tab = true;
                break;
            }
            if (c < 0x20 || c == 0x7F) {
                ++i;
                controls = true;
                continue;
            }
            if (budget <= 0) break;
            budget -= step;
            ++i;
        }
        std::string_view segment(bytes.data() + start, (tab ? i - 1 : i) - start);
        if (controls) {
            text.clear();
            for (const char b : segment)
                if (static_cast<unsigned char>(b) >= 0x20 && b != 0x7F) text += b;
            segment = text;
        }
        if (!segment.empty()) {
            // As shapeSegment adds it up, to the last bit.
            double x = pen;
            Run& run = out.next();
            if (byWords && layKnownWords(*face, HB_SCRIPT_LATIN, segment, px / face->upem, run)) {
                run.face = face;
                run.pixelsPerEm = px;
                run.x = x;
                run.backward = false;
                run.text.assign(segment);
                x += run.width;
            } else {
                x += layItem(segment, 0, static_cast<std::uint32_t>(segment.size()), face,
                             HB_SCRIPT_LATIN, false, byWords, false, px, x, run, buf);
            }
            pen += x - pen;
        }
        if (tab) pen = (std::floor(pen / tabStop + 1e-9) + 1) * tabStop;
    }
    result.width = pen;
    result.complete = i >= size;
}

// One segment's characters from bytes[i] into `text` and `chars`: up to the next tab (its
// end; `tab` set and i past it), or to the first character that `budget` does not cover
// (`cut` set, i at it), or to the first letter past `cap` characters (`capped` set, i at it,
// `budget` what is left). `rtl`: some character is right-to-left.
void collectSegment(const Font& set, double px, const std::string& bytes, bool utf8, double& budget,
                    std::size_t cap, std::size_t& i, std::string& text, std::vector<Char>& chars,
                    bool& tab, bool& cut, bool& rtl, bool& capped) {
    text.clear();
    chars.clear();
    int nonSpacing = 0;
    const Face* prevFace = nullptr;
    tab = cut = rtl = capped = false;
    // The cluster's letter, and it composed with its marks so far.
    std::size_t base = SIZE_MAX;
    hb_codepoint_t composed = 0;
    while (i < bytes.size()) {
        const std::size_t at = i;
        const char32_t c = decodeAt(bytes, i, utf8);
        if (c == '\t') {
            tab = true;
            break;
        }
        if (isControl(c)) continue;
        // ASCII asks for nothing but its face; other characters come from the thread's
        // look-ups.
        const CharInfo* ci = c >= 0x80 ? &charInfo(set, c) : nullptr;
        const Face* face;
        const bool mark = ci && ci->nonSpacing;
        double step = 0;
        if (mark) {
            if (++nonSpacing > kMaxNonSpacingRun) continue;
            hb_codepoint_t both = 0;
            if (!prevFace) {
                face = ci->face;
            } else if (FcCharSetHasChar(prevFace->charset, c) || ci->format) {
                face = prevFace;
            } else if (composed &&
                       hb_unicode_compose(hb_unicode_funcs_get_default(), composed, c, &both) &&
                       FcCharSetHasChar(prevFace->charset, both)) {
                // HarfBuzz composes the letter and its mark into one the face has.
                face = prevFace;
                composed = both;
            } else {
                // A mark is drawn by the face of its letter: the whole cluster moves to
                // a face that has the mark, where that face has the rest of it too.
                face = ci->face;
                bool whole = base < chars.size();
                for (std::size_t k = base; whole && k < chars.size(); ++k)
                    whole = FcCharSetHasChar(face->charset, chars[k].c);
                if (whole)
                    for (std::size_t k = base; k < chars.size(); ++k)
                        chars[k].face = face;
                composed = 0;
            }
        } else {
            if (budget <= 0) {
                i = at;
                cut = true;
                break;
            }
            if (chars.size() >= cap) {
                i = at;
                capped = true;
                break;
            }
            nonSpacing = 0;
            face = ci ? ci->face : faceFor(set, c);
            step = face->minAdvance * px / face->upem;
            budget -= step;
            base = chars.size();
            composed = c;
        }
        // Variation selectors and joiners belong to the emoji or letter before them; U+FE0F
        // asks for the emoji picture of a character that has a text form too (U+2764).
        if ((c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) && prevFace) face = prevFace;
        if (c == 0xFE0F && base < chars.size() && !prevFace->colorBitmaps) {
            if (const Face* e = faceFor(set, chars[base].c | kEmojiPresentation)) {
                for (std::size_t k = base; k < chars.size(); ++k)
                    chars[k].face = e;
                face = e;
            }
        }
        if (c >= 0x590 && (ci->bidi & FRIBIDI_MASK_RTL)) rtl = true;
        chars.push_back({c, face, static_cast<std::uint32_t>(text.size()), at,
                         ci ? ci->script : scriptOf(c), ci ? ci->bidi : 0,
                         ci ? ci->alone : standsAlone(c), mark, step});
        // Valid UTF-8 is its characters' own spelling.
        if (utf8)
            text.append(bytes, at, i - at);
        else
            appendUtf8(text, c);
        prevFace = face;
    }
}

// A right-to-left run shows its logical start at its right end: a segment cut by its budget
// is cut where its text fills `room` (by the faces' own advances), so that start stays on the
// page.
void cutRightToLeft(double px, double room, std::size_t& i, std::string& text,
                    std::vector<Char>& chars) {
    double width = 0;
    for (std::size_t k = 0; k < chars.size(); ++k) {
        hb_codepoint_t g = 0;
        const Face& f = *chars[k].face;
        if (hb_font_get_nominal_glyph(f.hb, chars[k].c, &g))
            width += hb_font_get_glyph_h_advance(f.hb, g) * px / f.upem;
        if (width > room + px && k > 0 && !isNonSpacing(chars[k].c)) {
            i = chars[k].source;
            text.resize(chars[k].offset);
            chars.resize(k);
            return;
        }
    }
}

// Goes on from bytes[i] as collectSegment would with what is left of its budget, without
// keeping anything: whether the budget runs out before the segment ends, and whether
// a right-to-left character comes before that (`rtl` set).
bool budgetRunsOut(const Font& set, double px, const std::string& bytes, std::size_t i,
                   double budget, bool& rtl, bool& bidi) {
    int nonSpacing = 0;
    while (i < bytes.size()) {
        const char32_t c = decodeAt(bytes, i, true);
        if (c == '\t') return false;
        if (isControl(c)) continue;
        const CharInfo* ci = c >= 0x80 ? &charInfo(set, c) : nullptr;
        if (ci && ci->nonSpacing) {
            if (++nonSpacing > kMaxNonSpacingRun) continue;
        } else {
            if (budget <= 0) return true;
            nonSpacing = 0;
            const Face* face = ci ? ci->face : faceFor(set, c);
            budget -= face->minAdvance * px / face->upem;
        }
        if (c >= 0x590 && (ci->bidi & FRIBIDI_MASK_RTL)) rtl = true;
        if (ci && (ci->bidi & (FRIBIDI_MASK_RTL | FRIBIDI_MASK_EXPLICIT | FRIBIDI_MASK_ISOLATE)))
            bidi = true;
    }
    return false;
}

// Whether valid UTF-8 from bytes[i] on has a right-to-left character or a directional
// control: only the lead bytes of U+0590 to U+08FF, U+2000 to U+2FFF, U+F000 to U+FFFF and
// beyond U+FFFF can start one.
bool bidiAfter(const std::string& bytes, std::size_t i) {
    for (; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if ((b >= 0xD6 && b <= 0xE0) || b == 0xE2 || b >= 0xEF) {
            std::size_t at = i;
            const char32_t c = decodeAt(bytes, at, true);
            if (fribidi_get_bidi_type(c) &
                (FRIBIDI_MASK_RTL | FRIBIDI_MASK_EXPLICIT | FRIBIDI_MASK_ISOLATE))
                return true;
        }
    }
    return false;
}

// Where cutRightToLeft would cut the first `n` characters in `room`; n where it would not.
std::size_t rightToLeftCut(double px, double room, const Char* chars, std::size_t n) {
    double width = 0;
    for (std::size_t k = 0; k < n; ++k) {
        hb_codepoint_t g = 0;
        const Face& f = *chars[k].face;
        if (hb_font_get_nominal_glyph(f.hb, chars[k].c, &g))
            width += hb_font_get_glyph_h_advance(f.hb, g) * px / f.upem;
        if (width > room + px && k > 0 && !isNonSpacing(chars[k].c)) return k;
    }
    return n;
}

hb_buffer_t* threadBuffer() {
    thread_local Buffer shaper;
    return shaper.buf;
}

// Lays the text out as far as it can reach `room` device pixels from its left end, into
// `result`, whose runs' storage is reused.
void layLine(const Font& set, double px, const std::string& bytes, double room, bool knownUtf8,
             Line& result) {
    hb_buffer_t* buf = threadBuffer();
    RunSink sink{result.runs};
    result.width = 0;
    result.complete = true;
    if (bytes.empty() || room <= 0) {
        result.runs.clear();
        result.complete = bytes.empty();
        return;
    }
    const double tabStop = tabStopOf(*set.primary, px);
    if (plainAscii(*set.primary, bytes)) {
        layPlainLine(set, px, bytes, room, tabStop, result, sink, buf);
        sink.finish();
        return;
    }
    const bool utf8 = knownUtf8 || IsValidUtf8(bytes);

    double pen = 0;
    std::size_t i = 0;
    thread_local std::string text;
    thread_local std::vector<Char> chars;
    while (i < bytes.size() && pen < room) {
        // One segment: up to the next tab, or as far as the room left can show.
        bool tab, cut, rtl, capped;
        double budget = (room - pen) * 1.25 + 4 * px;
        collectSegment(set, px, bytes, utf8, budget, SIZE_MAX, i, text, chars, tab, cut, rtl,
                       capped);
        if (cut && rtl) cutRightToLeft(px, room - pen, i, text, chars);
        pen += shapeSegment(text, chars, px, pen, sink, buf);
        if (tab) pen = (std::floor(pen / tabStop + 1e-9) + 1) * tabStop;
    }
    sink.finish();
    result.width = pen;
    result.complete = i >= bytes.size();
}

// The last line laid out on this thread: the printer measures a text and then draws it, and
// that shapes it once.
struct LastLine {
    const Font* font = nullptr;
    std::string bytes;
    double px = 0, room = 0;
    bool valid = false, byWords = true;
    Line line;
};
constexpr std::size_t kCachedLineBytes = 64 * 1024;
// Texts that layOutPlainFit looks at.
constexpr std::size_t kPlainFitBytes = 4096;

// What counting a character needs: its face, whether that face has it, and its advance there.
struct CharFacts {
    const Face* face = nullptr;
    hb_position_t advance = 0;
    bool has = false, ignorable = false, nonSpacing = false;
};

// Lines of non-Latin text ask for the same few hundred characters again and again.
const CharFacts& charFacts(const Font& font, char32_t c) {
    return recentFacts<CharFacts>(font, c, [&](CharFacts& facts) {
        facts.ignorable = isDefaultIgnorable(c);
        if (facts.ignorable) return;
        const Face& face = *faceFor(font, c);
        hb_codepoint_t glyph = 0;
        facts.face = &face;
        facts.has = hb_font_get_nominal_glyph(face.hb, c, &glyph);
        facts.nonSpacing = isNonSpacing(c);
        facts.advance = hb_font_get_glyph_h_advance(face.hb, glyph);
    });
}

LastLine& lastLine() {
    thread_local LastLine last;
    return last;
}

} // namespace

namespace {

// An item of a stretch's segment, laid out.
struct StretchItem {
    std::size_t begin = 0, end = 0; // its characters
    FriBidiLevel level = 0;
    hb_script_t script = HB_SCRIPT_INVALID;
    // The segment's text up to here is all that its shaping could see.
    std::uint32_t contextEnd = 0;
    double width = 0;
    Run run;
    // The last item of a segment kept in part: for each glyph, whether HarfBuzz lets the text
    // be cut before it (a cluster's first glyph, not marked unsafe to break).
    std::vector<std::uint8_t> safe;
    std::vector<double> pens; // the pen before each glyph, as the run adds the advances up
};

struct StretchSegment {
    std::string text;
    std::vector<Char> chars;
    std::size_t srcBegin = 0, srcEnd = 0; // its bytes: srcEnd is its tab's, or where it stops
    bool tab = false, cut = false, plain = true;
    // How the layout in the room goes on here: not known; whole; cut at guessEnd characters;
    // or on past the characters kept, left to right, with the items whose context is kept.
    enum class Guess { Unknown, Whole, Cut, Kept } guess = Guess::Unknown;
    std::size_t guessEnd = 0;
    double pen = 0, width = 0;
    std::vector<StretchItem> items; // in logical order
    std::size_t itemCount = 0;
    std::vector<std::size_t> order;
};

// HarfBuzz's context on each side of an item, in characters.
constexpr int kShapingContext = 5;

// None where the text is cut short of it.
constexpr std::uint32_t kNoContextEnd = UINT32_MAX;

std::uint32_t contextEndOf(const std::string& text, std::uint32_t end, bool cut) {
    std::size_t at = end;
    int n = 0;
    for (; n < kShapingContext && at < text.size(); ++n) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            ++at;
    }
    return cut && n < kShapingContext ? kNoContextEnd : static_cast<std::uint32_t>(at);
}

// The line's next run, its storage reused.
Run& nextRun(Line& line, std::size_t& used) {
    if (used == line.runs.size()) line.runs.emplace_back();
    return line.runs[used++];
}

} // namespace

struct Stretch::Data {
    const Font* font = nullptr;
    double px = 0, room = 0, endPen = 0;
    std::string bytes;
    std::vector<StretchSegment> segs;
    std::size_t segCount = 0, laidEnd = 0;
    Items items;
    Run scratch;
    // The items of the last starts laid out, by segment and character.
    static constexpr std::size_t kKnownStarts = 2;
    struct KnownStart {
        std::size_t s = SIZE_MAX, k = 0;
        Items items;
    } knownStarts[kKnownStarts];
    std::size_t nextKnownStart = 0;

    // The segment and character where the first `end` bytes stop; false past what is laid out.
    bool locate(std::size_t end, std::size_t& s, std::size_t& k) const {
        if (end == 0 || end > laidEnd) return false;
        std::size_t lo = 0, hi = segCount;
        while (hi - lo > 1) {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (segs[mid].srcBegin <= end)
                lo = mid;
            else
                hi = mid;
        }
        const StretchSegment& seg = segs[lo];
        if (end > seg.srcEnd) {
            // Just past the last segment's tab.
            s = lo + 1;
            k = 0;
            return true;
        }
        s = lo;
        const auto it =
            std::lower_bound(seg.chars.begin(), seg.chars.end(), end,
                             [](const Char& ch, std::size_t at) { return ch.source < at; });
        k = static_cast<std::size_t>(it - seg.chars.begin());
        return true;
    }

    double penAt(std::size_t s) const { return s < segCount ? segs[s].pen : endPen; }

    // The runs of the whole segments before `s`, in visual order.
    void wholeSegments(std::size_t s, Line& line, std::size_t& used) const {
        for (std::size_t j = 0; j < s; ++j)
            for (const std::size_t o : segs[j].order)
                nextRun(line, used) = segs[j].items[o].run;
    }

    // The pen after the first `k` characters of segment `s` laid out as a segment of their own
    // (their runs into `line` when given); false where that may differ from the stretch's.
    bool prefix(std::size_t s, std::size_t k, double& pen, Line* line, std::size_t& used) {
        pen = penAt(s);
        if (k == 0) return true;
        const StretchSegment& seg = segs[s];
        const std::size_t n = seg.chars.size();
        if (k == n) {
            pen += seg.width;
            if (line)
                for (const std::size_t o : seg.order)
                    nextRun(*line, used) = seg.items[o].run;
            return true;
        }
        // A mark there could have moved the cluster before it to another face.
        if (seg.chars[k].mark) return false;
        const Char* chars = seg.chars.data();
        // A row's search asks for the start it settles on twice: when it tries it, and for
        // its runs.
        std::size_t slot = 0;
        while (slot < kKnownStarts && (knownStarts[slot].s != s || knownStarts[slot].k != k))
            ++slot;
        if (slot == kKnownStarts) {
            slot = nextKnownStart;
            nextKnownStart = (nextKnownStart + 1) % kKnownStarts;
            itemize(chars, k, knownStarts[slot].items);
            knownStarts[slot].s = s;
            knownStarts[slot].k = k;
        }
        const Items& items = knownStarts[slot].items;
        const std::uint32_t cutOff = chars[k].offset;
        const std::string_view text(seg.text.data(), cutOff);
        hb_buffer_t* buf = threadBuffer();
        const double start = pen;
        double x = pen;
        for (const std::size_t o : items.order) {
            const Item& it = items.items[o];
            const bool rtl = it.level % 2;
            const std::uint32_t byteBegin = chars[it.begin].offset;
            const std::uint32_t byteEnd = it.end < k ? chars[it.end].offset : cutOff;
            const hb_script_t script = items.scripts[it.begin];
            const auto end = seg.items.begin() + static_cast<std::ptrdiff_t>(seg.itemCount);
            const auto same =
                std::lower_bound(seg.items.begin(), end, it.begin,
                                 [](const StretchItem& a, std::size_t b) { return a.begin < b; });
            if (same != end && same->begin == it.begin && same->end == it.end &&
                same->level == it.level && same->script == script && seg.plain == items.plain &&
                same->contextEnd <= cutOff) {
                if (line) {
                    Run& run = nextRun(*line, used);
                    run = same->run;
                    run.x = x;
                }
                x += same->width;
                continue;
            }
            Run& run = line ? nextRun(*line, used) : scratch;
            // The open item cut where HarfBuzz lets it be cut: its first glyphs.
            if (it.end == k && !rtl && same != end && same->begin == it.begin &&
                same->level == it.level && same->script == script && seg.plain == items.plain &&
                !same->safe.empty() && slice(*same, byteBegin, cutOff, x, line ? &run : nullptr))
                continue;
            x += layItem(text, byteBegin, byteEnd, chars[it.begin].face, script, rtl,
                         itemByWords(chars, items, it), !items.plain, px, x, run, buf);
        }
        pen += x - start;
        return true;
    }

    // layLine going on at character `from` of segment `s`, cut by its budget, as a segment of
    // its own: its runs into `line`, `from` and `pen` moved on. False where the stretch cannot
    // tell (the budget lasts to a tab, or ends past what it kept).
    bool goOn(std::size_t s, std::size_t& from, double& pen, Line& line, std::size_t& used) {
        const StretchSegment& seg = segs[s];
        const std::size_t n = seg.chars.size();
        if (from >= n) return false;
        const Char* chars = seg.chars.data();
        double budget = (room - pen) * 1.25 + 4 * px;
        std::size_t k = from;
        for (; k < n; ++k) {
            if (chars[k].mark) continue;
            if (budget <= 0) break;
            budget -= chars[k].step;
        }
        bool rtl = false;
        for (std::size_t j = from; j < k && !rtl; ++j)
            rtl = chars[j].c >= 0x590 && (chars[j].bidi & FRIBIDI_MASK_RTL);
        bool bidi = false;
        if (k == n && (!seg.cut || !budgetRunsOut(*font, px, bytes, seg.srcEnd, budget, rtl, bidi)))
            return false;
        std::size_t end = k;
        if (rtl) {
            end = from + rightToLeftCut(px, room - pen, chars + from, k - from);
            if (end == n) return false;
        }
        if (end >= n) return false;
        itemize(chars + from, end - from, items);
        const std::uint32_t base = chars[from].offset;
        const std::string_view text(seg.text.data() + base, chars[end].offset - base);
        hb_buffer_t* buf = threadBuffer();
        const double start = pen;
        double x = pen;
        for (const std::size_t o : items.order) {
            const Item& it = items.items[o];
            const std::uint32_t byteBegin = chars[from + it.begin].offset - base;
            const std::uint32_t byteEnd = chars[from + it.end].offset - base;
            x +=
                layItem(text, byteBegin, byteEnd, chars[from + it.begin].face,
                        items.scripts[it.begin], it.level % 2, itemByWords(chars + from, items, it),
                        !items.plain, px, x, nextRun(line, used), buf);
        }
        pen += x - start;
        from = end;
        return true;
    }

    // The first glyphs of the segment's open item `k`, where they show the guess's stop: cut
    // where HarfBuzz lets the text be cut, past the first cluster that ends beyond the room
    // and some characters short of what is kept, they are the glyphs of the item that goes on.
    bool partOf(const StretchSegment& seg, std::size_t k, double room, double& x, Line& line,
                std::size_t& used) const {
        if (k >= seg.itemCount || seg.items[k].safe.empty()) return false;
        const StretchItem& it = seg.items[k];
        const Run& run = it.run;
        const std::size_t n = run.glyphs.size();
        std::size_t g = 0, c = 0, bytes = seg.chars[it.begin].offset;
        bool past = false;
        std::size_t stop = 0; // the glyph whose place ends the cluster that the guess stops at
        for (; c < run.clusters.size(); ++c) {
            const std::size_t next = g + static_cast<std::size_t>(run.clusters[c].glyphs);
            if (past && g > stop && it.safe[g] &&
                contextEndOf(seg.text, static_cast<std::uint32_t>(bytes), true) != kNoContextEnd)
                break;
            // As FitChars reads a cluster's end: where the next one starts.
            if (!past && next < n && run.x + run.glyphs[next].x > room) {
                past = true;
                stop = next;
            }
            g = next;
            bytes += static_cast<std::size_t>(run.clusters[c].bytes);
            if (g >= n) return false;
        }
        if (c == run.clusters.size()) return false;
        Run& part = nextRun(line, used);
        part = run;
        part.glyphs.resize(g);
        part.clusters.resize(c);
        part.text.resize(bytes - seg.chars[it.begin].offset);
        part.width = run.glyphs[g].x;
        x += part.width;
        return true;
    }

    // The glyphs of open item `it` before byte `cut` of its segment, where a cluster starts
    // there that HarfBuzz lets the text be cut before: their advance onto `x`, their run into
    // `run` when given.
    static bool slice(const StretchItem& it, std::uint32_t byteBegin, std::uint32_t cut, double& x,
                      Run* run) {
        const Run& whole = it.run;
        std::size_t g = 0, c = 0, at = byteBegin;
        for (; c < whole.clusters.size() && at < cut; ++c) {
            g += static_cast<std::size_t>(whole.clusters[c].glyphs);
            at += static_cast<std::size_t>(whole.clusters[c].bytes);
        }
        if (at != cut || g == 0 || g >= whole.glyphs.size() || !it.safe[g]) return false;
        if (run) {
            *run = whole;
            run->x = x;
            run->glyphs.resize(g);
            run->clusters.resize(c);
            run->text.resize(cut - byteBegin);
            run->width = it.pens[g];
        }
        x += it.pens[g];
        return true;
    }

    bool start(std::size_t end, double& pen, Line* line) {
        std::size_t s = 0, k = 0;
        if (!locate(end, s, k)) return false;
        // Plain ASCII is laid out its own way.
        if (plainAscii(*font->primary, std::string_view(bytes.data(), end))) return false;
        std::size_t used = 0;
        if (line) wholeSegments(s, *line, used);
        if (!prefix(s, k, pen, line, used)) return false;
        if (line) {
            line->runs.resize(used);
            line->width = pen;
            line->complete = true;
        }
        return true;
    }
};

Stretch::Stretch() : d_(std::make_unique<Data>()) {}
Stretch::~Stretch() = default;

void Stretch::release() {
    d_ = std::make_unique<Data>();
}

bool Stretch::layOut(const Font& font, double px, const std::string& bytes, double room) {
    Data& d = *d_;
    d.font = &font;
    d.px = px;
    d.room = room;
    d.segCount = 0;
    d.laidEnd = 0;
    d.endPen = 0;
    for (Data::KnownStart& known : d.knownStarts)
        known.s = SIZE_MAX;
    if (bytes.empty() || room <= 0 || plainAscii(*font.primary, bytes)) return false;
    d.bytes = bytes;
    const double tabStop = tabStopOf(*font.primary, px);
    // Twice the room's average characters and some: a row's tries and their context, no
    // more, are shaped.
    const Face& primary = *font.primary;
    const double average = std::max(1.0, primary.avgCharWidth * px / primary.upem);
    const auto cap = static_cast<std::size_t>(2 * room / average) + 32;
    hb_buffer_t* buf = threadBuffer();
    double pen = 0;
    std::size_t i = 0;
    // As layLine lays the text out, keeping each segment's characters and items.
    while (i < bytes.size() && pen < room) {
        if (d.segCount == d.segs.size()) d.segs.emplace_back();
        StretchSegment& seg = d.segs[d.segCount++];
        seg.srcBegin = i;
        seg.pen = pen;
        bool rtl, capped;
        double budget = (room - pen) * 1.25 + 4 * px;
        collectSegment(font, px, bytes, true, budget, cap, i, seg.text, seg.chars, seg.tab, seg.cut,
                       rtl, capped);
        seg.srcEnd = seg.tab ? i - 1 : i;
        // Where the layout in the room stops in this segment: past the characters kept, found
        // without keeping them.
        bool guessCut = seg.cut, bidiPast = false;
        // Right to left, the guess cuts where the text fills the room, which may lie within
        // the characters kept; else only the items kept tell, where nothing past them can
        // change their levels.
        if (capped && rtl) guessCut = budgetRunsOut(font, px, bytes, i, budget, rtl, bidiPast);
        if (capped && !rtl) bidiPast = bidiAfter(bytes, i);
        const std::size_t kept = seg.chars.size();
        seg.guessEnd =
            guessCut && rtl ? rightToLeftCut(px, room - pen, seg.chars.data(), kept) : kept;
        using Guess = StretchSegment::Guess;
        if (!capped)
            seg.guess = guessCut ? Guess::Cut : Guess::Whole;
        else if (guessCut && rtl && seg.guessEnd < kept)
            seg.guess = Guess::Cut;
        else if (!rtl && !bidiPast)
            seg.guess = Guess::Kept;
        else
            seg.guess = Guess::Unknown;
        seg.cut = seg.cut || capped;
        seg.width = 0;
        seg.itemCount = 0;
        seg.order.clear();
        seg.plain = true;
        const std::size_t n = seg.chars.size();
        if (n > 0) {
            Items& in = d.items;
            itemize(seg.chars.data(), n, in);
            seg.plain = in.plain;
            if (seg.guess == StretchSegment::Guess::Kept) {
                // The layout past the characters kept is left to right, and its leading common
                // characters take the script of a letter kept.
                bool letter = false;
                for (const Char& ch : seg.chars)
                    letter = letter || !isCommonScript(ch.script);
                if (in.anyRtl || !letter) seg.guess = StretchSegment::Guess::Unknown;
            }
            seg.order = in.order;
            seg.itemCount = in.items.size();
            if (seg.items.size() < seg.itemCount) seg.items.resize(seg.itemCount);
            for (std::size_t k = 0; k < seg.itemCount; ++k) {
                const Item& it = in.items[k];
                StretchItem& si = seg.items[k];
                si.begin = it.begin;
                si.end = it.end;
                si.level = it.level;
                si.script = in.scripts[it.begin];
                const std::uint32_t byteEnd = it.end < n
                                                  ? seg.chars[it.end].offset
                                                  : static_cast<std::uint32_t>(seg.text.size());
                si.contextEnd = contextEndOf(seg.text, byteEnd, seg.cut);
            }
            double x = pen;
            for (const std::size_t o : seg.order) {
                const Item& it = in.items[o];
                StretchItem& si = seg.items[o];
                const std::uint32_t byteBegin = seg.chars[it.begin].offset;
                const std::uint32_t byteEnd = it.end < n
                                                  ? seg.chars[it.end].offset
                                                  : static_cast<std::uint32_t>(seg.text.size());
                // The item that the characters kept cut short, where the guess reads on past
                // them: shaped whole, to know where HarfBuzz lets it be cut.
                const bool open = seg.guess == StretchSegment::Guess::Kept && it.end == n;
                si.width =
                    layItem(seg.text, byteBegin, byteEnd, seg.chars[it.begin].face, si.script,
                            it.level % 2, !open && itemByWords(seg.chars.data(), in, it),
                            !open && !in.plain, px, x, si.run, buf);
                si.safe.clear();
                si.pens.clear();
                if (open) {
                    unsigned count = 0;
                    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
                    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
                    const double scale = px / seg.chars[it.begin].face->upem;
                    si.safe.resize(count);
                    si.pens.resize(count);
                    double gx = 0;
                    for (unsigned g = 0; g < count; ++g) {
                        si.safe[g] = (g == 0 || info[g].cluster != info[g - 1].cluster) &&
                                     !(hb_glyph_info_get_glyph_flags(&info[g]) &
                                       HB_GLYPH_FLAG_UNSAFE_TO_BREAK);
                        si.pens[g] = gx;
                        gx += pos[g].x_advance * scale;
                    }
                }
                x += si.width;
            }
            seg.width = x - pen;
            pen += seg.width;
        }
        if (seg.tab) pen = (std::floor(pen / tabStop + 1e-9) + 1) * tabStop;
        // Past a cut the text would be a segment of its own, which no start is.
        if (seg.cut) break;
    }
    d.laidEnd = i;
    d.endPen = pen;
    return true;
}

bool Stretch::startWidth(std::size_t end, double& width) {
    return d_->start(end, width, nullptr);
}

bool Stretch::startLine(std::size_t end, Line& line) {
    double pen = 0;
    return d_->start(end, pen, &line);
}

bool Stretch::lineIn(Line& line) {
    Data& d = *d_;
    if (d.segCount == 0) return false;
    const double room = d.room;
    std::size_t used = 0;
    double pen = 0;
    bool complete = false;
    // As layLine goes: whole segments, then the one it cuts.
    for (std::size_t s = 0;; ++s) {
        if (s == d.segCount) {
            if (d.laidEnd < d.bytes.size() && pen < room) return false;
            complete = d.laidEnd >= d.bytes.size();
            d.wholeSegments(s, line, used);
            break;
        }
        if (pen >= room) {
            d.wholeSegments(s, line, used);
            break;
        }
        const StretchSegment& seg = d.segs[s];
        using Guess = StretchSegment::Guess;
        if (seg.guess == Guess::Unknown) return false;
        if (seg.guess == Guess::Whole) {
            pen = d.penAt(s + 1);
            continue;
        }
        d.wholeSegments(s, line, used);
        if (seg.guess == Guess::Kept) {
            // The items whose context is kept, as the layout has them: enough where they
            // reach past the room, as the guess reads no further.
            double x = pen;
            std::size_t k = 0;
            for (; k < seg.itemCount; ++k) {
                const StretchItem& it = seg.items[k];
                if (it.contextEnd == kNoContextEnd) break;
                nextRun(line, used) = it.run;
                x += it.width;
            }
            if (x <= room && !d.partOf(seg, k, room, x, line, used)) return false;
            pen = x;
            break;
        }
        if (!d.prefix(s, seg.guessEnd, pen, &line, used)) return false;
        // Short of the room, layLine goes on from the cut as from a segment of its own.
        for (std::size_t from = seg.guessEnd; pen < room;)
            if (!d.goOn(s, from, pen, line, used)) return false;
        break;
    }
    line.runs.resize(used);
    line.width = pen;
    line.complete = complete;
    return true;
}

void layOutInto(const Font& font, double px, const std::string& bytes, double room, Line& line) {
    // A text that this thread has just measured is copied, not shaped again.
    const LastLine& last = lastLine();
    if (last.valid && last.font == &font && last.px == px &&
        (last.line.complete || last.room >= room) && last.byWords == wordCacheOn() &&
        last.bytes == bytes) {
        line = last.line;
        return;
    }
    layLine(font, px, bytes, room, false, line);
}

const Line& layOut(const Font& font, double px, const std::string& bytes, double room,
                   bool knownUtf8) {
    LastLine& last = lastLine();
    const bool byWords = wordCacheOn();
    if (last.valid && last.font == &font && last.px == px &&
        (last.line.complete || last.room >= room) && last.bytes == bytes && last.byWords == byWords)
        return last.line;
    layLine(font, px, bytes, room, knownUtf8, last.line);
    last.valid = bytes.size() <= kCachedLineBytes;
    if (last.valid) {
        last.font = &font;
        last.bytes = bytes;
        last.px = px;
        last.room = room;
        last.byWords = byWords;
    }
    return last.line;
}

const Line* layOutPlainFit(const Font& font, double px, const std::string& bytes, std::size_t start,
                           double room) {
    // A long text is a row of a long line, which is cut anyway: not worth the scan.
    if (start >= bytes.size() || room <= 0 || bytes.size() - start > kPlainFitBytes) return nullptr;
    const Face& primary = *font.primary;
    thread_local std::string rest;
    const std::string* text = &bytes;
    if (start > 0) {
        rest.assign(bytes, start);
        text = &rest;
    }
    if (!plainAscii(primary, *text)) return nullptr;
    const Line& l = layOut(font, px, *text, room);
    return l.complete && l.width <= room ? &l : nullptr;
}

void countCharsWithoutFont(const Font& font, double px, const std::string& bytes, double room,
                           std::map<std::string, int>& counts) {
    const Face& primary = *font.primary;
    // Most lines: ASCII that the printing font has.
    if (plainAscii(primary, bytes)) return;
    const bool utf8 = IsValidUtf8(bytes);
    const double stop = tabStopOf(primary, px);
    // The characters of the job's lines, as they move the pen at its size: every line asks
    // for the same few again, and the answer of charFacts is a hash look-up away.
    struct Known {
        char32_t c = 0xFFFFFFFF;
        bool has = false;
        double step = 0;
    };
    thread_local struct {
        const Font* font = nullptr;
        double px = 0;
        std::array<Known, 1024> chars;
    } known;
    if (known.font != &font || known.px != px) {
        known.font = &font;
        known.px = px;
        known.chars.fill(Known{});
    }
    double pen = 0;
    for (std::size_t i = 0; i < bytes.size() && pen < room;) {
        const char32_t c = decodeAt(bytes, i, utf8);
        Known& k = known.chars[c & 1023];
        if (k.c == c) [[likely]] {
            pen += k.step;
            if (k.has) continue;
        } else {
            if (c == '\t') {
                pen = (std::floor(pen / stop + 1e-9) + 1) * stop;
                continue;
            }
            if (isControl(c)) continue;
            const CharFacts& facts = charFacts(font, c);
            if (facts.ignorable) continue;
            const Face& face = *facts.face;
            const double step = facts.nonSpacing ? 0 : facts.advance * px / face.upem;
            pen += step;
            k = {c, facts.has, step};
            if (facts.has) continue;
        }
        char tag[5] = {};
        hb_tag_to_string(
            hb_script_to_iso15924_tag(hb_unicode_script(hb_unicode_funcs_get_default(), c)), tag);
        ++counts[tag];
    }
}

} // namespace text
