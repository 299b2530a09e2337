// The line reader on any bytes, with the buffer split at any size and lines read whole or
// capped: the lines read must be the input's lines up to its first Ctrl-Z, by the rules.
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

// The lines of text by the rules, byte by byte: CR LF, LF or CR ends a line; a last line
// without an end is a line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    bool open = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            open = false;
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            line += c;
            open = true;
        }
    }
    if (open) lines.push_back(line);
    return lines;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte picks the read size: 1 to 64 bytes, or the normal buffer.
    const std::size_t readSize = data[0] < 192 ? 1 + data[0] % 64 : 64 * 1024;
    const bool eofTwice = data[0] & 1;
    // Some runs cap the lines read at 1 to 8 bytes.
    const std::size_t cap = data[0] & 2 ? 1 + (data[0] >> 2) % 8 : 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string text = input.substr(0, input.find('\x1a'));

    const int fd = memoryFile(input);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    TextFile file;
    if (readSize != 64 * 1024) file.SetBufferSizeForTests(readSize);
    FUZZ_CHECK(file.Reset(path) == ioOK, "open failed");
    const std::vector<std::string> want = linesOf(text);
    std::size_t count = 0;
    std::string line = "left over";
    while (!file.Eof()) {
        if (eofTwice) FUZZ_CHECK(!file.Eof(), "a second Eof changed the answer");
        FUZZ_CHECK(count < want.size(), "a line past the last: " + Escaped(text));
        const std::string& expected = want[count];
        // The buffer of a reused string must not leak into the next line.
        if (cap) {
            const bool whole = file.ReadLn(line, cap);
            FUZZ_CHECK(whole == (expected.size() <= cap),
                       "line " + std::to_string(count) + " whole is wrong");
            FUZZ_CHECK(line == expected.substr(0, cap),
                       "capped line " + Escaped(line) + ", want " + Escaped(expected));
        } else {
            file.ReadLn(line);
            FUZZ_CHECK(line == expected, "line " + std::to_string(count) + " " + Escaped(line) +
                                             ", want " + Escaped(expected));
        }
        ++count;
    }
    FUZZ_CHECK(count == want.size(), "only " + std::to_string(count) + " of " +
                                         std::to_string(want.size()) + " lines read");
    // Past the end: empty lines, no error, and the end stays the end.
    FUZZ_CHECK(file.ReadLn().empty(), "a line past the end");
    FUZZ_CHECK(file.Eof(), "end of file forgotten");
    file.Close();
    ::close(fd);
    return 0;
}
