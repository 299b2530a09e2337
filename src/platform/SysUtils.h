#pragma once
// Small run-time helpers the program is written against: conversions, path parts,
// file tests, date and time texts, command-line access and the error classes.
#include <cstdint>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

class EConvertError : public Exception {
    using Exception::Exception;
};

// Raised by checked file operations; ErrorCode is the I/O result code.
class EInOutError : public Exception {
public:
    EInOutError(int code, const std::string& message) : Exception(message), ErrorCode(code) {}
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
