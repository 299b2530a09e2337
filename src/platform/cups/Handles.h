#pragma once
// What libcups hands out, freed when it goes out of scope, and its last error as text; for
// the files of this folder only (the rest of the program never sees a libcups type).
#include <cups/cups.h>
#include <string>

namespace CupsQueues::detail {

// The calling thread's last libcups error, never empty.
inline std::string lastError() {
    const char* text = cupsLastErrorString();
    return text && *text ? text : "unknown error";
}

inline std::string text(const char* value) {
    return value ? value : "";
}

// One named destination (or the default with an empty name), as cupsGetNamedDest gives it.
struct NamedDest {
    cups_dest_t* dest = nullptr;
    explicit NamedDest(const char* name)
        : dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name, nullptr)) {}
    NamedDest(const NamedDest&) = delete;
    NamedDest& operator=(const NamedDest&) = delete;
    ~NamedDest() {
        if (dest) cupsFreeDests(1, dest);
    }
};

// A destination's detailed information: supported options, defaults, media.
struct DestInfo {
    cups_dinfo_t* info = nullptr;
    explicit DestInfo(const NamedDest& d) {
        if (d.dest) info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d.dest);
    }
    DestInfo(const DestInfo&) = delete;
    DestInfo& operator=(const DestInfo&) = delete;
    ~DestInfo() {
        if (info) cupsFreeDestInfo(info);
    }
};

struct IppMessage {
    ipp_t* ipp = nullptr;
    explicit IppMessage(ipp_t* message) : ipp(message) {}
    IppMessage(const IppMessage&) = delete;
    IppMessage& operator=(const IppMessage&) = delete;
    ~IppMessage() { ippDelete(ipp); }
};

} // namespace CupsQueues::detail
