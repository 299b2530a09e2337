#pragma once
// A failed property stops the run with the input's story, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>

[[noreturn]] inline void FuzzFail(const char* file, int line, const char* what,
                                  const std::string& detail) {
    std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
    std::abort();
}

#define FUZZ_CHECK(cond, detail)                                                                   \
    do {                                                                                           \
        if (!(cond)) FuzzFail(__FILE__, __LINE__, #cond, (detail));                                \
    } while (0)

// Bytes as a C-like literal, so a failure report can be pasted into a test row.
inline std::string Escaped(const std::string& s, std::size_t max = 400) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size() && i < max; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Octal escapes have a fixed length, so a digit after one stays a digit.
            out += '\\';
            out += static_cast<char>('0' + (c >> 6));
            out += static_cast<char>('0' + ((c >> 3) & 7));
            out += static_cast<char>('0' + (c & 7));
        }
    }
    if (s.size() > max) out += "...";
    return out + "\"";
}

// Exception messages are C strings: a NUL in the text ends the message there, as it ends
// the text of a message box.
inline std::string UpToNul(const std::string& s) {
    return s.substr(0, s.find('\0'));
}
