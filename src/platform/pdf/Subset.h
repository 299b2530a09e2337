#pragma once
// The font program a file embeds for a face: hb-subset to the glyphs drawn, glyph ids kept (so
// that they stay the CIDs of the content streams), hinting and layout tables dropped (the page
// is drawn unhinted and already shaped). Where the subsetter fails, the whole face.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FaceData.h"

namespace pdf {

// Bytes in one block grown and cut back in place (realloc), so that a program of megabytes is
// never held twice while it is made.
class Buffer {
public:
    Buffer() = default;
    Buffer(Buffer&& other) noexcept { swap(other); }
    Buffer& operator=(Buffer&& other) noexcept {
        Buffer gone(std::move(*this));
        swap(other);
        return *this;
    }
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() { std::free(data_); }
    void append(const char* bytes, std::size_t n);
    void shrink();
    std::size_t size() const { return size_; }
    operator std::string_view() const { return {data_, size_}; }

private:
    void swap(Buffer& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }
    char* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

struct FontProgram {
    enum Kind { TrueType, CidCff, OpenType } kind = TrueType; // FontFile2, FontFile3 C, OT
    Buffer deflated;
    std::size_t length = 0; // before deflating
    bool subset = true;
    // A TrueType program with a cmap from one-byte codes (the glyph ids) to the glyphs: a
    // simple TrueType font.
    bool simple = false;
};

// Whether a face's glyphs drawn in a file all have one-byte codes (see CMaps.h), so that its
// TrueType program can go in as a simple font: PostScript drivers keep a simple font's
// outlines where they turn CID-keyed fonts into bitmaps.
bool simpleCodes(const FaceData& face, const std::vector<std::uint16_t>& glyphs);

// The largest program (deflated) that is kept for the next file.
constexpr std::size_t keptProgramBytes = 1 << 20;

// Made once for a face and set of glyph ids (sorted, no repeats; .notdef is always there, its
// shape where it is among them) and shared: consecutive small files with the same glyphs pay
// for one subset. Any thread.
std::shared_ptr<const FontProgram> fontProgram(const FaceData& face,
                                               const std::vector<std::uint16_t>& glyphs);

// For tests: how many subsets the process has made, and whether the next one is to fail (as
// hb-subset does on a font it cannot read), so the whole font is embedded.
std::size_t subsetsMadeForTesting();
void failNextSubsetForTesting();

} // namespace pdf
