/*
 * Joins PDF files into one output stream without holding the result in memory. add() reads a
 * part's cross-reference table, copies its objects under new numbers and remembers its page
 * numbers; finish() then writes one page tree, catalog, info dictionary and table for all parts.
 * offset_ counts the bytes sent, offsets_ records where each object began, and next_ is the first
 * free number. Parts appear in the order of the add() calls, and finish() comes once, after the
 * last of them.
 */
#include "PdfConcat.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

namespace {
constexpr int PageTree = 1;

[[noreturn]] void bad(const char* what) {
    throw std::runtime_error(std::string("cannot join the job's parts: ") + what);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first "N G R" reference after `key` in `text`, or 0.
int refAfter(const std::string& text, const char* key) {
    // For "/Root 12 0 R" the result is 12. It is 0 also when no number follows the key, and no
    // object in use has that number, so 0 can stand for missing.
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return 0;
    return std::atoi(text.c_str() + at + std::strlen(key));
}

// Rewrites every "N G R" in a dictionary's text through `map`.
std::string renumber(const std::string& text, const std::function<int(int)>& map) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        if (isDigit(text[i]) && (i == 0 || !isDigit(text[i - 1]))) {
            std::size_t j = i;
            while (j < text.size() && isDigit(text[j]))
                ++j;
            std::size_t k = j;
            if (k < text.size() && text[k] == ' ') {
                ++k;
                std::size_t g = k;
                while (k < text.size() && isDigit(text[k]))
                    ++k;
                // In "[0 12 0 R]" the first 0 is followed by "12 0" and not by R, so it is copied
                // as it is and 12 gets a try of its own. The check after the R keeps "1 0 RG" from
                // passing as a reference.
                if (k > g && k + 1 < text.size() && text[k] == ' ' && text[k + 1] == 'R' &&
                    (k + 2 == text.size() ||
                     !std::isalnum(static_cast<unsigned char>(text[k + 2])))) {
                    out += std::to_string(map(std::atoi(text.c_str() + i)));
                    out += " 0 R";
                    i = k + 2;
                    continue;
                }
            }
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        out += text[i++];
    }
    return out;
}
} // namespace

PdfConcat::PdfConcat(Output out) : out_(std::move(out)), offsets_(2, 0) {
    write("%PDF-1.5\n%\xB5\xED\xAE\xFB\n");
}

void PdfConcat::write(const std::string& s) {
    out_(s.data(), s.size());
    // The cross-reference table is built from offset_, so bytes that reached out_ without being
    // counted would make the offsets recorded after them wrong.
    offset_ += s.size();
}

void PdfConcat::add(const std::string& pdf) {
    const std::size_t sx = pdf.rfind("startxref");
    if (sx == std::string::npos) bad("no startxref");
    const std::size_t xref = std::strtoul(pdf.c_str() + sx + 9, nullptr, 10);
    if (xref >= pdf.size() || pdf.compare(xref, 4, "xref") != 0) bad("no cross-reference table");
    const std::size_t trailerAt = pdf.find("trailer", xref);
    if (trailerAt == std::string::npos) bad("no trailer");
    const std::string trailer = pdf.substr(trailerAt, sx - trailerAt);
    const int root = refAfter(trailer, "/Root");
    const int info = refAfter(trailer, "/Info");

    // Objects by number, each running to the next one (or the table).
    std::map<int, std::size_t> at;
    {
        const char* p = pdf.c_str() + xref + 4;
        char* end = nullptr;
        while (true) {
            while (*p == '\r' || *p == '\n' || *p == ' ')
                ++p;
            if (!isDigit(*p)) break;
            const long first = std::strtol(p, &end, 10);
            const long count = std::strtol(end, &end, 10);
            p = end;
            for (long n = 0; n < count; ++n) {
                while (*p == '\r' || *p == '\n' || *p == ' ')
                    ++p;
                const unsigned long off = std::strtoul(p, &end, 10);
                std::strtoul(end, &end, 10);
                while (*end == ' ')
                    ++end;
                // Only entries marked n are in use; free ones (f) have no object to copy.
                if (*end == 'n') at[static_cast<int>(first + n)] = off;
                p = end + 1;
            }
        }
    }
    std::vector<std::pair<std::size_t, int>> order;
    for (const auto& [n, off] : at)
        order.emplace_back(off, n);
    // The table does not say where an object ends, so the end is taken from the next higher
    // offset: with objects at 15 and 120 and the table at 300, they span 15 to 120 and 120 to 300.
    std::sort(order.begin(), order.end());
    auto body = [&](int n) {
        auto it = std::find_if(order.begin(), order.end(), [n](auto& o) { return o.second == n; });
        if (it == order.end()) bad("a missing object");
        const std::size_t from = it->first;
        const std::size_t to = std::next(it) == order.end() ? xref : std::next(it)->first;
        if (from >= to || to > pdf.size()) bad("an object out of place");
        return std::string_view(pdf).substr(from, to - from);
    };
    const std::string catalog(body(root));
    const int tree = refAfter(catalog, "/Pages");
    if (!tree) bad("no page tree");
    const std::string treeText(body(tree));
    const std::size_t kidsAt = treeText.find("/Kids");
    const std::size_t kidsEnd = kidsAt == std::string::npos ? kidsAt : treeText.find(']', kidsAt);
    if (kidsEnd == std::string::npos) bad("no pages");

    const int base = next_ - 1;
    // The first part has base 1, so its object 5 becomes 6; if its highest number is 9, next_
    // becomes 11 and the second part's object 1 becomes 11. Each part's tree maps to 1, which also
    // turns its pages' /Parent to the joined tree.
    auto map = [&](int n) { return n == tree ? PageTree : base + n; };
    {
        const std::string kids = treeText.substr(kidsAt + 5, kidsEnd - kidsAt - 5);
        const char* p = kids.c_str();
        char* end = nullptr;
        while (true) {
            while (*p && !isDigit(*p))
                ++p;
            if (!*p) break;
            const long n = std::strtol(p, &end, 10);
            std::strtol(end, &end, 10);
            while (*end == ' ')
                ++end;
            if (*end != 'R') bad("a page that is no reference");
            kids_.push_back(map(static_cast<int>(n)));
            p = end + 1;
        }
    }
    int highest = 0;
    for (const auto& [off, n] : order) {
        highest = std::max(highest, n);
        // finish() writes one of each for the whole file. The numbers these would have had stay
        // unused, with offset 0.
        if (n == root || n == tree || n == info) continue;
        const std::string_view obj = body(n);
        // The dictionary's text is renumbered; a stream's bytes are copied as they are.
        std::size_t split = obj.find("stream\n");
        if (split == std::string_view::npos) split = obj.find("stream\r\n");
        const std::size_t headEnd = obj.find("obj");
        if (headEnd == std::string_view::npos) bad("an object without header");
        const std::string dict(obj.substr(
            headEnd + 3, (split == std::string_view::npos ? obj.size() : split) - headEnd - 3));
        const int number = map(n);
        if (offsets_.size() <= static_cast<std::size_t>(number)) offsets_.resize(number + 1, 0);
        offsets_[number] = offset_;
        write(std::to_string(number) + " 0 obj" + renumber(dict, map));
        if (split != std::string_view::npos) {
            // Sent straight to out_ and not through write(), which takes a string and would need a
            // copy; offset_ is advanced by hand instead.
            out_(obj.data() + split, obj.size() - split);
            offset_ += obj.size() - split;
        }
    }
    next_ = base + highest + 1;
}

void PdfConcat::finish() {
    std::string kids;
    for (int k : kids_)
        kids += std::to_string(k) + " 0 R ";
    // The tree can be written only now that all kids are known. Object 1 was kept free for it, and
    // the table lets objects stand in any order.
    offsets_[PageTree] = offset_;
    write("1 0 obj\n<< /Type /Pages\n   /Kids [ " + kids + "]\n   /Count " +
          std::to_string(kids_.size()) + "\n>>\nendobj\n");
    const int catalog = next_++;
    const int info = next_++;
    offsets_.resize(next_, 0);
    offsets_[catalog] = offset_;
    write(std::to_string(catalog) + " 0 obj\n<< /Type /Catalog\n   /Pages 1 0 R\n>>\nendobj\n");
    offsets_[info] = offset_;
    write(std::to_string(info) +
          " 0 obj\n<< /Creator (Pagepair)\n   /Producer (cairo)\n>>\nendobj\n");
    const std::size_t xref = offset_;
    std::string table = "xref\n0 " + std::to_string(offsets_.size()) + "\n";
    char entry[32];
    for (std::size_t n = 0; n < offsets_.size(); ++n) {
        // Unused numbers are listed as free; no object starts at offset 0, because the header is
        // there. An entry has to be exactly 20 bytes long: offset 1234 gives "0000001234 00000 n"
        // plus a blank and a newline.
        if (n == 0 || offsets_[n] == 0)
            std::snprintf(entry, sizeof entry, "0000000000 65535 f \n");
        else
            std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offsets_[n]);
        table += entry;
    }
    write(table);
    write("trailer\n<< /Size " + std::to_string(offsets_.size()) + "\n   /Root " +
          std::to_string(catalog) + " 0 R\n   /Info " + std::to_string(info) +
          " 0 R\n>>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n");
}
