/*
 * Gathers what a PDF needs to know about a font face: its program type, widths, the character
 * behind each glyph, names, descriptor values and a drawing of glyph 0. faceData() does this once
 * for each text::FaceInfo and keeps the result in a table shared by all threads. HarfBuzz answers
 * most questions, and raw font tables are read for the rest. The contextual forms of joining
 * letters cost more to find, so readForms() works them out separately, under a lock of its own.
 * Results keep pointers to the FaceInfo and its HarfBuzz face, which must outlive them.
 */
#include "FaceData.h"

#include <algorithm>
#include <cmath>
#include <hb-ot.h>
#include <hb.h>
#include <map>
#include <memory>
#include <mutex>

#include "Format.h"
#include "Units.h"

namespace pdf {
namespace {

// A font table held for as long as this object lives. Numbers are read big-endian, and a read past
// the end gives 0, so a missing table reads as all zeros and callers need no check of their own.
// Copying is off because the destructor gives up one reference.
struct Table {
    explicit Table(hb_face_t* face, hb_tag_t tag) : blob(hb_face_reference_table(face, tag)) {
        data = reinterpret_cast<const unsigned char*>(hb_blob_get_data(blob, &size));
    }
    ~Table() { hb_blob_destroy(blob); }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    int u16(unsigned at) const { return at + 2 <= size ? data[at] << 8 | data[at + 1] : 0; }
    // The bytes FF 38 read as 65336 unsigned and as -200 here.
    int s16(unsigned at) const { return static_cast<std::int16_t>(u16(at)); }
    std::int32_t s32(unsigned at) const {
        return at + 4 <= size
                   ? static_cast<std::int32_t>(static_cast<std::uint32_t>(u16(at)) << 16 |
                                               static_cast<std::uint32_t>(u16(at + 2)))
                   : 0;
    }
    hb_blob_t* blob;
    const unsigned char* data = nullptr;
    unsigned size = 0;
};

// HarfBuzz gives an empty blob for a table the face lacks, so the length decides.
bool hasTable(hb_face_t* face, hb_tag_t tag) {
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    const bool has = hb_blob_get_length(blob) > 0;
    hb_blob_destroy(blob);
    return has;
}

// Asks twice: first without a buffer for the full length, then with room for the terminating zero
// as well. The second call leaves in `size` the bytes written without that zero; a name the face
// lacks comes back empty.
std::string nameOf(hb_face_t* face, hb_ot_name_id_t id) {
    unsigned length = 0;
    length = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &length, nullptr);
    unsigned size = length + 1;
    std::string buffer(size, '\0');
    hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, buffer.data());
    buffer.resize(size);
    return buffer;
}

// Collects a glyph's outline as PDF path operators. `scale` turns the font's units into
// thousandths, and each point ends in a space so that an operator letter can follow it.
struct Outline {
    std::string path;
    double scale = 1;
    void point(float x, float y) {
        appendReal(path, x * scale, 1);
        path += ' ';
        appendReal(path, y * scale, 1);
        path += ' ';
    }
};

// This and the next four are HarfBuzz's drawing callbacks; `data` is the Outline handed to
// hb_font_get_glyph_shape.
void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* o = static_cast<Outline*>(data);
    o->point(x, y);
    o->path += "m\n";
}
void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* o = static_cast<Outline*>(data);
    o->point(x, y);
    o->path += "l\n";
}
void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float cx, float cy, float x,
                 float y, void*) {
    auto* o = static_cast<Outline*>(data);
    // The same curve as a cubic: control points two thirds of the way to the quadratic's.
    o->point(st->current_x + 2 * (cx - st->current_x) / 3,
             st->current_y + 2 * (cy - st->current_y) / 3);
    // From x = 0 to 60 with the quadratic's control at 30, the cubic's controls fall at 20 and 40.
    o->point(x + 2 * (cx - x) / 3, y + 2 * (cy - y) / 3);
    o->point(x, y);
    o->path += "c\n";
}
void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
    auto* o = static_cast<Outline*>(data);
    o->point(c1x, c1y);
    o->point(c2x, c2y);
    o->point(x, y);
    o->path += "c\n";
}
void closePath(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*) {
    static_cast<Outline*>(data)->path += "h\n";
}

// Draws glyph 0 as a Type3 glyph procedure: its width and bounding box, then the filled outline.
std::string boxProcedure(hb_font_t* font, double scale, int width) {
    // Built at the first call and kept for the life of the process; being immutable, it can serve
    // several threads.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, moveTo, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, lineTo, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, quadraticTo, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, cubicTo, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, closePath, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    Outline outline;
    outline.scale = scale;
    hb_font_get_glyph_shape(font, 0, funcs, &outline);
    // Zeroed first, so that a glyph without extents gets an empty box.
    hb_glyph_extents_t e{};
    hb_font_get_glyph_extents(font, 0, &e);
    // d1: a shape in the text's colour.
    std::string out;
    appendInt(out, width);
    out += " 0 ";
    appendReal(out, e.x_bearing * scale, 1);
    out += ' ';
    // HarfBuzz measures height downwards as a negative number: a bearing of 700 and a height of
    // -700 put the bottom at 0 and the top at 700. d1 wants lower left, then upper right.
    appendReal(out, (e.y_bearing + e.height) * scale, 1);
    out += ' ';
    appendReal(out, (e.x_bearing + e.width) * scale, 1);
    out += ' ';
    appendReal(out, e.y_bearing * scale, 1);
    out += " d1\n";
    // A glyph without an outline, such as a blank one, keeps its width and paints nothing.
    if (!outline.path.empty()) {
        out += outline.path;
        out += "f\n";
    }
    return out;
}

// Walks a face's (3,10) format-12 cmap subtable, the one HarfBuzz takes first for nominal
// glyphs. False where the face has none (or it is cut short): then ask HarfBuzz.
template <typename Each> bool walkFormat12(hb_face_t* face, unsigned glyphCount, const Each& each) {
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('c', 'm', 'a', 'p'));
    unsigned size = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(hb_blob_get_data(blob, &size));
    // Neither reader checks bounds; every use below comes after a test against `size`.
    const auto u16 = [&](unsigned at) { return static_cast<unsigned>(p[at] << 8 | p[at + 1]); };
    const auto u32 = [&](unsigned at) {
        return static_cast<std::uint32_t>(u16(at)) << 16 | u16(at + 2);
    };
    // Offsets are kept in 64 bits so that adding to a large one from the file cannot wrap round
    // and pass the size tests.
    std::uint64_t sub = 0;
    const unsigned records = size >= 4 ? u16(2) : 0;
    for (unsigned r = 0; r < records && 4 + 8ull * (r + 1) <= size; ++r) {
        const unsigned at = 4 + 8 * r;
        if (u16(at) == 3 && u16(at + 2) == 10) {
            sub = u32(at + 4);
            break;
        }
    }
    bool walked = false;
    if (sub && sub + 16 <= size && u16(static_cast<unsigned>(sub)) == 12) {
        const std::uint64_t groups = u32(static_cast<unsigned>(sub + 12));
        // All groups must fit before the first is used. A table cut short therefore reports no
        // characters at all, and the fallback in read() starts from nothing.
        if (sub + 16 + 12 * groups <= size) {
            walked = true;
            for (std::uint64_t g = 0; g < groups; ++g) {
                const unsigned at = static_cast<unsigned>(sub + 16 + 12 * g);
                const std::uint32_t start = u32(at), end = u32(at + 4), glyph = u32(at + 8);
                // A 64-bit counter ends even where `end` is the largest 32-bit value. A group from
                // 0x41 with first glyph 36 gives 0x43 glyph 38.
                for (std::uint64_t c = start; c <= end && c <= 0x10FFFF; ++c) {
                    const std::uint64_t id = glyph + (c - start);
                    // Glyph numbers rise with the characters, so the rest of the group is out of
                    // range too.
                    if (id >= glyphCount) break;
                    if (c && id) each(static_cast<char32_t>(c), static_cast<unsigned>(id));
                }
            }
        }
    }
    hb_blob_destroy(blob);
    return walked;
}

// Fills a FaceData from the face. Some steps lean on earlier ones: the flags need the final angle
// and weight, and the box procedure needs the widths.
std::unique_ptr<FaceData> read(const text::FaceInfo& info) {
    auto data = std::make_unique<FaceData>();
    data->info = &info;
    hb_font_t* font = info.hb;
    hb_face_t* face = hb_font_get_face(font);
    data->face = face;
    const double upem = info.upem > 0 ? info.upem : 1000;
    // In a face of 2048 units per em, 1434 units become 700.
    const auto thousandths = [&](double units) {
        return static_cast<int>(std::lround(units * 1000 / upem));
    };

    // The first table found decides; with none of them, `program` keeps its default.
    if (hasTable(face, HB_TAG('g', 'l', 'y', 'f')))
        data->program = Program::TrueType;
    else if (hasTable(face, HB_TAG('C', 'F', 'F', ' ')))
        data->program = Program::Cff;
    else if (hasTable(face, HB_TAG('C', 'F', 'F', '2')))
        data->program = Program::Cff2;

    const unsigned count = hb_face_get_glyph_count(face);
    data->glyphCount = count;
    if (count) {
        std::vector<hb_codepoint_t> ids(count);
        std::vector<hb_position_t> advances(count);
        for (unsigned g = 0; g < count; ++g)
            ids[g] = g;
        // One call for all glyphs, with the arrays' strides given in bytes.
        hb_font_get_glyph_h_advances(font, count, ids.data(), sizeof(hb_codepoint_t),
                                     advances.data(), sizeof(hb_position_t));
        // The font's scale is its units per em (see text::FaceInfo).
        int sx = 0, sy = 0;
        hb_font_get_scale(font, &sx, &sy);
        const double units = sx > 0 ? sx : upem;
        data->widths.resize(count);
        for (unsigned g = 0; g < count; ++g) {
            // As the shaper rounds right-to-left advances: such runs then need no adjustment
            // between their glyphs.
            const long w = text::pdfWidth(advances[g], units);
            // Held to what 16 bits can store; a negative advance becomes 0.
            data->widths[g] = static_cast<std::uint16_t>(std::clamp(w, 0L, 65535L));
        }
    }

    // 0 marks a glyph that no character maps to.
    data->character.assign(count, 0);
    // Ascending order: a glyph stands for the smallest of its characters, unless that is a
    // compatibility form of another one.
    const auto take = [&](char32_t c, unsigned glyph) {
        // A plain character, once in the slot, stays. A compatibility form gives way to the first
        // plain character that comes later.
        char32_t& slot = data->character[glyph];
        if (!slot || (FaceData::compatibilityForm(slot) && !FaceData::compatibilityForm(c)))
            slot = c;
    };
    if (!walkFormat12(face, count, take)) {
        hb_set_t* unicodes = hb_set_create();
        hb_face_collect_unicodes(face, unicodes);
        // In batches: a call a character costs some 20 M instructions in a large face.
        constexpr unsigned kBatch = 1024;
        hb_codepoint_t chars[kBatch], glyphs[kBatch];
        // The invalid value asks the set for its first members; after that, each batch goes on
        // from the last character of the one before.
        for (hb_codepoint_t last = HB_SET_VALUE_INVALID;;) {
            const unsigned n = hb_set_next_many(unicodes, last, chars, kBatch);
            if (!n) break;
            last = chars[n - 1];
            // A character without a glyph must read as 0 below. If the third of 5 has none, the
            // first call returns 2 and `done` becomes 3; the next returns 2 and `done` becomes 6,
            // which ends the loop.
            std::fill_n(glyphs, n, 0);
            // It stops at a character without a glyph; go on after it.
            for (unsigned done = 0; done < n;)
                done +=
                    hb_font_get_nominal_glyphs(font, n - done, chars + done, sizeof(hb_codepoint_t),
                                               glyphs + done, sizeof(hb_codepoint_t)) +
                    1;
            // `take` indexes by glyph without a check, so numbers out of range stop here.
            for (unsigned i = 0; i < n; ++i)
                if (chars[i] && glyphs[i] && glyphs[i] < count) take(chars[i], glyphs[i]);
        }
        hb_set_destroy(unicodes);
    }

    // Falls back to the family name without its spaces, then to a fixed word, so the name is not
    // left empty.
    data->postScriptName = nameOf(face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
    if (data->postScriptName.empty()) {
        for (char c : nameOf(face, HB_OT_NAME_ID_FONT_FAMILY))
            if (c != ' ') data->postScriptName += c;
    }
    if (data->postScriptName.empty()) data->postScriptName = "Font";

    // The four 16-bit values from offset 36 are the box around all glyphs: left, bottom, right,
    // top.
    const Table head(face, HB_TAG('h', 'e', 'a', 'd'));
    data->bbox[0] = thousandths(head.s16(36));
    data->bbox[1] = thousandths(head.s16(38));
    data->bbox[2] = thousandths(head.s16(40));
    data->bbox[3] = thousandths(head.s16(42));
    data->ascent = thousandths(info.ascender);
    // The sign is turned because a font descriptor gives depth below the baseline as a negative
    // number.
    data->descent = -thousandths(info.descender);
    hb_position_t cap = 0;
    // A cap height that is absent or 0 is replaced by the ascent.
    data->capHeight = hb_ot_metrics_get_position(font, HB_OT_METRICS_TAG_CAP_HEIGHT, &cap) && cap
                          ? thousandths(cap)
                          : data->ascent;

    const Table post(face, HB_TAG('p', 'o', 's', 't'));
    // A 16.16 fixed-point number of degrees: FFF40000 is -12. An angle the table gives is kept;
    // the slant below counts only where it is 0.
    data->italicAngle = post.s32(4) / 65536.0;
    // A synthetic oblique leans right by `slant` per unit of height.
    if (info.slant != 0 && data->italicAngle == 0)
        data->italicAngle = -std::atan(info.slant) * 180 / M_PI;
    const bool fixedPitch = post.s32(12) != 0;

    const Table os2(face, HB_TAG('O', 'S', '/', '2'));
    // The weight class, or 400 where the table is too short to hold one. Emboldening lifts it to
    // at least 700.
    int weight = os2.size >= 6 ? os2.u16(4) : 400;
    if (info.emboldened) weight = std::max(weight, 700);
    // The usual estimate of the dominant vertical stem from the weight class.
    const double w = (std::clamp(weight, 100, 900) - 50) / 900.0;
    // Weight 400 gives 43 and weight 700 gives 125.
    data->stemV = static_cast<int>(std::lround(10 + 220 * w * w));

    // Symbolic: the glyphs are reached by CID, not by a standard encoding.
    data->flags = 4;
    if (fixedPitch) data->flags |= 1;
    // A synthetic oblique has its angle by now, so it is marked italic too.
    if (data->italicAngle != 0) data->flags |= 64;
    if (weight >= 600) data->flags |= 1 << 18; // ForceBold

    int sx = 0, sy = 0;
    hb_font_get_scale(font, &sx, &sy);
    // Outlines come in the font's scale, not necessarily in units per em, so the factor to
    // thousandths is taken from that scale.
    data->box = boxProcedure(font, 1000.0 / (sx > 0 ? sx : upem), data->width(0));
    return data;
}

// The letters whose glyphs change shape with their neighbours.
bool joining(hb_codepoint_t c) {
    return (c >= 0x0600 && c <= 0x08FF) || (c >= 0x1800 && c <= 0x18AF) ||
           (c >= 0xA840 && c <= 0xA87F) || (c >= 0x10AC0 && c <= 0x10AFF) ||
           (c >= 0x10B80 && c <= 0x10BAF) || (c >= 0x10D00 && c <= 0x10D3F) ||
           (c >= 0x10F30 && c <= 0x10FDF) || (c >= 0x1E900 && c <= 0x1E95F);
}

// Each glyph without a character that the substitutions reach from one joining letter's glyph
// alone: that letter (see FaceData::formOf). Empty where the face has no such letters.
std::vector<char32_t> joiningForms(const FaceData& data) {
    std::vector<char32_t> forms;
    hb_face_t* face = data.face;
    const unsigned lookups = hb_ot_layout_table_get_lookup_count(face, HB_OT_TAG_GSUB);
    // An empty result means no forms; a face without substitutions stops here.
    if (!face || !lookups || !data.info || !data.info->hb) return forms;
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(face, unicodes);
    // The lookups of those scripts' features alone: half the work in a face of many scripts.
    const hb_tag_t scripts[] = {HB_TAG('a', 'r', 'a', 'b'), HB_TAG('s', 'y', 'r', 'c'),
                                HB_TAG('n', 'k', 'o', ' '), HB_TAG('m', 'o', 'n', 'g'),
                                HB_TAG('t', 'h', 'a', 'a'), HB_TAG('m', 'a', 'n', 'd'),
                                HB_TAG('a', 'd', 'l', 'm'), HB_TAG('r', 'o', 'h', 'g'),
                                HB_TAG('p', 'h', 'a', 'g'), HB_TAG('s', 'o', 'g', 'd'),
                                HB_TAG('m', 'a', 'n', 'i'), HB_TAG('p', 'h', 'l', 'p'),
                                HB_TAG('c', 'h', 'r', 's'), HB_TAG('o', 'u', 'g', 'r'),
                                HB_TAG('D', 'F', 'L', 'T'), HB_TAG_NONE};
    hb_set_t* all = hb_set_create();
    // The null lists stand for all languages and all features of the scripts, whose list ends at
    // HB_TAG_NONE.
    hb_ot_layout_collect_lookups(face, HB_OT_TAG_GSUB, scripts, nullptr, nullptr, all);
    hb_set_t* reached = hb_set_create();
    // Beyond the range of Unicode, so it cannot be mistaken for a letter.
    constexpr char32_t several = 0xFFFFFFFF;
    for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &c);) {
        hb_codepoint_t glyph = 0;
        if (!joining(c) || !hb_font_get_nominal_glyph(data.info->hb, c, &glyph) ||
            glyph >= data.glyphCount)
            continue;
        // Each letter starts from its own glyph alone; what an earlier letter reached would
        // otherwise count for this one as well.
        hb_set_clear(reached);
        hb_set_add(reached, glyph);
        hb_ot_layout_lookups_substitute_closure(face, all, reached);
        for (hb_codepoint_t g = HB_SET_VALUE_INVALID; hb_set_next(reached, &g);) {
            const char32_t own = g < data.glyphCount ? data.characterOf(g) : 0;
            // Left out are the letter's own glyph, numbers out of range, and glyphs that already
            // stand for a plain character.
            if (g == glyph || g >= data.glyphCount || (own && !FaceData::compatibilityForm(own)))
                continue;
            if (forms.empty()) forms.assign(data.glyphCount, 0);
            char32_t& owner = forms[g];
            // A glyph reached from U+0628 alone belongs to it. Once U+062A reaches it too it is
            // marked `several`, and no later letter can claim it.
            owner = owner == 0 || owner == c ? c : several;
        }
    }
    // A glyph shared by several letters stands for none of them.
    for (char32_t& owner : forms)
        if (owner == several) owner = 0;
    hb_set_destroy(reached);
    hb_set_destroy(all);
    hb_set_destroy(unicodes);
    return forms;
}

} // namespace

void FaceData::readForms() const {
    std::lock_guard lock(formsMutex_);
    // Another thread may have done the work while this one waited. The mutex already orders the
    // two, so a relaxed read is enough.
    if (formsRead_.load(std::memory_order_relaxed)) return;
    forms_ = joiningForms(*this);
    // Set after forms_ is filled, with release order: a thread that reads true with acquire order
    // sees the finished list without the lock.
    formsRead_.store(true, std::memory_order_release);
}

// The lock is held while a face is read, so two threads asking for the same one get a single
// result. Entries are not removed, and each sits behind its own pointer, so the reference stays
// good as the map grows. The key is the FaceInfo's address. If reading throws, the slot stays
// empty and the next call tries again.
const FaceData& faceData(const text::FaceInfo& face) {
    static std::mutex mutex;
    static std::map<const text::FaceInfo*, std::unique_ptr<FaceData>> faces;
    std::lock_guard lock(mutex);
    auto& slot = faces[&face];
    if (!slot) slot = read(face);
    return *slot;
}

} // namespace pdf
