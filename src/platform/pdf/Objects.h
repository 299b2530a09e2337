#pragma once
// Numbered objects written front to back: numbers are given out here (an object may be written
// long after its number was reserved), offsets go to the spooled cross-reference table.
#include <string>
#include <string_view>

#include "Output.h"

namespace pdf {

class Objects {
public:
    Objects(Sink& sink, const std::string& spoolFolder);
    int reserve() { return next_++; }
    // "<number> 0 obj <body> endobj"
    void object(int number, std::string_view body);
    // A stream: `dict` is the dictionary's entries beyond /Length.
    void stream(int number, std::string_view dict, std::string_view data);
    // The header comes first; the table and trailer last.
    void header();
    void trailer(int root, int info, std::string_view id);
    int count() const { return next_; }

private:
    Output out_;
    Xref xref_;
    int next_ = 1;
    std::string scratch_;
};

} // namespace pdf
