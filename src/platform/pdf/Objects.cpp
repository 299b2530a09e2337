#include "Objects.h"

#include "Format.h"

namespace pdf {

Objects::Objects(Sink& sink, const std::string& spoolFolder) : out_(sink), xref_(spoolFolder) {}

void Objects::header() {
    // The comment of high bytes tells transports that the file is binary.
    out_.write("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

void Objects::object(int number, std::string_view body) {
    xref_.set(number, out_.offset());
    scratch_.clear();
    appendInt(scratch_, number);
    scratch_ += " 0 obj\n";
    out_.write(scratch_);
    out_.write(body);
    out_.write("\nendobj\n");
}

void Objects::stream(int number, std::string_view dict, std::string_view data) {
    xref_.set(number, out_.offset());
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
    const std::uint64_t start = out_.offset();
    xref_.writeTable(out_, next_);
    std::string t = "trailer\n<</Size ";
    appendInt(t, next_);
    t += "/Root ";
    appendInt(t, root);
    t += " 0 R/Info ";
    appendInt(t, info);
    t += " 0 R/ID[<";
    t += id;
    t += "><";
    t += id;
    t += ">]>>\nstartxref\n";
    appendInt(t, static_cast<long long>(start));
    t += "\n%%EOF\n";
    out_.write(t);
    out_.flush();
}

} // namespace pdf
