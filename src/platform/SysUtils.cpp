/*
 * Converts between numbers, sizes, times and text, tests and describes files, and clears out old
 * temporaries. Two globals carry state between calls: the command line, stored by SetCommandLine
 * and read by ParamCount and ParamStr, which treat it as empty until then, and a replacement clock
 * that Now() prefers to the system's. Text quoted in a conversion error is shortened by
 * CutForMessage first, and the one-argument FileErrorDetail finds the reason and leaves the
 * wording to the other.
 */
#include "SysUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TextCodec.h"

namespace {
std::function<std::time_t()> testClock;
std::vector<std::string> commandLine;

// Returns -1 for a non-digit, the same mark StrToInt uses for a bad decimal digit, so one test
// there covers both bases.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Uses the process's time zone and C locale. strftime returns 0 when the text does not fit the
// buffer, and the result is then empty.
std::string formatTime(const char* pattern, std::time_t t) {
    std::tm parts{};
    localtime_r(&t, &parts);
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &parts);
    return std::string(buffer, n);
}
} // namespace

int StrToInt(const std::string& s) {
    auto fail = [&]() -> int {
        // A crafted line may be megabytes long: the message box would lay it all out.
        throw EConvertError("'" + CutForMessage(s) + "' is not a valid integer value");
    };
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && s[i] == '$') {
        hex = true;
        ++i;
    }
    if (i == s.size()) return fail();
    // The negative range reaches one further, so -2147483648 passes while 2147483648 fails. Hex
    // obeys the same limit: $7FFFFFFF is the largest, and $FFFFFFFF is refused rather than wrapped
    // to -1. Testing after each digit also keeps the 64-bit value from overflowing on a long run
    // of digits.
    const std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    std::uint64_t value = 0;
    for (; i < s.size(); ++i) {
        int digit = hex ? hexValue(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
        if (digit < 0) return fail();
        value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        if (value > limit) return fail();
    }
    std::int64_t result = static_cast<std::int64_t>(value);
    // Negated in 64 bits, since 2147483648 does not fit a 32-bit int.
    if (negative) result = -result;
    return static_cast<int>(result);
}

std::string CutForMessage(const std::string& value) {
    constexpr std::size_t limit = 80;
    const bool utf8 = IsValidUtf8(value);
    std::size_t chars = 0, i = 0;
    while (i < value.size() && chars < limit) {
        ++i;
        // In UTF-8 a character runs on over its continuation bytes; otherwise a byte is one.
        if (utf8)
            while (i < value.size() && (static_cast<unsigned char>(value[i]) & 0xC0) == 0x80)
                ++i;
        ++chars;
    }
    // Bytes left over mean there is an 81st character: a text of exactly 80 comes back whole,
    // without dots.
    return i < value.size() ? value.substr(0, i) + "..." : value;
}

std::string IntToStr(std::int64_t value) {
    return std::to_string(value);
}

// Joined to ExtractFileName's result this gives back the path: "/tmp/a.txt" splits into "/tmp/"
// and "a.txt", and a bare "a.txt" has an empty folder part.
std::string ExtractFilePath(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string FileErrorDetail(const std::string& path, int err) {
    const std::string name = ExtractFileName(path);
    // Zero does not mean success here: the one-argument form passes it for an entry that exists
    // but is neither a plain file nor a folder.
    if (err == 0) return name + " is not a regular file";
    if (err == EISDIR) return name + ": is a folder";
    return name + ": " + std::strerror(err);
}

std::string FileErrorDetail(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return FileErrorDetail(path, errno);
    if (S_ISDIR(st.st_mode)) return FileErrorDetail(path, EISDIR);
    return S_ISREG(st.st_mode) ? std::string() : FileErrorDetail(path, 0);
}

std::string ByteSizeText(std::uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // 999,950 bytes would round to "1000.0 KB": that is 1.0 MB.
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string PrintedCountText(int printed, const std::string& unit) {
    if (printed <= 0) {
        std::string lower = unit;
        if (!lower.empty() && lower[0] >= 'A' && lower[0] <= 'Z')
            lower[0] = char(lower[0] - 'A' + 'a');
        return "No " + lower + " was printed.";
    }
    if (printed == 1) return unit + " 1 was printed.";
    return unit + "s 1 to " + std::to_string(printed) + " were printed.";
}

void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix,
                            const std::string& suffix, int maxAgeSeconds) {
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return;
    const std::time_t now = std::time(nullptr);
    constexpr std::size_t randomPart = 6;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // The exact length is tested first: it keeps the offsets below in range and stops prefix
        // and suffix from sharing characters.
        if (name.size() != prefix.size() + randomPart + suffix.size() ||
            name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        bool random = true;
        for (std::size_t i = prefix.size(); i < prefix.size() + randomPart; ++i) {
            const char c = name[i];
            random = random &&
                     ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
        }
        if (!random) continue;
        const std::string path = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        // lstat does not follow links, so a symbolic link with a matching name stays, as does a
        // folder.
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime > maxAgeSeconds)
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

bool FileExists(const std::string& path) {
    // stat follows links: a link to a file counts, a dangling one does not. Pipes and devices
    // count too.
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
           !S_ISDIR(st.st_mode);
}

std::string DateToStr(std::time_t t) {
    return formatTime("%x", t);
}
std::string TimeToStr(std::time_t t) {
    return formatTime("%X", t);
}

std::time_t Now() {
    return testClock ? testClock() : std::time(nullptr);
}
void SetClockForTests(std::function<std::time_t()> clock) {
    testClock = std::move(clock);
}

void SetCommandLine(std::vector<std::string> args) {
    commandLine = std::move(args);
}
int ParamCount() {
    // The executable at index 0 is not counted: three entries give 2.
    return commandLine.empty() ? 0 : static_cast<int>(commandLine.size()) - 1;
}
std::string ParamStr(int index) {
    if (index < 0 || index >= static_cast<int>(commandLine.size())) return {};
    return commandLine[static_cast<std::size_t>(index)];
}
