#include "Subset.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <hb-subset.h>
#include <hb.h>
#include <list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "CMaps.h"
#include "CidCff.h"
#include "Deflate.h"
#include "MadeOnce.h"

namespace pdf {
namespace {

std::atomic<std::size_t> made{0};
std::atomic<bool> failNext{false};

std::string bytesOf(hb_blob_t* blob) {
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob, &size);
    return std::string(data, size);
}

// CFF whose top dictionary starts with ROS is CID-keyed: it can go in as /CIDFontType0C.
bool cidKeyed(const std::string& cff) {
    const auto u = [&](std::size_t at) -> unsigned {
        return at < cff.size() ? static_cast<unsigned char>(cff[at]) : 0;
    };
    // Header, then the Name INDEX, then the Top DICT INDEX.
    std::size_t at = u(2);
    const auto skipIndex = [&](std::size_t p, std::size_t* dataStart) -> std::size_t {
        const unsigned count = u(p) << 8 | u(p + 1);
        if (!count) return p + 2;
        const unsigned offSize = u(p + 2);
        if (offSize < 1 || offSize > 4) return cff.size();
        const auto offset = [&](unsigned i) {
            std::size_t v = 0;
            for (unsigned b = 0; b < offSize; ++b)
                v = v << 8 | u(p + 3 + i * offSize + b);
            return v;
        };
        const std::size_t base = p + 3 + (count + 1) * offSize - 1;
        if (dataStart) *dataStart = base + offset(0);
        return base + offset(count);
    };
    at = skipIndex(at, nullptr);
    std::size_t top = 0;
    if (skipIndex(at, &top) >= cff.size() || !top) return false;
    // Skip the operands of the first operator; ROS is 12 30.
    for (std::size_t p = top; p < cff.size();) {
        const unsigned b = u(p);
        if (b == 12) return u(p + 1) == 30;
        if (b <= 21) return false;
        if (b == 28)
            p += 3;
        else if (b == 29)
            p += 5;
        else if (b == 30) {
            ++p;
            while (p < cff.size() && (u(p) & 0x0F) != 0x0F && (u(p) >> 4) != 0x0F)
                ++p;
            ++p;
        } else if (b >= 247 && b <= 254)
            p += 2;
        else
            ++p;
    }
    return false;
}

// A cmap of the one-byte codes, each the glyph's id: (1,0) format 0, and (3,0) format 4 from
// F000 plus the code, where readers of a symbolic font look first.
std::string codesCmap(const std::vector<std::uint16_t>& glyphs) {
    std::string out;
    const auto put16 = [&](unsigned v) {
        out += static_cast<char>(v >> 8 & 0xFF);
        out += static_cast<char>(v & 0xFF);
    };
    std::vector<std::pair<unsigned, unsigned>> runs;
    for (std::uint16_t g : glyphs) {
        if (!runs.empty() && runs.back().second + 1 == g)
            runs.back().second = g;
        else
            runs.emplace_back(g, g);
    }
    const unsigned segments = static_cast<unsigned>(runs.size()) + 1;
    put16(0);
    put16(2);
    put16(1), put16(0), put16(0), put16(20);
    put16(3), put16(0), put16(0), put16(20 + 262);
    put16(0), put16(262), put16(0);
    char codes[256] = {};
    for (std::uint16_t g : glyphs)
        codes[g] = static_cast<char>(g);
    out.append(codes, sizeof codes);
    unsigned searchRange = 2, entrySelector = 0;
    while (searchRange * 2 <= segments * 2)
        searchRange *= 2, ++entrySelector;
    put16(4), put16(16 + 8 * segments), put16(0);
    put16(2 * segments), put16(searchRange), put16(entrySelector),
        put16(2 * segments - searchRange);
    for (const auto& run : runs)
        put16(0xF000 + run.second);
    put16(0xFFFF);
    put16(0);
    for (const auto& run : runs)
        put16(0xF000 + run.first);
    put16(0xFFFF);
    for (std::size_t i = 0; i < runs.size(); ++i)
        put16(0x1000); // F000 + code -> code, modulo 65536
    put16(1);
    for (unsigned i = 0; i < segments; ++i)
        put16(0);
    return out;
}

// The face as a standalone font file (a face of a collection is not one), with `cmap` instead
// of its own where given.
hb_blob_t* wholeFace(hb_face_t* face, const std::string* cmap = nullptr) {
    hb_face_t* builder = hb_face_builder_create();
    hb_tag_t tags[64];
    unsigned start = 0, count;
    do {
        count = 64;
        hb_face_get_table_tags(face, start, &count, tags);
        for (unsigned i = 0; i < count; ++i) {
            if (cmap && tags[i] == HB_TAG('c', 'm', 'a', 'p')) continue;
            hb_blob_t* table = hb_face_reference_table(face, tags[i]);
            hb_face_builder_add_table(builder, tags[i], table);
            hb_blob_destroy(table);
        }
        start += count;
    } while (count == 64);
    if (cmap) {
        hb_blob_t* table = hb_blob_create(cmap->data(), static_cast<unsigned>(cmap->size()),
                                          HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
        hb_face_builder_add_table(builder, HB_TAG('c', 'm', 'a', 'p'), table);
        hb_blob_destroy(table);
    }
    hb_blob_t* blob = hb_face_reference_blob(builder);
    hb_face_destroy(builder);
    return blob;
}

hb_face_t* subset(hb_face_t* face, const std::vector<std::uint16_t>& glyphs, bool cff) {
    if (failNext.exchange(false)) return nullptr;
    hb_subset_input_t* input = hb_subset_input_create_or_fail();
    if (!input) return nullptr;
    hb_set_t* set = hb_subset_input_glyph_set(input);
    hb_set_add(set, 0);
    for (std::uint16_t g : glyphs)
        hb_set_add(set, g);
    // CFF desubroutinized: hb-subset 6.0 keeps the subroutines' closure in memory otherwise,
    // some 120 MB for 20,000 ideographs of Noto Sans CJK against 35 MB, for 6% fewer bytes.
    // The .notdef keeps its shape only where it is drawn.
    unsigned flags = HB_SUBSET_FLAGS_RETAIN_GIDS | HB_SUBSET_FLAGS_NO_HINTING;
    if (!glyphs.empty() && glyphs.front() == 0) flags |= HB_SUBSET_FLAGS_NOTDEF_OUTLINE;
    if (cff) flags |= HB_SUBSET_FLAGS_DESUBROUTINIZE;
    hb_subset_input_set_flags(input, flags);
    // Nothing a PDF reader looks at: it draws glyphs by id (no cmap), already positioned, and
    // takes the font's name, flags and metrics from the descriptor (no name, OS/2 or post).
    hb_set_t* drop = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
    for (hb_tag_t tag :
         {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F'),
          HB_TAG('B', 'A', 'S', 'E'), HB_TAG('J', 'S', 'T', 'F'), HB_TAG('M', 'A', 'T', 'H'),
          HB_TAG('k', 'e', 'r', 'n'), HB_TAG('h', 'd', 'm', 'x'), HB_TAG('V', 'D', 'M', 'X'),
          HB_TAG('L', 'T', 'S', 'H'), HB_TAG('g', 'a', 's', 'p'), HB_TAG('D', 'S', 'I', 'G'),
          HB_TAG('v', 'h', 'e', 'a'), HB_TAG('v', 'm', 't', 'x'), HB_TAG('V', 'O', 'R', 'G'),
          HB_TAG('m', 'e', 't', 'a'), HB_TAG('S', 'T', 'A', 'T'), HB_TAG('P', 'C', 'L', 'T'),
          HB_TAG('c', 'v', 't', ' '), HB_TAG('f', 'p', 'g', 'm'), HB_TAG('p', 'r', 'e', 'p'),
          HB_TAG('E', 'B', 'D', 'T'), HB_TAG('E', 'B', 'L', 'C'), HB_TAG('C', 'B', 'D', 'T'),
          HB_TAG('C', 'B', 'L', 'C'), HB_TAG('s', 'b', 'i', 'x'), HB_TAG('C', 'O', 'L', 'R'),
          HB_TAG('C', 'P', 'A', 'L'), HB_TAG('S', 'V', 'G', ' '), HB_TAG('n', 'a', 'm', 'e'),
          HB_TAG('c', 'm', 'a', 'p'), HB_TAG('O', 'S', '/', '2'), HB_TAG('p', 'o', 's', 't')})
        hb_set_add(drop, tag);
    hb_face_t* out = hb_subset_or_fail(face, input);
    hb_subset_input_destroy(input);
    return out;
}

// A TrueType face with hb-subset's tables made once (its glyph offsets, its maps): half the
// work of each later subset, as a job for each sheet makes one or two a file. Making them
// costs some 15 subsets' savings, so a face is prepared only once it was subset that often;
// kept for the process, as the faces are. A face of many glyphs is subset as it is, not
// copied.
hb_face_t* prepared(const FaceData& face) {
    constexpr int subsetsBefore = 16;
    if (face.glyphCount > 8192) return face.face;
    struct Prepared {
        int count = 0;
        hb_face_t* made = nullptr; // ours, unless it is the face itself
        const FaceData* of = nullptr;
        ~Prepared() {
            if (made && made != of->face) hb_face_destroy(made);
        }
    };
    static std::mutex mutex;
    static std::map<const FaceData*, Prepared> faces;
    std::lock_guard lock(mutex);
    Prepared& p = faces[&face];
    p.of = &face;
    if (p.made) return p.made;
    if (++p.count < subsetsBefore) return face.face;
    p.made = hb_subset_preprocess(face.face);
    if (!p.made || p.made == hb_face_get_empty()) p.made = face.face;
    return p.made;
}

struct Blob {
    explicit Blob(hb_blob_t* b) : blob(b) {}
    ~Blob() { hb_blob_destroy(blob); }
    Blob(const Blob&) = delete;
    Blob& operator=(const Blob&) = delete;
    hb_blob_t* blob;
};
struct Fd {
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int fd;
};
// A CID-keyed CFF's subset of our own, deflated as it is written, its charstrings read from
// the font file: what it holds at its peak is the deflated program and a few buffers.
bool cidSubset(const FaceData& face, const std::vector<std::uint16_t>& glyphs,
               FontProgram& program) {
    const Blob cff(hb_face_reference_table(face.face, HB_TAG('C', 'F', 'F', ' ')));
    const Blob file(hb_face_reference_blob(face.face));
    unsigned size = 0, fileSize = 0;
    const char* data = hb_blob_get_data(cff.blob, &size);
    const char* fileData = hb_blob_get_data(file.blob, &fileSize);
    // Where the table sits in the font file, if it is in the file's blob at all.
    std::optional<std::size_t> at;
    if (data && fileData && data >= fileData && data + size <= fileData + fileSize)
        at = static_cast<std::size_t>(data - fileData);
    const Fd fd(at && face.info && !face.info->file.empty()
                    ? ::open(face.info->file.c_str(), O_RDONLY | O_CLOEXEC)
                    : -1);
    // The file read must still be the one mapped (a package upgrade replaces font files): the
    // same size and the same head table, which holds the font's checksum and date.
    bool same = false;
    if (fd.fd >= 0) {
        struct stat st {};
        const Blob head(hb_face_reference_table(face.face, HB_TAG('h', 'e', 'a', 'd')));
        unsigned headSize = 0;
        const char* headData = hb_blob_get_data(head.blob, &headSize);
        char bytes[64];
        same = ::fstat(fd.fd, &st) == 0 && st.st_size == static_cast<off_t>(fileSize) && headData &&
               headSize >= 54 && headData >= fileData && headData + 54 <= fileData + fileSize &&
               ::pread(fd.fd, bytes, 54, headData - fileData) == 54 &&
               std::memcmp(bytes, headData, 54) == 0;
    }
    ReadAt read;
    if (same)
        read = [&](std::size_t from, std::size_t count, char* into) {
            for (std::size_t done = 0; done < count;) {
                const ssize_t n = ::pread(fd.fd, into + done, count - done,
                                          static_cast<off_t>(*at + from + done));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return false;
                done += static_cast<std::size_t>(n);
            }
            return true;
        };

    ZlibWriter zlib(9);
    bool ok = zlib.ready();
    Buffer& out = program.deflated;
    std::string piece;
    const auto feed = [&](std::string_view in, bool finish) {
        piece.clear();
        if (!zlib.write(in, finish, piece)) return false;
        out.append(piece.data(), piece.size());
        return true;
    };
    std::size_t length = 0;
    if (ok) {
        length = cidCffSubset(
            std::string_view(data, size), glyphs,
            [&](std::string_view part) { ok = ok && feed(part, false); }, read);
        ok = ok && length && feed({}, true);
    }
    if (!ok || !length) {
        out = Buffer();
        return false;
    }
    out.shrink();
    program.kind = FontProgram::CidCff;
    program.length = length;
    return true;
}

struct Drawn {
    Charstring charstring;
    double scale = 1;
};

void moveTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* d = static_cast<Drawn*>(data);
    d->charstring.moveTo(x * d->scale, y * d->scale);
}
void lineTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*) {
    auto* d = static_cast<Drawn*>(data);
    d->charstring.lineTo(x * d->scale, y * d->scale);
}
void quadraticTo(hb_draw_funcs_t*, void* data, hb_draw_state_t* st, float cx, float cy, float x,
                 float y, void*) {
    auto* d = static_cast<Drawn*>(data);
    const double k = d->scale;
    // The same curve as a cubic: control points two thirds of the way to the quadratic's.
    d->charstring.curveTo((st->current_x + 2 * (cx - st->current_x) / 3) * k,
                          (st->current_y + 2 * (cy - st->current_y) / 3) * k,
                          (x + 2 * (cx - x) / 3) * k, (y + 2 * (cy - y) / 3) * k, x * k, y * k);
}
void cubicTo(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float c1x, float c1y, float c2x,
             float c2y, float x, float y, void*) {
    auto* d = static_cast<Drawn*>(data);
    const double k = d->scale;
    d->charstring.curveTo(c1x * k, c1y * k, c2x * k, c2y * k, x * k, y * k);
}

// A CFF2 face (variable or not) as a CID-keyed CFF of the glyphs' outlines as the face's font
// draws them, at its instance: no PDF reader takes CFF2.
bool drawnSubset(const FaceData& face, const std::vector<std::uint16_t>& glyphs,
                 FontProgram& program) {
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, moveTo, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, lineTo, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, quadraticTo, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, cubicTo, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    if (!face.info || !face.info->hb) return false;
    int sx = 0, sy = 0;
    hb_font_get_scale(face.info->hb, &sx, &sy);
    std::vector<std::uint16_t> ids{0};
    for (std::uint16_t g : glyphs)
        if (g && g < face.glyphCount) ids.push_back(g);
    std::vector<std::string> charStrings;
    charStrings.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        Drawn drawn;
        drawn.scale = 1000.0 / (sx > 0 ? sx : 1000);
        drawn.charstring.width(face.width(ids[i]));
        // The .notdef keeps its shape only where it is drawn.
        if (i || (!glyphs.empty() && glyphs.front() == 0))
            hb_font_get_glyph_shape(face.info->hb, ids[i], funcs, &drawn);
        charStrings.push_back(drawn.charstring.finish());
    }
    const std::string cff = cidCff(face.postScriptName, ids, charStrings);
    if (cff.empty()) return false;
    const std::string deflated = deflate(cff, 9);
    program.deflated.append(deflated.data(), deflated.size());
    program.deflated.shrink();
    program.kind = FontProgram::CidCff;
    program.length = cff.size();
    return true;
}

std::shared_ptr<const FontProgram> make(const FaceData& face,
                                        const std::vector<std::uint16_t>& glyphs) {
    auto program = std::make_shared<FontProgram>();
    if (face.program == Program::Cff2) {
        made.fetch_add(1);
        drawnSubset(face, glyphs, *program); // fails only on a face without a font
        return program;
    }
    if (face.program == Program::Cff && !failNext.load() && cidSubset(face, glyphs, *program)) {
        made.fetch_add(1);
        return program;
    }
    hb_face_t* small = subset(face.program == Program::TrueType ? prepared(face) : face.face,
                              glyphs, face.program == Program::Cff);
    made.fetch_add(1);
    program->subset = small != nullptr;
    hb_face_t* source = small ? small : face.face;
    std::string bytes;
    if (face.program == Program::Cff) {
        hb_blob_t* cff = hb_face_reference_table(source, HB_TAG('C', 'F', 'F', ' '));
        bytes = bytesOf(cff);
        hb_blob_destroy(cff);
        if (cidKeyed(bytes)) {
            // hb-subset keeps the ids but writes the source's CIDs, and the whole font has
            // them: the codes are glyph ids.
            makeCidsGlyphIds(bytes);
            program->kind = FontProgram::CidCff;
        } else {
            program->kind = FontProgram::OpenType;
            hb_blob_t* blob = small ? hb_face_reference_blob(small) : wholeFace(face.face);
            bytes = bytesOf(blob);
            hb_blob_destroy(blob);
        }
    } else {
        program->kind = FontProgram::TrueType;
        program->simple = simpleCodes(face, glyphs);
        hb_blob_t* blob = small ? hb_face_reference_blob(small) : wholeFace(face.face);
        if (program->simple) {
            // The subset again with the codes' cmap; hb-subset's face lists no tables, the
            // face read from its bytes does.
            hb_face_t* read = hb_face_create(blob, 0);
            const std::string cmap = codesCmap(glyphs);
            hb_blob_destroy(blob);
            blob = wholeFace(read, &cmap);
            hb_face_destroy(read);
        }
        bytes = bytesOf(blob);
        hb_blob_destroy(blob);
    }
    if (small) hb_face_destroy(small);
    program->length = bytes.size();
    // Made once for the glyphs and kept: worth more than the pages' level; 9 would save some
    // 10 bytes of a small program for half as much work again.
    const std::string deflated = deflate(bytes, 6);
    program->deflated.append(deflated.data(), deflated.size());
    program->deflated.shrink();
    return program;
}

} // namespace

bool simpleCodes(const FaceData& face, const std::vector<std::uint16_t>& glyphs) {
    if (face.program != Program::TrueType || glyphCodes(face.glyphCount) != Codes::Short ||
        glyphs.empty())
        return false;
    return std::all_of(glyphs.begin(), glyphs.end(),
                       [](std::uint16_t g) { return g && g < oneByteGlyphs; });
}

void Buffer::append(const char* bytes, std::size_t n) {
    if (!n) return;
    if (size_ + n > capacity_) {
        const std::size_t capacity = std::max({size_ + n, 2 * capacity_, std::size_t(4096)});
        char* grown = static_cast<char*>(std::realloc(data_, capacity));
        if (!grown) throw std::bad_alloc();
        data_ = grown;
        capacity_ = capacity;
    }
    std::memcpy(data_ + size_, bytes, n);
    size_ += n;
}

void Buffer::shrink() {
    if (size_ == capacity_ || !size_) return;
    if (char* cut = static_cast<char*>(std::realloc(data_, size_))) {
        data_ = cut;
        capacity_ = size_;
    }
}

std::shared_ptr<const FontProgram> fontProgram(const FaceData& face,
                                               const std::vector<std::uint16_t>& glyphs) {
    // The last few programs made; a CJK subset is some hundreds of kilobytes. A job for each
    // sheet draws the footers' digits in many combinations: of the 819 sheets of 100,000
    // lines, 8 kept would miss about half, 32 a quarter, 128 one in 15.
    static MadeOnce<std::pair<const FaceData*, std::vector<std::uint16_t>>, FontProgram> recent(
        128, keptProgramBytes);
    return recent.get(
        {&face, glyphs}, [&] { return make(face, glyphs); },
        [](const FontProgram& program) { return program.deflated.size(); });
}

std::size_t subsetsMadeForTesting() {
    return made.load();
}

void failNextSubsetForTesting() {
    failNext.store(true);
}

} // namespace pdf
