// Throughput of the line reader alone, on a file of source-like lines.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/TextFile.h"

namespace {
// Cycles through four lines until at least the asked number of bytes is written; the last line
// goes in whole, so the file may run over by part of a line.
std::string makeInput(std::size_t bytes) {
    char path[] = "/tmp/pagepair-reader-XXXXXX";
    int fd = ::mkstemp(path);
    ::close(fd);
    std::ofstream out(path, std::ios::binary);
    const char* lines[] = {"    for (int i = 0; i < count; ++i) {\r\n", "\r\n",
                           "\t\tvalue = table[i] * 3 + offset; // scale\r\n", "}\r\n"};
    std::size_t written = 0;
    for (std::size_t i = 0; written < bytes; ++i) {
        std::string line = lines[i % 4];
        out << line;
        written += line.size();
    }
    return path;
}

void ReadLines(benchmark::State& state) {
    // Static, so the file is built once even when the framework calls this function again to
    // settle the iteration count.
    static const std::string path = makeInput(64u << 20);
    std::size_t bytes = 0;
    for (auto _ : state) {
        TextFile file;
        if (file.Reset(path) != ioOK) state.SkipWithError("cannot open input");
        std::string line;
        std::size_t n = 0;
        while (!file.Eof()) {
            file.ReadLn(line);
            // The 2 stands for the CRLF that ends each line of makeInput, so the rate counts the
            // file's bytes.
            n += line.size() + 2;
        }
        file.Close();
        bytes += n;
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(ReadLines)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
