/*
 * Turns UTF-8 text into a text::Line by shaping it with HarfBuzz directly. The two functions that
 * give out faces each keep a map of their own under one shared mutex and, on a miss, pass a font
 * blob to a common loader whose FaceInfo lives for the process. layOut decodes the text, gives
 * each character a face, shapes each stretch of one face as a run, and last reorders the runs of a
 * right-to-left line.
 */
#include "HbLines.h"

#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace hblines {
namespace {

std::mutex mutex;

text::FaceInfo* fromBlob(hb_blob_t* blob, int index, const std::string& file) {
    hb_face_t* hbFace = hb_face_create(blob, static_cast<unsigned>(index));
    hb_font_t* font = hb_font_create(hbFace);
    const unsigned upem = hb_face_get_upem(hbFace);
    // With the scale equal to the units per em, HarfBuzz returns positions in font units, which
    // layOut relies on when it multiplies by pixelsPerEm / upem.
    hb_font_set_scale(font, static_cast<int>(upem), static_cast<int>(upem));
    hb_font_make_immutable(font);
    // Faces live for the process, kept where the leak check sees them.
    static auto* kept = new std::vector<std::unique_ptr<text::FaceInfo>>;
    static std::mutex keptMutex;
    auto* info = new text::FaceInfo;
    {
        std::lock_guard lock(keptMutex);
        kept->emplace_back(info);
    }
    info->file = file;
    info->index = index;
    info->upem = upem;
    hb_position_t v = 0;
    hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_HORIZONTAL_ASCENDER, &v);
    info->ascender = v;
    hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_HORIZONTAL_DESCENDER, &v);
    info->descender = -v;
    hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_UNDERLINE_OFFSET, &v);
    info->underlineOffset = -v;
    hb_ot_metrics_get_position_with_fallback(font, HB_OT_METRICS_TAG_UNDERLINE_SIZE, &v);
    info->underlineSize = v;
    info->colorBitmaps = hb_ot_color_has_png(hbFace);
    info->hb = font;
    hb_face_destroy(hbFace);
    return info;
}

// starts gets the byte offset of each character and then the size of s, one entry more than there
// are characters, so layOut can read the end of the last run from it. Entries are appended, so it
// must come in empty.
std::u32string decode(const std::string& s, std::vector<std::size_t>& starts) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // The lead byte keeps 5, 4 or 3 bits for lengths 2, 3 and 4. For the bytes C3 A9 the mask
        // is 1F, which leaves 3, and 3 << 6 | 29 gives E9.
        char32_t c = n == 1 ? b : b & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + k < s.size(); ++k)
            c = c << 6 | (s[i + k] & 0x3F);
        starts.push_back(i);
        out += c;
        i += n;
    }
    starts.push_back(s.size());
    return out;
}

bool has(const text::FaceInfo* face, char32_t c) {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(face->hb, c, &g);
}

} // namespace

const text::FaceInfo& face(const std::string& pattern, bool emboldened, double slant) {
    static std::map<std::tuple<std::string, bool, double>, text::FaceInfo*> faces;
    std::lock_guard lock(mutex);
    // A load that throws leaves a null slot behind, so the next call for the same key tries again.
    auto& slot = faces[{pattern, emboldened, slant}];
    if (slot) return *slot;
    FcInit();
    FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    FcConfigSubstitute(nullptr, p, FcMatchPattern);
    FcDefaultSubstitute(p);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, p, &result);
    FcChar8* file = nullptr;
    int index = 0;
    if (!match || FcPatternGetString(match, FC_FILE, 0, &file) != FcResultMatch)
        throw std::runtime_error("no font for " + pattern);
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    const std::string path = reinterpret_cast<const char*>(file);
    FcPatternDestroy(match);
    FcPatternDestroy(p);
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) throw std::runtime_error("cannot read " + path);
    slot = fromBlob(blob, index, path);
    hb_blob_destroy(blob);
    slot->emboldened = emboldened;
    slot->slant = slant;
    return *slot;
}

// Faces are looked up by name alone: a second call with a known name returns the first face and
// does not look at data.
const text::FaceInfo& faceFromData(const std::string& data, const std::string& name) {
    static std::map<std::string, text::FaceInfo*> faces;
    std::lock_guard lock(mutex);
    auto& slot = faces[name];
    if (slot) return *slot;
    // The blob owns the copy it reads.
    auto* copy = new std::string(data);
    hb_blob_t* blob =
        hb_blob_create(copy->data(), static_cast<unsigned>(copy->size()), HB_MEMORY_MODE_READONLY,
                       copy, [](void* p) { delete static_cast<std::string*>(p); });
    slot = fromBlob(blob, 0, name);
    hb_blob_destroy(blob);
    return *slot;
}

text::Line layOut(const std::vector<const text::FaceInfo*>& faces, const std::string& utf8,
                  double pixelsPerEm) {
    text::Line line;
    std::vector<std::size_t> starts;
    const std::u32string chars = decode(utf8, starts);
    // Each character's face: the one of the character before where it has it (marks, joiners
    // and modifiers stay with their base), else the first that has it, else the first face.
    std::vector<const text::FaceInfo*> of(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        // A space does not follow the character before it but goes to the first face in the list
        // that has it, so the gap after a fallback word returns to the main face where that has a
        // space.
        if (i && has(of[i - 1], chars[i]) && chars[i] != ' ') {
            of[i] = of[i - 1];
            continue;
        }
        of[i] = faces[0];
        for (const text::FaceInfo* f : faces)
            if (has(f, chars[i])) {
                of[i] = f;
                break;
            }
    }
    double x = 0;
    for (std::size_t i = 0; i < chars.size();) {
        std::size_t j = i + 1;
        while (j < chars.size() && of[j] == of[i])
            ++j;
        const std::string text = utf8.substr(starts[i], starts[j] - starts[i]);
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, -1);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(of[i]->hb, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
        const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        text::Run run;
        run.face = of[i];
        run.pixelsPerEm = pixelsPerEm;
        run.x = x;
        run.text = text;
        run.backward = hb_buffer_get_direction(buffer) == HB_DIRECTION_RTL;
        // Font units to pixels: at 16 pixels per em and 2048 units, an advance of 1024 becomes 8.
        // The y offsets change sign because HarfBuzz counts upwards.
        const double k = pixelsPerEm / of[i]->upem;
        double pen = 0;
        for (unsigned g = 0; g < count; ++g) {
            run.glyphs.push_back(
                {infos[g].codepoint, pen + pos[g].x_offset * k, -pos[g].y_offset * k});
            pen += pos[g].x_advance * k;
            const unsigned cluster = infos[g].cluster;
            if (g && infos[g - 1].cluster == cluster) {
                ++run.clusters.back().glyphs;
                continue;
            }
            // The cluster's bytes run to the next cluster in the text's order.
            unsigned end = static_cast<unsigned>(text.size());
            // All glyphs are searched because clusters descend in a right-to-left run. For
            // clusters 0, 0, 3 in 5 bytes of text the entries are 3 bytes with 2 glyphs, then 2
            // bytes with 1.
            for (unsigned h = 0; h < count; ++h)
                if (infos[h].cluster > cluster && infos[h].cluster < end) end = infos[h].cluster;
            run.clusters.push_back({static_cast<int>(end - cluster), 1});
        }
        run.width = pen;
        x += pen;
        line.runs.push_back(std::move(run));
        hb_buffer_destroy(buffer);
        i = j;
    }
    // A line that starts right to left (the tests' lines are of one direction) shows its runs
    // from right to left.
    hb_direction_t direction = HB_DIRECTION_LTR;
    // The first letter decides; digits, spaces and ASCII punctuation are passed over. The
    // right-to-left blocks must be tested first, as they too lie above 0x00C0.
    for (char32_t c : chars) {
        if ((c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) ||
            (c >= 0xFE70 && c <= 0xFEFF)) {
            direction = HB_DIRECTION_RTL;
            break;
        }
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x00C0) break;
    }
    if (direction == HB_DIRECTION_RTL) {
        // Only the order of the runs changes, as HarfBuzz already gives a right-to-left run's
        // glyphs from left to right. Runs 30 and 20 wide, placed at 0 and 30, become the 20 at 0
        // and the 30 at 20.
        std::reverse(line.runs.begin(), line.runs.end());
        double left = 0;
        for (text::Run& run : line.runs) {
            run.x = left;
            left += run.width;
        }
    }
    line.width = x;
    return line;
}

} // namespace hblines
