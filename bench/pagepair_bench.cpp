// Runs the real two-up job or the real plain listing of a file on "Print to PDF" (or on a
// CUPS queue named by PAGEPAIR_BENCH_QUEUE) into a folder, with no window shown and no
// dialog, and reports wall time, CPU time, files and peak memory.
//
//   pagepair_bench twoup|twoup-each|listing FILE OUTDIR [FONT SIZE]
//
// "twoup-each" is the two-up job with "A print job for each sheet". With PAGEPAIR_BENCH_CLOCK
// set to seconds since the epoch, the footers show that moment, so two runs can be compared.
// With PAGEPAIR_BENCH_FIRST naming a file, the same job prints that file first in the same
// process (into OUTDIR too); the figures are the second job's and "first=" gives the first
// job's seconds. "cpu=" is the process's CPU time, "job_cpu=" the measured job's own.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <sys/resource.h>
#include <unistd.h>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "platform/Printers.h"
#include "platform/SysUtils.h"

namespace {
// Every dialog is confirmed; any message means the run went wrong.
class BenchHost : public DialogHost {
public:
    int messages = 0;
    void showMessage(const std::string&, const std::string& text, const std::string&) override {
        report(text);
    }
    int messageDlg(const std::string&, const std::string& text, TMsgDlgType,
                   TMsgDlgButtons) override {
        report(text);
        return mrOk;
    }
    void errorBox(const std::string&, const std::string& text, const std::string&) override {
        report(text);
    }
    bool printerSetup(TPrinter&, const std::string&) override { return true; }
    bool print(TPrinter&, const std::string&) override { return true; }
    bool open(TOpenDialog&) override { return false; }
    bool font(TFontDialog&) override { return false; }

private:
    void report(const std::string& text) {
        ++messages;
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
};

int countPdfs(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".pdf") == 0) ++n;
        }
        ::closedir(d);
    }
    return n;
}
} // namespace

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s twoup|listing FILE OUTDIR [FONT SIZE]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::string mode = argv[1], file = argv[2], out = argv[3];
    SetCommandLine({argv[0]});
    if (const char* clock = std::getenv("PAGEPAIR_BENCH_CLOCK")) {
        const std::time_t fixed = static_cast<std::time_t>(std::strtoll(clock, nullptr, 10));
        SetClockForTests([fixed] { return fixed; });
    }
    auto printer = std::make_unique<CairoPrinter>();
    const QString queue = qEnvironmentVariable("PAGEPAIR_BENCH_QUEUE");
    try {
        printer->SetPrinterName(queue.isEmpty() ? CairoPrinter::PdfPrinterName : queue);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", queue.toLocal8Bit().constData(), e.what());
        return 1;
    }
    printer->SetOutputFileName(QString::fromStdString(out + "/Pagepair.pdf"));
    printer->SetJobPerSheet(mode == "twoup-each");
    CairoPrinter* pdf = printer.get();
    SetPrinter(std::move(printer));
    auto hostOwner = std::make_unique<BenchHost>();
    BenchHost* host = hostOwner.get();
    DialogHost::install(std::move(hostOwner));

    TApplication app;
    app.Initialize();
    // Settings go to the output folder, not beside this program.
    app.SetExeName(out + "/pagepair");
    app.CreateForm(FoPagepair);
    if (argc >= 6) {
        Printer()->Canvas()->Font.SetName(argv[4]);
        Printer()->Canvas()->Font.SetSize(std::atoi(argv[5]));
    }
    FoPagepair->CBtwo->setChecked(mode != "listing");
    const auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
    };
    std::string firstFigure;
    if (const char* first = std::getenv("PAGEPAIR_BENCH_FIRST"); first && *first) {
        CurrentFile = first;
        const auto start = std::chrono::steady_clock::now();
        FoPagepair->BBPrintClick(nullptr);
        char figure[64];
        std::snprintf(
            figure, sizeof figure, " first=%.3f",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        firstFigure = figure;
    }
    CurrentFile = file;

    const double cpuBefore = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    FoPagepair->BBPrintClick(nullptr);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double cpu = cpuSeconds();
    // What the process still holds once the job is over.
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    std::printf("mode=%s seconds=%.3f cpu=%.3f job_cpu=%.3f files=%d peak_mb=%.1f rss_mb=%.1f "
                "last=%s%s\n",
                mode.c_str(), seconds, cpu, cpu - cpuBefore, countPdfs(out),
                usage.ru_maxrss / 1024.0, resident * (::sysconf(_SC_PAGESIZE) / 1024.0) / 1024.0,
                pdf->LastOutputFile().toUtf8().constData(), firstFigure.c_str());
    return host->messages == 0 ? 0 : 1;
}
