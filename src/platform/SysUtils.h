#pragma once
// Small run-time helpers the program is written against: conversions, path parts,
// file tests, date and time texts, command-line access and the error classes.
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, std::string detail = {})
        : std::runtime_error(message), Detail(std::move(detail)) {}
    std::string Message() const { return what(); }
    // Shown beneath the message: what it concerns and why ("report.txt: Permission denied").
    std::string Detail;
};

class EConvertError : public Exception {
    using Exception::Exception;
};

// Raised by checked file operations; ErrorCode is the I/O result code.
class EInOutError : public Exception {
public:
    EInOutError(int code, const std::string& message, std::string detail = {})
        : Exception(message, std::move(detail)), ErrorCode(code) {}
    int ErrorCode;
};

class EPrinter : public Exception {
    using Exception::Exception;
};

// Accepts leading blanks, a sign, then decimal digits or "$" and hex digits; the value
// must fit a signed 32-bit integer. Anything else raises EConvertError.
int StrToInt(const std::string& s);
std::string IntToStr(std::int64_t value);

// Outside input quoted in a message: at most its first 80 characters, then "...", so a
// crafted value cannot make the message box lay out megabytes. Never cuts a UTF-8 sequence.
std::string CutForMessage(const std::string& value);

// The folder part keeps its final "/"; the file name part is what follows the last "/".
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);

// Why a file cannot be printed, as the line beneath "File Error": its name and the system's
// reason for `err` (an errno), "NAME is not a regular file" for a pipe or a device, or
// "NAME: is a folder".
std::string FileErrorDetail(const std::string& path, int err);
// The same for the entry at path as it is now; empty when it is a plain file.
std::string FileErrorDetail(const std::string& path);

// "812 bytes", "12.4 KB", "12.4 MB", "1.2 GB" (units of 1,000).
std::string ByteSizeText(std::uint64_t bytes);

// "No sheet was printed.", "Sheet 1 was printed.", "Sheets 1 to 7 were printed." (or Page).
std::string PrintedCountText(int printed, const std::string& unit);

// A temporary of ours untouched this long belongs to a run that was killed.
constexpr int StaleTemporarySeconds = 3600;
// Removes the files in dir named prefix + six letters or digits + suffix (mkstemp's names)
// that nobody has touched for maxAgeSeconds: the temporaries of a run that was killed. A
// fresh one may belong to a run in progress and stays.
void RemoveStaleTemporaries(const std::string& dir, const std::string& prefix,
                            const std::string& suffix, int maxAgeSeconds);

// True for an existing file that is not a directory.
bool FileExists(const std::string& path);
// True for an existing entry that is neither a plain file nor a folder: a pipe, a socket,
// a device.
bool IsSpecialFile(const std::string& path);

// The locale's short date and its time of day (with AM/PM where the locale has one,
// never a time zone), for the moment given or now.
std::string DateToStr(std::time_t t);
std::string TimeToStr(std::time_t t);
std::time_t Now();
// Tests pin the clock; an empty function gives the real clock back.
void SetClockForTests(std::function<std::time_t()> clock);

// The command line as the program was started with it; ParamStr(0) is the executable.
void SetCommandLine(std::vector<std::string> args);
int ParamCount();
std::string ParamStr(int index);
