// The PDF writer on random pages: runs of any glyph ids (real, .notdef boxes, beyond the font),
// any clusters and bytes of text, any faces (TrueType, CFF, colour bitmaps, synthetic styles),
// white boxes and copies. Every file must be whole and sound: each cross-reference entry
// opens its object, each stream's length ends at its endstream, each reference names an
// object of the file, and the trailer points at the table. With FUZZ_PDF_DIR set, the files
// are also kept there (at most 64) for scripts/fuzz-smoke to hand to qpdf --check.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <hb.h>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "HbLines.h"
#include "platform/pdf/Deflate.h"
#include "platform/pdf/Document.h"

namespace {

// A cursor over the fuzzer's input, which it does not own. Past the end it yields zeros, so a
// drawing step cut short still completes and any input makes a document.
struct Bytes {
    const std::uint8_t* data;
    std::size_t size, at = 0;
    unsigned next() { return at < size ? data[at++] : 0; }
    unsigned next16() { return next() << 8 | next(); }
    bool done() const { return at >= size; }
};

// The input picks a face by a byte modulo the size of this list, so adding or reordering entries
// changes what a kept input draws.
const std::vector<const text::FaceInfo*>& faces() {
    static const std::vector<const text::FaceInfo*> all = {
        &hblines::face("Liberation Sans"),
        &hblines::face("Noto Sans CJK JP"),
        &hblines::face("Noto Color Emoji"),
        &hblines::face("DejaVu Sans", true, 0),
        &hblines::face("Liberation Mono", false, 0.2),
    };
    return all;
}

// Reads decimal digits from at and leaves at on the first character after them. With no digit
// there it returns 0 and does not move.
long long number(const std::string& pdf, std::size_t& at) {
    long long v = 0;
    while (at < pdf.size() && pdf[at] >= '0' && pdf[at] <= '9')
        v = v * 10 + (pdf[at++] - '0');
    return v;
}

// Every "n 0 R" of an object's dictionary names an object of the file. (Strings hold no such
// text: the writer writes names and texts escaped or as hex.)
void references(const std::string& text, long long count) {
    // Finds the fixed tail of a reference and walks back over the digits before it: for "/Root 12
    // 0 R" that gives 12.
    for (std::size_t r = text.find(" 0 R"); r != std::string::npos; r = text.find(" 0 R", r + 1)) {
        std::size_t start = r;
        while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9')
            --start;
        if (start == r) continue;
        std::size_t p = start;
        const long long n = number(text, p);
        // Object 0 is the head of the free list and count is one more than the highest number, so
        // both ends are excluded.
        FUZZ_CHECK(n > 0 && n < count,
                   "reference " + std::to_string(n) + " in " + text.substr(0, 200));
    }
}

// The file's structure, as a reader that trusts nothing would check it: the cross-reference
// stream's entries, each object where it says, and every stream's length.
void check(const std::string& pdf) {
    FUZZ_CHECK(pdf.rfind("%PDF-1.7\n", 0) == 0, "header");
    // Searched from the end, since the same word could occur by chance in a stream's data.
    const std::size_t tail = pdf.rfind("startxref\n");
    FUZZ_CHECK(tail != std::string::npos && pdf.compare(pdf.size() - 6, 6, "%%EOF\n") == 0,
               "end of file");
    // 10 is the length of "startxref\n"; the offsets added to positions below likewise step over
    // the text just matched.
    std::size_t at = tail + 10;
    const std::size_t table = static_cast<std::size_t>(number(pdf, at));
    FUZZ_CHECK(table < tail, "startxref points into the file");
    at = table;
    const long long xrefNumber = number(pdf, at);
    FUZZ_CHECK(pdf.compare(at, 27, " 0 obj\n<</Type/XRef/Length ") == 0,
               "startxref points at the cross-reference stream");
    at += 27;
    const std::size_t length = static_cast<std::size_t>(number(pdf, at));
    const std::size_t data = pdf.find(">>stream\n", at);
    FUZZ_CHECK(data != std::string::npos && data + 9 + length <= tail,
               "cross-reference stream's data");
    const std::string dict = pdf.substr(table, data - table);
    // The first field of a row, its type, has to be one byte wide; the number after it is the
    // width of the offset field.
    const std::size_t w = dict.find("/W[1 ");
    FUZZ_CHECK(w != std::string::npos, "cross-reference widths");
    std::size_t p = table + w + 5;
    const int width = static_cast<int>(number(pdf, p));
    // Eight bytes is the most that the 64-bit value built below can hold.
    FUZZ_CHECK(width >= 1 && width <= 8, "offset width");
    const std::size_t sizeAt = dict.find("/Size ");
    FUZZ_CHECK(sizeAt != std::string::npos, "cross-reference size");
    p = table + sizeAt + 6;
    const long long count = number(pdf, p);
    FUZZ_CHECK(count > xrefNumber && xrefNumber > 0, "the stream's own number");
    // A short table is stored as it is; a longer one deflated.
    std::string rows(std::string_view(pdf).substr(data + 9, length));
    if (dict.find("/Filter/FlateDecode") != std::string::npos) {
        try {
            rows = pdf::inflate(rows, 1 << 26);
        } catch (const std::exception& e) {
            // A table that does not inflate is a failed property, reported with the exception's
            // message.
            FUZZ_CHECK(false, std::string("cross-reference data: ") + e.what());
        }
    }
    // A row is one byte of type, the offset, and one byte for the third field. A predicted row has
    // its filter byte in front: with width 3, row is 5 and stride 6.
    const std::size_t row = 2 + static_cast<std::size_t>(width);
    const bool predicted = dict.find("/Predictor 12") != std::string::npos;
    const std::size_t stride = row + (predicted ? 1 : 0);
    // The exact size matters beyond the format: the loop below reads rows through a bare pointer
    // and relies on it to stay in bounds.
    FUZZ_CHECK(rows.size() == stride * static_cast<std::size_t>(count), "cross-reference rows");
    // The first row is predicted from a row of zeros.
    std::string previous(row, '\0'), current(row, '\0');
    for (long long n = 0; n < count; ++n) {
        const char* r = rows.data() + static_cast<std::size_t>(n) * stride;
        if (predicted) {
            // Filter 2 is PNG's "Up": each byte is stored as its difference from the byte above,
            // modulo 256. A stored 05 under FE gives 03.
            FUZZ_CHECK(r[0] == 2, "predictor of row " + std::to_string(n));
            for (std::size_t i = 0; i < row; ++i)
                current[i] = static_cast<char>(r[1 + i] + previous[i]);
            previous = current;
        } else {
            current.assign(r, row);
        }
        const int type = static_cast<unsigned char>(current[0]);
        std::uint64_t value = 0;
        // The most significant byte comes first: 01 2C gives 300. The cast keeps bytes from 80 up
        // from being taken as negative.
        for (int b = 0; b < width; ++b)
            value = value << 8 | static_cast<unsigned char>(current[1 + b]);
        if (n == 0) {
            FUZZ_CHECK(type == 0, "free entry 0");
            continue;
        }
        // Such an object lies inside an object stream, and value is that stream's number, not an
        // offset. Only the number's range is checked here.
        if (type == 2) {
            FUZZ_CHECK(value > 0 && value < static_cast<std::uint64_t>(count),
                       "object stream of " + std::to_string(n));
            continue;
        }
        FUZZ_CHECK(type == 1, "entry " + std::to_string(n));
        const std::size_t offset = static_cast<std::size_t>(value);
        const std::string head = std::to_string(n) + " 0 obj\n";
        // The bound on offset comes first because compare throws when its position is past the end
        // of the string. Equality is allowed, as the cross-reference stream stands at table
        // itself.
        FUZZ_CHECK(offset <= table && pdf.compare(offset, head.size(), head) == 0,
                   "object " + std::to_string(n) + " where the table says");
        // Its length was checked above, and its dictionary's references are checked after the
        // loop.
        if (n == xrefNumber) continue;
        std::size_t body = offset + head.size();
        // A stream's data must start before the object ends. When there is none further on, find
        // gives npos, the largest value, and the comparison is false.
        if (pdf.compare(body, 2, "<<") == 0 &&
            pdf.find(">>stream\n", body) < pdf.find("\nendobj\n", body)) {
            const std::size_t lengthAt = pdf.find("/Length ", body);
            std::size_t q = lengthAt + 8;
            const std::size_t streamLength = static_cast<std::size_t>(number(pdf, q));
            const std::size_t start = pdf.find(">>stream\n", q);
            FUZZ_CHECK(start != std::string::npos, "stream of " + std::to_string(n));
            // The stated length has to land exactly on the closing words: one byte too few or too
            // many fails here.
            FUZZ_CHECK(pdf.compare(start + 9 + streamLength, 18, "\nendstream\nendobj\n") == 0,
                       "length of stream " + std::to_string(n));
            // Only the dictionary is searched, because a stream's data may contain " 0 R" by
            // chance.
            references(pdf.substr(body, start - body), count);
        } else {
            const std::size_t end = pdf.find("\nendobj\n", body);
            FUZZ_CHECK(end != std::string::npos, "endobj of " + std::to_string(n));
            references(pdf.substr(body, end - body), count);
        }
    }
    references(dict, count);
    FUZZ_CHECK(dict.find("/Root ") != std::string::npos, "the trailer's root");
}
} // namespace

// Reads the input as a list of drawing steps, writes the document into memory, and checks the
// bytes once the document is finished and gone.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in{data, size};
    pdf::DocumentInfo info;
    // The title is raw input, so it may hold parentheses, NULs or broken UTF-8. The same bytes
    // also steer the drawing.
    info.title = std::string(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 12));
    // A constant rather than the clock, so the date is the same on every run of an input.
    info.created = 1700000000;
    info.copies = 1 + static_cast<int>(in.next() % 3);
    pdf::StringSink sink;
    {
        pdf::Document doc(sink, info);
        pdf::PageContent content(9921, 14031);
        int pages = 0;
        // At most six pages are ended by the input; the one after the loop makes up to seven.
        while (!in.done() && pages < 6) {
            const unsigned op = in.next();
            // Of the eight remainders, 0 ends the page, 1 fills a box and the other six draw text.
            // The top bit of op sets the run's direction.
            if (op % 8 == 0) {
                doc.add(content.finish());
                ++pages;
            } else if (op % 8 == 1) {
                content.fill(in.next16(), in.next16(), in.next16() % 3000, in.next() * 4,
                             in.next() & 1);
            } else {
                const text::FaceInfo* face = faces()[in.next() % faces().size()];
                text::Run run;
                run.face = face;
                // From 20 to 530 in steps of 2.
                run.pixelsPerEm = 20 + in.next() * 2;
                run.backward = op & 0x80;
                const unsigned glyphs = in.next() % 24;
                double x = 0;
                for (unsigned g = 0; g < glyphs; ++g) {
                    const unsigned kind = in.next();
                    // Mostly glyphs the font has, some boxes, a few beyond it.
                    const std::uint32_t count = hb_face_get_glyph_count(hb_font_get_face(face->hb));
                    std::uint32_t id = in.next16();
                    // Of 16 values of kind, four (0, 4, 8, 12) give glyph 0, one (1) an id at or
                    // past the font's count, and the other eleven wrap into the font.
                    if (kind % 4 == 0)
                        id = 0;
                    else if (kind % 16 != 1)
                        id %= count;
                    else
                        id += count;
                    run.glyphs.push_back({id, x, (kind & 0x20) ? -double(in.next() % 40) : 0});
                    // An advance of 0 is possible and puts the next glyph at the same x.
                    x += in.next();
                }
                // The text is drawn separately from the glyphs, so it may be empty or malformed
                // and need not match them.
                const unsigned textBytes = in.next() % 32;
                for (unsigned b = 0; b < textBytes; ++b)
                    run.text += static_cast<char>(in.next());
                // The pairs need not add up to the run's glyphs or text. The first number runs
                // from -1 to 4, the second from 0 to 3; for the last pair it is one less, so it
                // can be -1.
                for (unsigned c = in.next() % 12; c > 0; --c)
                    run.clusters.push_back({static_cast<int>(in.next() % 6) - 1,
                                            static_cast<int>(in.next() % 4) - (c == 1 ? 1 : 0)});
                run.width = x;
                text::Line line;
                line.runs.push_back(std::move(run));
                content.draw(line, in.next16() % 9000, in.next16() % 14000);
            }
        }
        // Added even when nothing was drawn, so an empty input still yields a document of one
        // page.
        doc.add(content.finish());
        doc.finish();
    }
    check(sink.bytes);
    if (const char* dir = std::getenv("FUZZ_PDF_DIR")) {
        // The slot comes from the file's hash, so a later file with the same slot replaces the
        // earlier one.
        std::size_t hash = std::hash<std::string>()(sink.bytes) % 64;
        std::ofstream(std::string(dir) + "/" + std::to_string(hash) + ".pdf", std::ios::binary)
            << sink.bytes;
    }
    return 0;
}
