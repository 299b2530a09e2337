/*
 * Both sinks check the job's cancel flag before each write, so a cancelled job stops at its next
 * piece.
 */
#include "Sinks.h"

#include "platform/CupsQueues.h"

void FileSink::write(const char* data, std::size_t size) {
    if (cancelled_) throw JobCancelled{};
    file_.write(data, size);
}

void CupsSink::write(const char* data, std::size_t size) {
    if (cancelled_) throw JobCancelled{};
    if (!CupsQueues::Write(http_, data, size))
        throw pdf::WriteError("the connection to the print server was lost");
}
