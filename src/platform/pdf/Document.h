#pragma once
// A PDF document written front to back into a sink: pages are appended in order as they are
// prepared (PageContent, on any thread), each written at once with the pictures it brings; the
// fonts, the rest of the page tree, the document's information and the cross-reference table
// come at the end. Memory holds the open page-tree nodes and the glyphs drawn so far, whatever
// the number of pages; the cross-reference table waits in a temporary file.
//
// One thread uses a Document. Any failure (the sink's, a temporary file's) throws and leaves
// the document unfinished: what the sink took is then no PDF, and must not be kept as one.
#include <ctime>
#include <memory>
#include <string>

#include "Content.h"
#include "Sink.h"

namespace pdf {

struct DocumentInfo {
    std::string title; // UTF-8
    std::string creator = "Pagepair";
    std::string producer = "Pagepair";
    std::time_t created = 0; // 0: now
    // The whole sequence of pages is repeated so many times (collated copies), with the same
    // content streams.
    int copies = 1;
    // Where temporary files go; empty: $TMPDIR, else /tmp.
    std::string spoolFolder;
};

class Document {
public:
    Document(Sink& sink, DocumentInfo info);
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    void add(PreparedPage page);
    // Writes what is left; the sink then holds the whole file.
    void finish();
    long long pages() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

} // namespace pdf
