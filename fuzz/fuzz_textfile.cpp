// The line reader on any bytes, with the buffer split at any size: the lines read, each
// joined again with its line end, must give back the input up to its first Ctrl-Z.
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "FuzzCheck.h"
#include "platform/TextFile.h"

namespace {
// The file the reader opens: memory, so a run never touches the disk.
int memoryFile(const std::string& bytes) {
    int fd = ::memfd_create("fuzz_textfile", MFD_CLOEXEC);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::abort();
        done += static_cast<std::size_t>(n);
    }
    return fd;
}

// Checks that `lines` cut `text` by the rules and say nothing else: every line holds no
// carriage return and ends at one (a line feed right after it belongs to it), except a
// last line that meets the end; a line starts only where text is left.
void checkSplit(const std::string& text, const std::vector<std::string>& lines) {
    std::size_t p = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        FUZZ_CHECK(p < text.size(), "line " + std::to_string(i) + " read past the text's end");
        FUZZ_CHECK(line.find('\r') == std::string::npos, "CR inside line " + Escaped(line));
        FUZZ_CHECK(text.compare(p, line.size(), line) == 0,
                   "line " + std::to_string(i) + " " + Escaped(line) + " differs from input at " +
                       std::to_string(p));
        p += line.size();
        if (p < text.size()) {
            FUZZ_CHECK(text[p] == '\r', "line " + Escaped(line) + " ends without CR");
            ++p;
            if (p < text.size() && text[p] == '\n') ++p;
        }
    }
    FUZZ_CHECK(p == text.size(), "text left unread from " + std::to_string(p) + " of " +
                                     std::to_string(text.size()) + ": " + Escaped(text.substr(p)));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read size: 1 to 64 bytes, or the normal buffer.
    const std::size_t readSize = data[0] < 192 ? 1 + data[0] % 64 : 64 * 1024;
    const bool eofTwice = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = input.substr(0, input.find('\x1a'));

    const int fd = memoryFile(input);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TextFile file;
    if (readSize != 64 * 1024) file.SetBufferSizeForTests(readSize);
    FUZZ_CHECK(file.Reset(path) == ioOK, "open failed");
    std::vector<std::string> lines;
    std::string line = "left over";
    while (!file.Eof()) {
        if (eofTwice) FUZZ_CHECK(!file.Eof(), "a second Eof changed the answer");
        // The buffer of a reused string must not leak into the next line.
        file.ReadLn(line);
        lines.push_back(line);
        FUZZ_CHECK(lines.size() <= text.size(), "more lines than bytes");
    }
    checkSplit(text, lines);
    // Past the end: empty lines, no error, and the end stays the end.
    FUZZ_CHECK(file.ReadLn().empty(), "a line past the end");
    FUZZ_CHECK(file.Eof(), "end of file forgotten");
    file.Close();
    ::close(fd);
    return 0;
}
