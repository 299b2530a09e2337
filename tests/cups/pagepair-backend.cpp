// CUPS backend of the tests: the device URI "pagepair:/folder" names where each job is kept,
// as job-<id>.pdf, byte for byte as the program sent it, and its arguments as job-<id>.args.
// Both appear by a rename, so a file that exists is whole. A file "delay" in the folder holds
// seconds to wait before each job: a queue that drains slowly (tests/cups/lib.sh
// pp_set_delay).
//
// A program rather than a shell script: the server runs one backend at a time per queue, and
// a script that starts a few programs per job was most of the queue's pace.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {
int fail(const std::string& why, int code) {
    std::fprintf(stderr, "ERROR: %s\n", why.c_str());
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

// Writes `path` by way of a hidden name beside it, from `in` (a descriptor) or `text`.
bool store(const std::string& dir, const std::string& name, int in, const std::string& text) {
    const std::string hidden = dir + "/." + name, path = dir + "/" + name;
    const int out = ::open(hidden.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return false;
    bool ok = true;
    if (in < 0) {
        ok = writeAll(out, text.data(), text.size());
    } else {
        char buffer[1 << 16];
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
    if (ok && ::rename(hidden.c_str(), path.c_str()) == 0) return true;
    ::unlink(hidden.c_str());
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (argc == 1) {
        std::puts("direct pagepair \"Unknown\" \"Pagepair test spool\"");
        return 0;
    }
    if (argc < 6) return fail("usage: pagepair job-id user title copies options [file]", 1);
    const char* uri = std::getenv("DEVICE_URI");
    if (!uri || std::strncmp(uri, "pagepair:", 9) != 0) return fail("no pagepair: device URI", 1);
    const std::string dir = uri + 9, id = argv[1];
    if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)
        return fail("bad job id " + id, 1);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("no folder " + dir, 4);

    if (FILE* f = std::fopen((dir + "/delay").c_str(), "r")) {
        double seconds = 0;
        if (std::fscanf(f, "%lf", &seconds) == 1 && seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        std::fclose(f);
    }

    const std::string args = std::string("user=") + argv[2] + "\ntitle=" + argv[3] +
                             "\ncopies=" + argv[4] + "\noptions=" + argv[5] + "\n";
    if (!store(dir, "job-" + id + ".args", -1, args)) return fail("cannot store the arguments", 1);

    int in = 0;
    if (argc >= 7) {
        in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0) return fail(std::string("cannot read ") + argv[6], 1);
    }
    if (!store(dir, "job-" + id + ".pdf", in, {})) return fail("cannot store the job", 1);
    return 0;
}
