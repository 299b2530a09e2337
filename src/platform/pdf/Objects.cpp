#include "Objects.h"

#include "Deflate.h"
#include "Format.h"

namespace pdf {

namespace {
// A stream this long holds enough dictionaries to deflate well; more would only wait longer
// in memory.
constexpr std::size_t packedBytesAtMost = 64 * 1024;
} // namespace

Objects::Objects(Sink& sink, const std::string& spoolFolder) : out_(sink), xref_(spoolFolder) {}

void Objects::header() {
    // The comment of high bytes tells transports that the file is binary.
    out_.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void Objects::object(int number, std::string_view body) {
    if (!packedNumbers_.empty()) packedBodies_ += '\n';
    appendInt(packedIndex_, number);
    packedIndex_ += ' ';
    appendInt(packedIndex_, static_cast<long long>(packedBodies_.size()));
    packedIndex_ += ' ';
    packedBodies_ += body;
    packedNumbers_.push_back(number);
    if (packedNumbers_.size() == packedAtMost || packedBodies_.size() >= packedBytesAtMost)
        flushPacked();
}

void Objects::flushPacked(bool last) {
    if (packedNumbers_.empty()) return;
    const int number = reserve();
    std::string dict = "/Type/ObjStm/N ";
    appendInt(dict, static_cast<long long>(packedNumbers_.size()));
    dict += "/First ";
    appendInt(dict, static_cast<long long>(packedIndex_.size()));
    dict += "/Filter/FlateDecode";
    packedIndex_ += packedBodies_;
    // Dictionaries are a small part of a file and read often: worth a higher level than the
    // pages' (9 would save a few bytes for half as much work again). A small file's are some
    // 1.4 KB, for which level 6 would cost as much as a quarter of the page they describe:
    // about 120 bytes more, for a quarter of the work.
    const bool small = last && !packedBefore_ && packedIndex_.size() <= smallDeflateAtMost;
    stream(number, dict, small ? deflateSmall(packedIndex_) : deflate(packedIndex_, 6));
    packedBefore_ = true;
    for (std::size_t i = 0; i < packedNumbers_.size(); ++i)
        xref_.setPacked(packedNumbers_[i], number, static_cast<int>(i));
    packedIndex_.clear();
    packedBodies_.clear();
    packedNumbers_.clear();
}

void Objects::stream(int number, std::string_view dict, std::string_view data) {
    xref_.setOffset(number, out_.offset());
    scratch_.clear();
    appendInt(scratch_, number);
    scratch_ += " 0 obj\n<</Length ";
    appendInt(scratch_, static_cast<long long>(data.size()));
    scratch_ += dict;
    scratch_ += ">>stream\n";
    out_.write(scratch_);
    out_.write(data);
    out_.write("\nendstream\nendobj\n");
}

void Objects::trailer(int root, int info, std::string_view id) {
    flushPacked(true);
    const int number = reserve();
    const std::uint64_t start = out_.offset();
    std::string t = "/Root ";
    appendInt(t, root);
    t += " 0 R/Info ";
    appendInt(t, info);
    t += " 0 R/ID[<";
    t += id;
    t += "><";
    t += id;
    t += ">]";
    xref_.writeStream(out_, next_, number, start, t);
    t = "startxref\n";
    appendInt(t, static_cast<long long>(start));
    t += "\n%%EOF\n";
    out_.write(t);
    out_.flush();
}

} // namespace pdf
