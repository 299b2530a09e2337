// LoadSettings on any file content: line 1 becomes CurrentFile (none past 64 KB), a
// non-empty line 2 the face name (at most 31 bytes, cut at a character boundary), line 3 the
// size through StrToInt or the conversion error with the line's start in its message;
// nothing else is taken, and the file is let go on every path.
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <QTemporaryDir>

#include "FuzzCheck.h"
#include "Pagepairu.h"
#include "RecordingPrinter.h"
#include "platform/TextCodec.h"

namespace {
constexpr std::size_t MaxLine = 64 * 1024;

// The three lines by the reading rules, written from the rules: CR LF, LF or CR ends a
// line, Ctrl-Z ends the data, missing lines are empty. Whole lines, not cut.
std::vector<std::string> threeLines(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (lines.size() < 3) {
        if (p >= text.size()) {
            lines.emplace_back();
            continue;
        }
        std::size_t end = text.find_first_of("\r\n", p);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(p, end - p));
        p = end + 1;
        if (end < text.size() && text[end] == '\r' && p < text.size() && text[p] == '\n') ++p;
    }
    return lines;
}

int lowestFreeFd() {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::close(fd);
    return fd;
}

struct Fixture {
    QTemporaryDir dir;
    TApplication app;
    RecordingPrinter* printer;
    Fixture() {
        app.SetExeName(dir.path().toStdString() + "/pagepair");
        auto p = std::make_unique<RecordingPrinter>();
        printer = p.get();
        SetPrinter(std::move(p));
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        int fd = ::open(SettingsPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size()))
            std::abort();
        ::close(fd);
    }
    const std::vector<std::string> lines = threeLines(bytes);
    TFont& font = fixture->printer->Canvas()->Font;
    font = TFont();
    CurrentFile = "<unchanged>";
    const int freeFd = lowestFreeFd();

    bool converted = true;
    try {
        LoadSettings();
    } catch (const EConvertError& e) {
        converted = false;
        const std::string value = CutForMessage(lines[2].substr(0, MaxLine));
        FUZZ_CHECK(e.Message() == UpToNul("'" + value + "' is not a valid integer value"),
                   "message " + Escaped(e.Message()));
    }
    FUZZ_CHECK(lowestFreeFd() == freeFd, "the settings file was left open");
    const std::string folder = lines[0].size() > MaxLine ? std::string() : lines[0];
    FUZZ_CHECK(CurrentFile == folder,
               "CurrentFile " + Escaped(CurrentFile) + ", want " + Escaped(folder));

    const std::string face = lines[1].substr(0, MaxLine);
    if (face.empty()) {
        FUZZ_CHECK(font.Name() == "Arial",
                   "empty line 2 changed the face to " + Escaped(font.Name()));
    } else {
        const std::string& got = font.Name();
        // UTF-8 is cut before a whole character; other bytes are one character each.
        const std::size_t longest = std::min<std::size_t>(face.size(), 31);
        const bool utf8 = IsValidUtf8(face);
        const bool cutAtBoundary = got.size() == face.size() ||
                                   (static_cast<unsigned char>(face[got.size()]) & 0xC0) != 0x80;
        FUZZ_CHECK(face.compare(0, got.size(), got) == 0 && got.size() <= longest &&
                       (utf8 ? cutAtBoundary && got.size() + 3 >= longest : got.size() == longest),
                   "face " + Escaped(got) + " from " + Escaped(face));
    }
    if (converted) {
        FUZZ_CHECK(lines[2].size() <= MaxLine, "a size line past 64 KB was taken");
        FUZZ_CHECK(font.Size() == StrToInt(lines[2]), "size " + std::to_string(font.Size()));
    } else {
        FUZZ_CHECK(font.Size() == 9,
                   "a refused size changed the font to " + std::to_string(font.Size()));
    }
    FUZZ_CHECK(font.Style() == 0, "style changed");
    return 0;
}
