/*
 * Loops over the system's write until every byte is taken; on an error midway, the bytes already
 * written stay written.
 */
#include "Sink.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace pdf {

void FdSink::write(const char* data, std::size_t size) {
    while (size) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw WriteError(std::strerror(errno));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

} // namespace pdf
