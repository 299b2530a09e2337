#pragma once
// Where a job's PDF goes as it is written: its hidden temporary file or its CUPS job's
// document. A sink of a cancelled job takes no more (throws JobCancelled); a sink that cannot
// take the bytes throws pdf::WriteError with the reason.
#include <atomic>

#include "platform/pdf/Sink.h"

struct _http_s;

struct JobCancelled {};

class FileSink : public pdf::Sink {
public:
    FileSink(int fd, const std::atomic<bool>& cancelled) : file_(fd), cancelled_(cancelled) {}
    void write(const char* data, std::size_t size) override;

private:
    pdf::FdSink file_;
    const std::atomic<bool>& cancelled_;
};

// The document of a CUPS job begun with CupsQueues::StartDocument.
class CupsSink : public pdf::Sink {
public:
    CupsSink(_http_s* http, const std::atomic<bool>& cancelled)
        : http_(http), cancelled_(cancelled) {}
    void write(const char* data, std::size_t size) override;

private:
    _http_s* http_;
    const std::atomic<bool>& cancelled_;
};
