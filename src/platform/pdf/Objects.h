#pragma once
// Numbered objects written front to back: numbers are given out here (an object may be written
// long after its number was reserved), positions go to the cross-reference stream. Streams
// are written at once; other objects gather in an object stream, written deflated once it is
// full or the file ends, so a small file spends few bytes on its dictionaries.
#include <string>
#include <string_view>
#include <vector>

#include "Output.h"

namespace pdf {

class Objects {
public:
    Objects(Sink& sink, const std::string& spoolFolder);
    int reserve() { return next_++; }
    // An object that is no stream: its body, "<<...>>".
    void object(int number, std::string_view body);
    // A stream: `dict` is the dictionary's entries beyond /Length.
    void stream(int number, std::string_view dict, std::string_view data);
    // The header comes first; the cross-reference stream, which is also the trailer, last.
    void header();
    void trailer(int root, int info, std::string_view id);
    int count() const { return next_; }

    // Objects an object stream holds at most (their indexes fit a byte).
    static constexpr int packedAtMost = 256;

private:
    // `last`: the file ends; where it is the file's only object stream and short, it goes the
    // cheap way (deflateSmall): the dictionaries of a file of a sheet or two.
    void flushPacked(bool last = false);

    Output out_;
    Xref xref_;
    int next_ = 1;
    std::string scratch_;
    // The object stream being filled: "number offset " pairs, and the bodies.
    std::string packedIndex_, packedBodies_;
    std::vector<int> packedNumbers_;
    bool packedBefore_ = false;
};

} // namespace pdf
