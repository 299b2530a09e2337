/*
 * Turns prepared pages into PDF objects and closes the file with what only the end can know. Each
 * add() writes a page's new pictures, per-page fonts, resource dictionary, content stream and page
 * dictionary, in that order, and notes which glyphs it drew. Objects name each other by number, so
 * a number is reserved first and may be referred to before its object is written. finish() repeats
 * the page dictionaries for further copies, then writes the shared fonts, tree, information,
 * catalog and trailer. An exception in either call marks the shared state as failed, and later
 * calls are refused.
 */
#include "Document.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "FaceData.h"
#include "FontObjects.h"
#include "Format.h"
#include "Images.h"
#include "Objects.h"
#include "PageTree.h"

namespace pdf {
namespace {

// An indirect reference of generation 0: 12 gives "12 0 R".
void appendRef(std::string& out, int number) {
    appendInt(out, number);
    out += " 0 R";
}

// Local time in PDF's date form, with the distance from UTC at its end: an offset of -12600
// seconds is -210 minutes and gives -03'30'.
std::string creationDate(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    std::string out = "D:";
    const auto two = [&](int v) {
        out += static_cast<char>('0' + v / 10 % 10);
        out += static_cast<char>('0' + v % 10);
    };
    appendInt(out, tm.tm_year + 1900);
    two(tm.tm_mon + 1);
    two(tm.tm_mday);
    two(tm.tm_hour);
    two(tm.tm_min);
    two(tm.tm_sec);
    // tm_gmtoff counts seconds east of UTC; from here on it is minutes.
    long offset = tm.tm_gmtoff / 60;
    if (offset == 0) {
        out += 'Z';
    } else {
        out += offset < 0 ? '-' : '+';
        // The sign is already written, and two() needs a value that is not negative to make
        // digits.
        if (offset < 0) offset = -offset;
        two(static_cast<int>(offset / 60));
        out += '\'';
        two(static_cast<int>(offset % 60));
        out += '\'';
    }
    return out;
}

// A page as copies need it again: 16 bytes a page in a temporary file.
struct PageRecord {
    // Object numbers. The record goes to the temporary file as raw bytes and comes back by readAt,
    // so it must stay trivially copyable, without pointers or strings.
    std::int32_t content, resources;
    float width, height;
};

} // namespace

struct Document::State {
    // Members are built in the order they are declared: info must precede objects, which takes its
    // folder, and objects must precede tree. The two callbacks hold `this`, so a State must not
    // move; Document keeps it behind a pointer.
    State(Sink& sink, DocumentInfo i)
        : info(std::move(i)), objects(sink, info.spoolFolder),
          tree([this] { return objects.reserve(); },
               [this](int n, const std::string& body) { objects.object(n, body); }) {}

    DocumentInfo info;
    Objects objects;
    PageTree tree;
    bool failed = false, finished = false;
    // Calls of add() that succeeded, copies not counted: 3 pages with copies = 2 leave 3 here,
    // while the tree gets 6.
    long long pages = 0;
    // Positions in `faces`, not pointers, because the vector moves its elements as it grows.
    std::map<const FaceData*, std::size_t> faceIndex;
    std::vector<FaceInFile> faces; // in the order pages first used them
    std::map<std::pair<const text::FaceInfo*, std::uint32_t>, int> images;
    std::map<const FaceData*, int> procedures; // null: the glyph that draws nothing
    // The text of the resource dictionary written last, and its object number; 0 while there is
    // none.
    std::string lastResources;
    int lastResourcesNumber = 0;
    std::string inheritedBox, inheritedResources; // what the pages inherit from the tree
    // Holds a value only where more than one copy is wanted.
    std::optional<Spool> records;
    std::string recordBuffer;
    // Bytes already in the temporary file, and so the offset of the next write.
    std::uint64_t recordsWritten = 0;

    void check() {
        if (failed) throw WriteError("The document failed before");
        if (finished) throw std::logic_error("The document is finished");
    }

    // Writes a picture the first time its face and glyph are seen and returns the same object
    // number after that. Transparency goes into a grey image of its own, which the colour image
    // names as its /SMask; an empty alpha leaves the mask out.
    int image(const Image& image) {
        const auto key = std::make_pair(image.face, image.glyph);
        if (auto it = images.find(key); it != images.end()) return it->second;
        std::string dict = "/Type/XObject/Subtype/Image/Width ";
        appendInt(dict, image.width);
        dict += "/Height ";
        appendInt(dict, image.height);
        dict += "/BitsPerComponent 8/Filter/FlateDecode/ColorSpace/Device";
        const std::size_t common = dict.size();
        int mask = 0;
        if (!image.alpha.empty()) {
            mask = objects.reserve();
            objects.stream(mask, dict + "Gray", image.alpha);
        }
        dict.resize(common);
        dict += "RGB";
        if (mask) {
            dict += "/SMask ";
            appendRef(dict, mask);
        }
        const int number = objects.reserve();
        objects.stream(number, dict, image.rgb);
        images.emplace(key, number);
        return number;
    }

    // The glyph procedures of the pages' Type3 fonts, once a file.
    int glyphProcedure(const FaceData* box) {
        // One lookup both finds and claims the entry; the 0 is replaced at once when the entry is
        // new. A null key stands for "0 0 d0", a procedure of no width that paints nothing.
        auto [it, added] = procedures.emplace(box, 0);
        if (added) {
            it->second = objects.reserve();
            objects.stream(it->second, "", box ? std::string_view(box->box) : "0 0 d0");
        }
        return it->second;
    }

    // Writes one Type3 font for one page. The names made here (/m, /n and /b with an index into
    // page.faces) must be those that font.differences uses, since the encoding finds a procedure
    // by name.
    int pageFont(const PreparedPage& page, const PageFont& font) {
        std::string procs = "/m ";
        appendRef(procs, glyphProcedure(nullptr));
        procs += "/n ";
        appendRef(procs, glyphProcedure(nullptr));
        for (int box : font.boxes) {
            procs += "/b";
            appendInt(procs, box);
            procs += ' ';
            appendRef(procs, glyphProcedure(page.faces[static_cast<std::size_t>(box)].face));
        }
        const int toUnicode = objects.reserve();
        objects.stream(toUnicode, "/Filter/FlateDecode", font.toUnicode);
        // The matrix makes 1000 glyph units one unit of text space, the thousandths in which
        // FaceData's box procedures are drawn.
        std::string dict = "<</Type/Font/Subtype/Type3/FontBBox[0 -250 1000 900]"
                           "/FontMatrix[0.001 0 0 0.001 0 0]/CharProcs<<";
        dict += procs;
        dict += ">>/Encoding<</Type/Encoding/Differences[";
        dict += font.differences;
        dict += "]>>/FirstChar 0/LastChar ";
        // Codes start at 0, so 3 codes run from 0 to 2, and font.widths must have an entry for
        // each.
        appendInt(dict, font.codes - 1);
        dict += "/Widths[";
        dict += font.widths;
        dict += "]/Resources<<>>/ToUnicode ";
        appendRef(dict, toUnicode);
        dict += ">>";
        const int number = objects.reserve();
        objects.object(number, dict);
        return number;
    }

    // Finds the file-wide entry of a face, or adds it with one bit a glyph, rounded up to whole
    // 64-bit words: 65 glyphs take 2 words, and a face of none still gets 1. The reference holds
    // only until the next new face is added.
    FaceInFile& face(const FaceData* data) {
        auto [it, added] = faceIndex.emplace(data, faces.size());
        if (added) {
            faces.emplace_back();
            faces.back().face = data;
            faces.back().glyphs.assign((std::max(1u, data->glyphCount) + 63) / 64, 0);
        }
        return faces[it->second];
    }

    // Writes a page dictionary from its record alone, so that add() and the copies in finish()
    // share it. Sizes come from the record's floats both times, which gives the same text and lets
    // copies inherit as the first pass did.
    void writePage(const PageRecord& r) {
        std::string box = "/MediaBox[0 0 ";
        appendReal(box, r.width, 3);
        box += ' ';
        appendReal(box, r.height, 3);
        box += ']';
        std::string resources = "/Resources ";
        appendRef(resources, r.resources);
        // The first page's size and resources go in every node of the tree, and the pages that
        // have the same inherit them: some 40 bytes a page.
        if (!tree.hasInherited()) {
            inheritedBox = box;
            inheritedResources = resources;
            tree.setInherited(box + resources);
        }
        std::string page = "<</Type/Page/Parent ";
        // The parent is asked for before added() tells the tree about this page; the other way
        // round, the answer would be for the page after it.
        appendRef(page, tree.parentOfNextPage());
        if (box != inheritedBox) page += box;
        if (resources != inheritedResources) page += resources;
        page += "/Contents ";
        appendRef(page, r.content);
        page += ">>";
        const int number = objects.reserve();
        objects.object(number, page);
        tree.added(number);
    }

    void record(const PageRecord& r) {
        recordBuffer.append(reinterpret_cast<const char*>(&r), sizeof r);
        // At 16 bytes a record, this empties the buffer every 4096 pages.
        if (recordBuffer.size() >= 64 * 1024) flushRecords();
    }
    void flushRecords() {
        records->writeAt(recordsWritten, recordBuffer.data(), recordBuffer.size());
        recordsWritten += recordBuffer.size();
        recordBuffer.clear();
    }
};

Document::Document(Sink& sink, DocumentInfo info)
    : s_(std::make_unique<State>(sink, std::move(info))) {
    if (s_->info.created == 0) s_->info.created = std::time(nullptr);
    if (s_->info.copies < 1) s_->info.copies = 1;
    // A single copy needs no records, so no temporary file is opened for them.
    if (s_->info.copies > 1) s_->records.emplace(s_->info.spoolFolder);
    try {
        s_->objects.header();
    } catch (...) {
        s_->failed = true;
        throw;
    }
}

Document::~Document() = default;

long long Document::pages() const {
    return s_->pages;
}

// Takes the next page in order. Whatever throws on the way sets `failed`, because objects may
// already be half written and the numbering cannot be taken back.
void Document::add(PreparedPage page) {
    State& s = *s_;
    s.check();
    try {
        std::string resources = "<<";
        if (!page.faces.empty() || !page.fonts.empty()) {
            resources += "/Font<<";
            for (std::size_t i = 0; i < page.faces.size(); ++i) {
                const FaceUse& use = page.faces[i];
                // The index is the page's own, so skipped faces leave gaps: with faces 0 and 2
                // drawn by glyph, the names are /F0 and /F2.
                if (!use.byGlyph) continue;
                FaceInFile& face = s.face(use.face);
                // The same count that face() sizes the bitmap by; glyph numbers at or above it are
                // dropped.
                const unsigned count = std::max(1u, use.face->glyphCount);
                for (std::uint16_t g : use.glyphs)
                    if (g < count) face.draw(g);
                for (const auto& [glyph, text] : use.texts)
                    face.texts.emplace(glyph, text);
                // 0 means no number yet. The font itself waits for finish(), when its glyphs are
                // all known, but pages need its number now. The name comes from the glyphs of this
                // first use.
                if (!face.byGlyph) {
                    face.byGlyph = s.objects.reserve();
                    face.name = subsetName(*use.face, use.glyphs);
                }
                resources += "/F";
                appendInt(resources, static_cast<long long>(i));
                resources += ' ';
                appendRef(resources, face.byGlyph);
            }
            // These fonts are new objects for each page, so a page that has one does not share its
            // resources with the page before.
            for (std::size_t i = 0; i < page.fonts.size(); ++i) {
                resources += "/T";
                appendInt(resources, static_cast<long long>(i));
                resources += ' ';
                appendRef(resources, s.pageFont(page, page.fonts[i]));
            }
            resources += ">>";
        }
        if (!page.images.empty()) {
            resources += "/XObject<<";
            for (std::size_t i = 0; i < page.images.size(); ++i) {
                resources += "/I";
                appendInt(resources, static_cast<long long>(i));
                resources += ' ';
                appendRef(resources, s.image(*page.images[i]));
            }
            resources += ">>";
        }
        resources += ">>";
        // Consecutive pages mostly use the same fonts: one dictionary for them all.
        if (resources != s.lastResources || !s.lastResourcesNumber) {
            s.lastResourcesNumber = s.objects.reserve();
            s.objects.object(s.lastResourcesNumber, resources);
            s.lastResources = std::move(resources);
        }
        PageRecord r;
        r.content = s.objects.reserve();
        r.resources = s.lastResourcesNumber;
        r.width = static_cast<float>(page.width);
        r.height = static_cast<float>(page.height);
        s.objects.stream(r.content, "/Filter/FlateDecode", page.content);
        s.writePage(r);
        if (s.records) s.record(r);
        ++s.pages;
    } catch (...) {
        s.failed = true;
        throw;
    }
}

// Order matters: the copies must be in the tree before it is closed, and the root's number must be
// known before the catalog. Copies draw no new glyphs, so the fonts could not change through them.
void Document::finish() {
    State& s = *s_;
    s.check();
    try {
        if (s.records) {
            // The last records are still in memory and must reach the file before it is read back.
            s.flushRecords();
            std::vector<PageRecord> chunk(4096);
            // add() wrote the first copy. With 10 pages and copies = 3, the 160 bytes of records
            // are read twice and give 20 more page objects.
            for (int copy = 2; copy <= s.info.copies; ++copy) {
                for (std::uint64_t at = 0; at < s.recordsWritten;) {
                    const std::size_t got =
                        s.records->readAt(at, reinterpret_cast<char*>(chunk.data()),
                                          chunk.size() * sizeof(PageRecord));
                    // Nothing read, or a record cut in two, means the file lacks bytes that were
                    // written to it.
                    if (!got || got % sizeof(PageRecord))
                        throw WriteError("Cannot read a temporary file: it is short");
                    for (std::size_t i = 0; i < got / sizeof(PageRecord); ++i)
                        s.writePage(chunk[i]);
                    at += got;
                }
            }
        }
        writeFonts(s.objects, s.faces);
        const int root = s.tree.finish();

        const int info = s.objects.reserve();
        std::string dict = "<</Title";
        appendTextString(dict, s.info.title);
        dict += "/Creator";
        appendTextString(dict, s.info.creator);
        dict += "/Producer";
        appendTextString(dict, s.info.producer);
        const std::string date = creationDate(s.info.created);
        dict += "/CreationDate";
        appendLiteral(dict, date);
        dict += ">>";
        s.objects.object(info, dict);

        const int catalog = s.objects.reserve();
        std::string cat = "<</Type/Catalog/Pages ";
        appendRef(cat, root);
        cat += ">>";
        s.objects.object(catalog, cat);

        // The file's identifier: what tells it apart, hashed (FNV-1a, twice over).
        std::uint64_t a = 14695981039346656037ULL, b = 1099511628211ULL * 31;
        // Both sums take the same bytes and multiplier; b differs in its start and in the constant
        // added at each step.
        const auto mix = [&](std::string_view bytes) {
            for (unsigned char c : bytes) {
                a = (a ^ c) * 1099511628211ULL;
                b = (b ^ c) * 0x100000001B3ULL + 0x9E3779B97F4A7C15ULL;
            }
        };
        mix(s.info.title);
        mix(date);
        std::string counts;
        appendInt(counts, s.pages);
        appendInt(counts, s.objects.count());
        mix(counts);
        // Two 64-bit sums, high half first, give 32 hex digits, or 16 bytes.
        std::string id;
        appendHex(id, static_cast<std::uint32_t>(a >> 32), 8);
        appendHex(id, static_cast<std::uint32_t>(a), 8);
        appendHex(id, static_cast<std::uint32_t>(b >> 32), 8);
        appendHex(id, static_cast<std::uint32_t>(b), 8);
        s.objects.trailer(catalog, info, id);
        // Set only once the trailer is written; from then on check() refuses add() and a second
        // finish().
        s.finished = true;
    } catch (...) {
        s.failed = true;
        throw;
    }
}

} // namespace pdf
