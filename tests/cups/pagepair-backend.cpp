// CUPS backend of the tests: the device URI "pagepair:/folder" names where each job is kept,
// as job-<id>.pdf, byte for byte as the program sent it, and its arguments as job-<id>.args.
// Both appear by a rename, so a file that exists is whole. A file "delay" in the folder holds
// seconds to wait before each job: a queue that drains slowly (tests/cups/lib.sh
// pp_set_delay).
//
// A program rather than a shell script: the server runs one backend at a time per queue, and
// a script that starts a few programs per job was most of the queue's pace.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Plain C library calls only: the backend starts once per job, and loading the C++ library
// would be most of its time.
namespace {
int fail(const char* why, const char* what, int code) {
    std::fprintf(stderr, "ERROR: %s%s\n", why, what);
    return code;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Writes dir/name by way of a hidden name beside it, from `in` (a descriptor) or, where `in`
// is negative, `text`.
bool store(const char* dir, const char* name, int in, const char* text) {
    char hidden[4096], path[4096];
    if (std::snprintf(hidden, sizeof hidden, "%s/.%s", dir, name) >= int(sizeof hidden) ||
        std::snprintf(path, sizeof path, "%s/%s", dir, name) >= int(sizeof path))
        return false;
    const int out = ::open(hidden, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    bool ok = true;
    if (in < 0) {
        ok = writeAll(out, text, std::strlen(text));
    } else {
        static char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            if (!writeAll(out, buffer, static_cast<std::size_t>(n))) {
                ok = false;
                break;
            }
        }
    }
    ok = ::close(out) == 0 && ok;
    if (ok && ::rename(hidden, path) == 0) return true;
    ::unlink(hidden);
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct pagepair \"Unknown\" \"Pagepair test spool\"");
        return 0;
    }
    if (argc < 6) return fail("usage: pagepair job-id user title copies options [file]", "", 1);
    const char* uri = std::getenv("DEVICE_URI");
    if (!uri || std::strncmp(uri, "pagepair:", 9) != 0)
        return fail("no pagepair: device URI", "", 1);
    const char* dir = uri + 9;
    const char* id = argv[1];
    if (!*id || std::strspn(id, "0123456789") != std::strlen(id) || std::strlen(id) > 20)
        return fail("bad job id ", id, 1);
    struct stat st {};
    if (::stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) return fail("no folder ", dir, 4);

    char delayPath[4096];
    std::snprintf(delayPath, sizeof delayPath, "%s/delay", dir);
    if (FILE* f = std::fopen(delayPath, "r")) {
        double seconds = 0;
        if (std::fscanf(f, "%lf", &seconds) == 1 && seconds > 0 && seconds < 3600) {
            timespec t{static_cast<time_t>(seconds),
                       static_cast<long>(
                           (seconds - static_cast<double>(static_cast<time_t>(seconds))) * 1e9)};
            while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
            }
        }
        std::fclose(f);
    }

    char name[64];
    char* args = nullptr;
    std::size_t size = 0;
    FILE* text = ::open_memstream(&args, &size);
    if (!text) return fail("out of memory", "", 1);
    std::fprintf(text, "user=%s\ntitle=%s\ncopies=%s\noptions=%s\n", argv[2], argv[3], argv[4],
                 argv[5]);
    std::fclose(text);
    std::snprintf(name, sizeof name, "job-%s.args", id);
    const bool stored = store(dir, name, -1, args);
    std::free(args);
    if (!stored) return fail("cannot store the arguments", "", 1);

    int in = 0;
    if (argc >= 7) {
        in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail("cannot read ", argv[6], 1);
    }
    std::snprintf(name, sizeof name, "job-%s.pdf", id);
    if (!store(dir, name, in, "")) return fail("cannot store the job", "", 1);
    return 0;
}
