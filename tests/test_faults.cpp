// The fault table: bad input files, broken settings files, failing or vanishing printers and
// bad help files. Each row says what the user is shown and what holds afterwards: the Print
// button, the status line, the sheet count, no job left open, and nothing lost.
#include <QFileInfo>
#include <QProcess>
#include <QtTest>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/Printers.h"
#include "platform/TextCodec.h"

namespace {
const QString FileError = "ShowMessage|pagepair|File Error";
const QString NotRegular = FileError + "|f.txt is not a regular file";
const QString Missing = "f.txt: " + QString(std::strerror(ENOENT));
const QString Grew = "  f.txt  printed the first %1; the file grew while it was printed";
QString changedMessage(const QString& printed) {
    return "MessageDlg|Warning|f.txt changed while it was printed. " + printed + "|mtWarning|mbOK";
}
const QString SaveFailed = "ShowMessage|pagepair|You must enter a Filename to Save!";
const QString Untouched = "  untouched";

// The recording printer, keeping the bytes handed over (its log decodes them) and, for a
// text too big to log, only its size and head. Lean, it only counts: a gigabyte of lines
// must not pile up in a log.
class BytePrinter : public RecordingPrinter {
public:
    struct Out {
        int x, y;
        bool italic;
        std::size_t size;
        std::string text; // the first 64 bytes of a big text
    };
    std::vector<Out> outs;
    bool lean = false;
    long long textOuts = 0, bytesOut = 0, jobs = 0;

protected:
    void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                       std::optional<int> rightEdge) override {
        ++textOuts;
        bytesOut += static_cast<long long>(text.size());
        if (lean) return;
        const bool big = text.size() > 4096;
        outs.push_back(
            {x, y, (font.Style() & fsItalic) != 0, text.size(), big ? text.substr(0, 64) : text});
        RecordingPrinter::deviceTextOut(font, x, y, big ? text.substr(0, 64) + "..." : text,
                                        rightEdge);
    }
    void deviceBeginDoc() override {
        ++jobs;
        if (lean) return;
        RecordingPrinter::deviceBeginDoc();
    }
    void deviceEndDoc() override {
        if (!lean) RecordingPrinter::deviceEndDoc();
    }
};

long peakRssKb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

bool diskHas(const std::string& dir, unsigned long long bytes) {
    struct statvfs fs {};
    return ::statvfs(dir.c_str(), &fs) == 0 &&
           static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize > bytes;
}

// Lines by the reading rules (CR LF, LF or CR ends a line, Ctrl-Z the text), written from
// the rules for the tests' own expectations.
std::vector<std::string> splitLines(const std::string& bytes) {
    const std::string text = bytes.substr(0, bytes.find('\x1a'));
    std::vector<std::string> lines;
    std::size_t p = 0;
    while (p < text.size()) {
        std::size_t end = text.find_first_of("\r\n", p);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(p, end - p));
        p = end + 1;
        if (end < text.size() && text[end] == '\r' && p < text.size() && text[p] == '\n') ++p;
    }
    return lines;
}

std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i)
        s += "line " + std::to_string(i) + "\r\n";
    return s;
}

// The same bytes on every run.
std::string randomBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

struct Fixture {
    TestProgram program;
    BytePrinter* printer;
    ScriptedHost& host = *program.host;

    explicit Fixture(std::vector<std::string> args = {}) : program(std::move(args)) {
        auto p = std::make_unique<BytePrinter>();
        printer = p.get();
        program.printer = printer;
        SetPrinter(std::move(p));
        program.writeFile("Pagepair.txt", "help");
    }
    std::string file() const { return program.path("f.txt"); }
    void start() {
        program.start();
        host.messages.clear();
    }
    // n rows per column on the recording printer's 20-unit lines.
    void rows(int n) { printer->pageHeight = (n + 2) * printer->textHeight; }
    // Open f.txt as the user does; the status is then marked so an early exit shows.
    void open() {
        host.expectOpen(true, file());
        FoPagepair->BitBtnOpen->Click();
        FoPagepair->StatusBar1->SetSimpleText(Untouched);
    }
    void print(bool twoUp = true) {
        FoPagepair->CBtwo->setChecked(twoUp);
        host.expectPrint(true);
        FoPagepair->BBPrint->Click();
    }
    // The lines drawn in the sheets' columns, in slot order (empty slots draw nothing).
    std::vector<std::string> sheetLines(int n) const {
        std::vector<std::string> out;
        std::map<int, std::string> bySlot;
        auto flush = [&] {
            for (auto& [slot, text] : bySlot)
                out.push_back(text);
            bySlot.clear();
        };
        const int w = printer->pageWidth / 2;
        for (const auto& o : printer->outs) {
            if (o.italic) {
                flush();
                continue;
            }
            const int row = o.y / printer->textHeight + 1;
            bySlot[o.x == w ? n + row : row] = o.text;
        }
        flush();
        return out;
    }
    int footers() const {
        int n = 0;
        for (const auto& o : printer->outs)
            n += o.italic;
        return n;
    }
    // After every fault the next job must run: no "Printing in progress", nothing stuck.
    void nextJobWorks(bool twoUp) {
        printer->beforeCall = {};
        printer->present = true;
        printer->outs.clear();
        printer->log.clear();
        host.messages.clear();
        program.writeFile(file(), "next\r\n");
        open();
        print(twoUp);
        QCOMPARE(host.messages, QStringList());
        QVERIFY(!printer->log.isEmpty());
        QCOMPARE(printer->count("BeginDoc"), 1);
        QCOMPARE(printer->log.last(), QString("EndDoc"));
        QCOMPARE(printer->Printing(), false);
        // Two-up: the line first; listing: margin, header, margin, then the line.
        QCOMPARE(printer->outs.at(twoUp ? 0 : 3).text, std::string("next"));
    }
};

// chattr +i: the one way to close a folder or file to root; not every file system has it.
bool setImmutable(const std::string& path, bool on) {
    QProcess chattr;
    chattr.start("chattr", {on ? "+i" : "-i", QString::fromStdString(path)});
    return chattr.waitForFinished(10000) && chattr.exitStatus() == QProcess::NormalExit &&
           chattr.exitCode() == 0;
}

enum Input {
    NulBytes,
    RandomBinary,
    InvalidUtf8,
    DeletedAfterOpen,
    DeletedWhilePrinting,
    Directory,
    FifoWithoutWriter,
    FifoWithWriter,
    FifoWithSilentWriter,
    CharacterDevice,
    GrowsWhilePrinting,
    TruncatedWhilePrinting,
    ReplacedWhilePrinting,
};
} // namespace
Q_DECLARE_METATYPE(Input)

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void twoUpInput_data();
    void twoUpInput();
    void listingInput_data();
    void listingInput();
    void changedWhilePrinted_data();
    void changedWhilePrinted();
    void hugeSingleLine();
    void gigabyteOfShortLines();
    void settings_data();
    void settings();
    void printer_data();
    void printer();
    void helpFile_data();
    void helpFile();
};

// What the two-up job makes of each kind of bad input, stripping off (lines print as read).
void TestFaults::twoUpInput_data() {
    QTest::addColumn<Input>("input");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("ran");
    const QStringList none;
    QTest::newRow("NUL bytes print as part of their lines") << NulBytes << none << true;
    QTest::newRow("random binary prints line by line") << RandomBinary << none << true;
    QTest::newRow("invalid UTF-8 is handed over as it is") << InvalidUtf8 << none << true;
    QTest::newRow("deleted after Open: File Error")
        << DeletedAfterOpen << QStringList{FileError + "|" + Missing} << false;
    // What the job holds open is the file as it was: it prints whole, nothing is said.
    QTest::newRow("deleted while printing: all of it prints")
        << DeletedWhilePrinting << none << true;
    QTest::newRow("directory: File Error")
        << Directory << QStringList{FileError + "|f.txt: is a folder"} << false;
    // A pipe or a device could block or never end: refused at once, nothing read.
    QTest::newRow("FIFO without a writer: File Error")
        << FifoWithoutWriter << QStringList{NotRegular} << false;
    QTest::newRow("FIFO with a writer: File Error")
        << FifoWithWriter << QStringList{NotRegular} << false;
    QTest::newRow("FIFO with a silent writer: File Error at once")
        << FifoWithSilentWriter << QStringList{NotRegular} << false;
    QTest::newRow("/dev/zero: File Error") << CharacterDevice << QStringList{NotRegular} << false;
    QTest::newRow("grown while printing: the file as it began prints, the status says so")
        << GrowsWhilePrinting << none << true;
    // The message names the sheets, which depend on the reader's buffer: checked below.
    QTest::newRow("truncated while printing: what was read prints, and that is said")
        << TruncatedWhilePrinting << none << true;
    QTest::newRow("replaced while printing: the old file prints whole, and that is said")
        << ReplacedWhilePrinting << QStringList{changedMessage("Sheets 1 to 3 were printed.")}
        << true;
}

void TestFaults::twoUpInput() {
    QFETCH(Input, input);
    QFETCH(QStringList, messages);
    QFETCH(bool, ran);
    Fixture f;
    f.start();
    const int n = input == TruncatedWhilePrinting ? 150 : 3;
    f.rows(n);
    FoPagepair->CBStrip->setChecked(false);
    const std::string path = f.file();

    std::string bytes;
    std::vector<std::string> want;
    int writer = -1;
    int ends = 0;
    switch (input) {
    case NulBytes:
        bytes = std::string("a\0b\r\n\0\r\n\0\0\0", 11);
        break;
    case RandomBinary:
        bytes = randomBytes(64 * 1024, 7);
        break;
    case InvalidUtf8:
        bytes = "caf\xe9\r\n\xff\xfe\x80\r\n\xed\xa0\x80 surrogate\r\n";
        break;
    case DeletedWhilePrinting:
        bytes = numbered(1, 20);
        f.printer->beforeCall = [&](const std::string& op) {
            if (op == "EndDoc" && ++ends == 1) ::unlink(path.c_str());
        };
        break;
    case GrowsWhilePrinting:
        bytes = numbered(1, 7);
        f.printer->beforeCall = [&](const std::string& op) {
            if (op == "EndDoc" && ++ends == 1) f.program.writeFile(path, numbered(1, 9));
        };
        break;
    case ReplacedWhilePrinting:
        bytes = numbered(1, 17);
        f.printer->beforeCall = [&](const std::string& op) {
            if (op != "EndDoc" || ++ends != 1) return;
            f.program.writeFile(path + ".new", numbered(100, 200));
            QCOMPARE(::rename((path + ".new").c_str(), path.c_str()), 0);
        };
        break;
    case TruncatedWhilePrinting:
        // More than the reader holds at once, so the cut is felt.
        bytes = numbered(1, 20000);
        f.printer->beforeCall = [&](const std::string& op) {
            if (op == "EndDoc" && ++ends == 1) QCOMPARE(::truncate(path.c_str(), 0), 0);
        };
        break;
    default:
        break;
    }
    f.program.writeFile(path, bytes);
    f.open();
    switch (input) {
    case DeletedAfterOpen:
        ::unlink(path.c_str());
        break;
    case Directory:
        ::unlink(path.c_str());
        QCOMPARE(::mkdir(path.c_str(), 0755), 0);
        break;
    case CharacterDevice:
        ::unlink(path.c_str());
        QCOMPARE(::symlink("/dev/zero", path.c_str()), 0);
        break;
    case FifoWithSilentWriter:
        ::unlink(path.c_str());
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
        // Open for the whole job and never written: a read would wait for ever.
        writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        break;
    case FifoWithoutWriter:
    case FifoWithWriter:
        ::unlink(path.c_str());
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
        if (input == FifoWithWriter) {
            // Held open (read-write never blocks) until the first sheet starts; 2n + 1 lines,
            // so the reader meets the end of the data only after that.
            writer = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            QVERIFY(writer >= 0);
            bytes = numbered(1, 2 * n + 1);
            QCOMPARE(::write(writer, bytes.data(), bytes.size()), ssize_t(bytes.size()));
            f.printer->beforeCall = [&](const std::string& op) {
                if (op == "BeginDoc" && writer >= 0) {
                    ::close(writer);
                    writer = -1;
                }
            };
        } else {
            bytes.clear();
        }
        break;
    default:
        break;
    }
    if (want.empty() && input != TruncatedWhilePrinting && ran) want = splitLines(bytes);

    const int descriptors = OpenDescriptors();
    f.print();
    if (writer >= 0) ::close(writer);

    if (input == TruncatedWhilePrinting)
        messages << changedMessage("Sheets 1 to " + QString::number(f.footers()) +
                                   " were printed.");
    QCOMPARE(f.host.messages, messages);
    QCOMPARE(f.host.unexpected, QStringList());
    QCOMPARE(f.printer->Printing(), false);
    QCOMPARE(PageCounter, 1);
    // The FIFO's writer was closed after the job.
    QCOMPARE(OpenDescriptors(),
             descriptors - (input == FifoWithWriter || input == FifoWithSilentWriter ? 1 : 0));
    QCOMPARE(FoPagepair->BBPrint->isEnabled(), !ran);
    const QString status = input == GrowsWhilePrinting ? Grew.arg("56 bytes") : "  f.txt";
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), ran ? status : Untouched);
    if (!ran) {
        QCOMPARE(f.printer->jobs, 0);
        return;
    }
    std::vector<std::string> drawn = f.sheetLines(n);
    if (input == TruncatedWhilePrinting) {
        // Whole lines in order, and perhaps a last one cut where the reader's data ended.
        const std::vector<std::string> all = splitLines(bytes);
        QVERIFY(drawn.size() > 2u * n && drawn.size() < all.size());
        for (std::size_t i = 0; i + 1 < drawn.size(); ++i)
            QCOMPARE(drawn[i], all[i]);
        QVERIFY(all[drawn.size() - 1].compare(0, drawn.back().size(), drawn.back()) == 0);
        return;
    }
    std::vector<std::string> nonEmpty;
    for (const auto& line : want)
        if (!line.empty()) nonEmpty.push_back(line);
    QCOMPARE(drawn, nonEmpty);
    const int sheets = static_cast<int>((want.size() + 2 * n - 1) / (2 * n));
    QCOMPARE(f.footers(), sheets);
    QCOMPARE(f.printer->jobs, sheets);
}

// The listing draws through the text device, which decodes: the user sees the text, with
// Windows-1252 where the line is not UTF-8; a file it cannot read is an error box.
void TestFaults::listingInput_data() {
    QTest::addColumn<Input>("input");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("NUL bytes") << NulBytes << QString()
                               << QStringList{QString("a") + QChar(0) + "b", QString(QChar(0)),
                                              QString(3, QChar(0))};
    QTest::newRow("invalid UTF-8 as Windows-1252")
        << InvalidUtf8 << QString()
        << QStringList{"café", QString("ÿþ€"),
                       QString("í") + QChar(0xA0) + QChar(0x20AC) + " surrogate"};
    QTest::newRow("deleted after Open")
        << DeletedAfterOpen << "Error|pagepair|File not found.|" + Missing << QStringList();
    QTest::newRow("directory") << Directory
                               << "Error|pagepair|File access denied.|f.txt: is a folder"
                               << QStringList();
    QTest::newRow("FIFO without a writer") << FifoWithoutWriter << NotRegular << QStringList();
    QTest::newRow("FIFO with a silent writer")
        << FifoWithSilentWriter << NotRegular << QStringList();
    QTest::newRow("/dev/zero") << CharacterDevice << NotRegular << QStringList();
}

void TestFaults::listingInput() {
    QFETCH(Input, input);
    QFETCH(QString, message);
    QFETCH(QStringList, lines);
    Fixture f;
    f.start();
    const std::string path = f.file();
    f.program.writeFile(path, input == NulBytes
                                  ? std::string("a\0b\r\n\0\r\n\0\0\0", 11)
                                  : "caf\xe9\r\n\xff\xfe\x80\r\n\xed\xa0\x80 surrogate\r\n");
    f.open();
    if (input != NulBytes && input != InvalidUtf8) ::unlink(path.c_str());
    if (input == Directory) QCOMPARE(::mkdir(path.c_str(), 0755), 0);
    if (input == FifoWithoutWriter || input == FifoWithSilentWriter)
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
    if (input == CharacterDevice) QCOMPARE(::symlink("/dev/zero", path.c_str()), 0);
    const int writer =
        input == FifoWithSilentWriter ? ::open(path.c_str(), O_RDWR | O_NONBLOCK) : -1;
    const int descriptors = OpenDescriptors();
    f.print(false);
    if (writer >= 0) ::close(writer);

    QCOMPARE(f.host.messages, message.isEmpty() ? QStringList() : QStringList{message});
    QCOMPARE(f.printer->Printing(), false);
    QCOMPARE(OpenDescriptors(), descriptors - (writer >= 0 ? 1 : 0));
    // The listing leaves the button and the status line alone, whatever happened.
    QCOMPARE(FoPagepair->BBPrint->isEnabled(), true);
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), Untouched);
    QStringList drawn;
    for (const auto& o : f.printer->outs)
        if (o.text != " " && !QString::fromStdString(o.text).startsWith("Page "))
            drawn << QString::fromUtf8(o.text.data(), qsizetype(o.text.size()));
    QCOMPARE(drawn, lines);
    const bool job = message.isEmpty();
    QCOMPARE(f.printer->jobs, job ? 1 : 0);
    // An unreadable file stops the listing before the orientation changes.
    QCOMPARE(f.printer->Orientation(), job ? poPortrait : poLandscape);
}

// Appends lines to a file without end, from the moment it is started until it is stopped.
class EndlessWriter {
public:
    explicit EndlessWriter(std::string path) : path_(std::move(path)) {}
    ~EndlessWriter() { stop(); }
    // Returns once the first lines are on the disk, so the file has grown for certain.
    bool start() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [this] { return written_ > 0; });
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    long long written() const { return written_; }

private:
    void run() {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) return;
        const std::string chunk = numbered(900000, 900099);
        while (!stopping_) {
            if (::write(fd, chunk.data(), chunk.size()) != ssize_t(chunk.size())) break;
            std::lock_guard lock(m_);
            written_ += static_cast<long long>(chunk.size());
            cv_.notify_all();
        }
        ::close(fd);
    }
    std::string path_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<long long> written_{0};
};

// A file that changes after the job began, two-up and listing. One that keeps growing: the
// job ends with the lines it had at the start, and the status line says how much printed.
// One cut short or replaced: a message names the file and the sheets (pages) printed.
void TestFaults::changedWhilePrinted_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<QString>("change");
    for (const bool twoUp : {true, false})
        for (const char* change : {"endless writer", "cut short", "replaced"})
            QTest::newRow(qPrintable(QString(change) + (twoUp ? ", two-up" : ", listing")))
                << twoUp << QString(change);
}

void TestFaults::changedWhilePrinted() {
    QFETCH(bool, twoUp);
    QFETCH(QString, change);
    Fixture f;
    f.start();
    const int n = 150;
    f.rows(n);
    FoPagepair->CBStrip->setChecked(false);
    const std::string path = f.file();
    // More than the reader holds at once, so a cut is felt before the end.
    const std::string bytes = numbered(1, 20000);
    f.program.writeFile(path, bytes);
    f.open();
    EndlessWriter writer(path);
    bool changed = false;
    f.printer->beforeCall = [&](const std::string& op) {
        // The first page or sheet is under way: the file changes now.
        if (changed || op != (twoUp ? "EndDoc" : "NewPage")) return;
        changed = true;
        if (change == "endless writer") {
            QVERIFY(writer.start());
        } else if (change == "cut short") {
            QCOMPARE(::truncate(path.c_str(), 0), 0);
        } else {
            f.program.writeFile(path + ".new", "other\r\n");
            QCOMPARE(::rename((path + ".new").c_str(), path.c_str()), 0);
        }
    };
    f.print(twoUp);
    // The job ended while the writer still wrote.
    QVERIFY(changed);
    writer.stop();
    if (change == "endless writer") QVERIFY(writer.written() > 0);

    std::vector<std::string> drawn;
    int printed = 0;
    if (twoUp) {
        drawn = f.sheetLines(n);
        printed = f.footers();
    } else {
        for (const auto& o : f.printer->outs) {
            const bool header = o.text.rfind("Page ", 0) == 0;
            printed += header;
            if (o.text != " " && !header) drawn.push_back(o.text);
        }
    }
    const std::vector<std::string> all = splitLines(bytes);
    QCOMPARE(f.host.unexpected, QStringList());
    QCOMPARE(f.printer->Printing(), false);
    if (change == "cut short") {
        // Whole lines in order, then perhaps one cut where the reader's data ended.
        QVERIFY(drawn.size() > 1 && drawn.size() < all.size());
        for (std::size_t i = 0; i + 1 < drawn.size(); ++i)
            QCOMPARE(drawn[i], all[i]);
    } else {
        QCOMPARE(drawn.size(), all.size());
        QCOMPARE(drawn.front(), all.front());
        QCOMPARE(drawn.back(), all.back());
    }
    if (change == "endless writer") {
        QCOMPARE(f.host.messages, QStringList());
        // 20,000 numbered lines are 228,894 bytes.
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), Grew.arg("228.9 KB"));
    } else {
        const QString unit = twoUp ? "Sheets" : "Pages";
        QCOMPARE(f.host.messages,
                 QStringList{changedMessage(unit + " 1 to " + QString::number(printed) +
                                            " were printed.")});
    }
}

// A 200 MB file of one line, two-up: the line is read whole (memory in proportion to it),
// handed to the printer once, and on a real printer only what the sheet can show is laid
// out, so the PDF stays small.
void TestFaults::hugeSingleLine() {
    Fixture f;
    const std::string path = f.file();
    if (!diskHas(f.program.exeDir(), 1ull << 30)) QSKIP("less than 1 GB free for the 200 MB file");
    const std::size_t size = 200u << 20;
    {
        std::string chunk;
        for (int i = 0; i < 100000; ++i)
            chunk += "0123456789";
        FILE* out = std::fopen(path.c_str(), "wb");
        QVERIFY(out);
        for (std::size_t done = 0; done < size; done += chunk.size()) {
            const std::size_t n = std::min(chunk.size(), size - done);
            QCOMPARE(std::fwrite(chunk.data(), 1, n, out), n);
        }
        std::fclose(out);
    }
    f.start();
    f.open();
    const long before = peakRssKb();
    f.print();
    const long grown = peakRssKb() - before;
    qInfo("200 MB line on the recording printer: peak memory grew by %ld MB", grown / 1024);
    QCOMPARE(f.host.messages, QStringList());
    QCOMPARE(f.printer->jobs, 1);
    QCOMPARE(f.printer->outs.size(), 2u); // the line and the footer
    QCOMPARE(f.printer->outs[0].size, size);
    QCOMPARE(f.printer->outs[0].text.substr(0, 12), std::string("012345678901"));
    QVERIFY(f.printer->outs[1].italic);
    // The line is held once or twice while it is read, never more (the sanitizer's quarantine
    // may keep a freed copy too).
    QVERIFY2(grown < 4 * static_cast<long>(size >> 10), qPrintable(QString::number(grown)));
    QCOMPARE(PageCounter, 1);

    // The same on "Print to PDF".
    auto qt = std::make_unique<CairoPrinter>();
    CairoPrinter* real = qt.get();
    real->SetPrinterName(CairoPrinter::PdfPrinterName);
    const QString pdf = QString::fromStdString(f.program.path("huge.pdf"));
    real->SetOutputFileName(pdf);
    SetPrinter(std::move(qt));
    f.program.printer = nullptr;
    f.host.messages.clear();
    f.open();
    QElapsedTimer clock;
    clock.start();
    f.print();
    const qint64 ms = clock.elapsed();
    QCOMPARE(f.host.messages, QStringList());
    QCOMPARE(real->LastOutputFile(), pdf);
    const qint64 pdfSize = QFileInfo(pdf).size();
    // Reported, not asserted: how long it takes belongs to the benchmarks.
    qInfo("200 MB line on Print to PDF: %lld bytes of PDF in %lld ms", pdfSize, ms);
    QVERIFY2(pdfSize > 0 && pdfSize < 200 * 1024, qPrintable(QString::number(pdfSize)));
    QProcess text;
    text.start("pdftotext", {"-layout", pdf, "-"});
    if (text.waitForFinished(60000) && text.exitCode() == 0) {
        const QString out = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(out.contains("0123456789012345678901234567890123456789"),
                 qPrintable(out.left(300)));
        QVERIFY2(out.contains("Page 1"), qPrintable(out.left(300)));
    }
    ::unlink(path.c_str());
}

// Run by tests/faults/test_gigabyte_file.sh under /usr/bin/time with the file it made: a
// gigabyte of short lines, two-up on a lean recording printer. Memory must stay flat.
void TestFaults::gigabyteOfShortLines() {
    const QByteArray file = qgetenv("PAGEPAIR_FAULTS_BIG_FILE");
    if (file.isEmpty()) QSKIP("run by tests/faults/test_gigabyte_file.sh");
    Fixture f;
    f.printer->lean = true;
    f.start();
    f.rows(150);
    f.host.expectOpen(true, file.toStdString());
    FoPagepair->BitBtnOpen->Click();
    const long before = peakRssKb();
    f.print();
    const long grown = peakRssKb() - before;
    QCOMPARE(f.host.messages, QStringList());
    QCOMPARE(f.printer->Printing(), false);
    QCOMPARE(PageCounter, 1);
    const long long lines = qgetenv("PAGEPAIR_FAULTS_BIG_LINES").toLongLong();
    // Blank lines are stripped: every line of the file is one TextOut, every sheet a footer.
    QCOMPARE(f.printer->textOuts, lines + f.printer->jobs);
    QCOMPARE(f.printer->jobs, (lines + 299) / 300);
    std::printf("gigabyte: %lld lines, %lld sheets, peak memory grew by %ld kB while printing\n",
                lines, f.printer->jobs, grown);
    QVERIFY2(grown < 32 * 1024, qPrintable(QString::number(grown)));
}

// Broken settings files at start-up, and settings that cannot be written at Print: what
// the user sees, what the program took, and that the settings on disk are never lost.
void TestFaults::settings_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("startMessage");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("printMessage");
    QTest::addColumn<QByteArray>("afterPrint"); // the file's bytes after the Print command
    QTest::addColumn<QByteArray>("userFile");   // the user's own file then, of a closed folder
    const QByteArray fresh = "/work/\r\nArial\r\n9\r\n";
    const QByteArray none = "<none>";
    const QString conversion = "Error|pagepair|'' is not a valid integer value.";
    QTest::newRow("empty file") << "file" << QByteArray() << conversion << "LabFont" << QString()
                                << QByteArray("/work/\r\nArial\r\n9\r\n") << none;
    QTest::newRow("garbage without a line end")
        << "file" << QByteArray("\xff\xfe\x01garbage\x1b[2J", 13) << conversion << "LabFont"
        << QString() << fresh << none;
    QTest::newRow("LF-only file") << "file" << QByteArray("/home/ann/\nCourier New\n10\n")
                                  << QString() << "Font:Courier New\n  Size:10" << QString()
                                  << QByteArray("/work/\r\nCourier New\r\n10\r\n") << none;
    const QByteArray longFolder = "/" + QByteArray(10 << 20, 'd') + "/";
    QTest::newRow("10 MB line 1: no folder")
        << "file" << longFolder + "\r\nCourier New\r\n10\r\n"
        << QString() << "Font:Courier New\n  Size:10" << QString()
        << QByteArray("/work/\r\nCourier New\r\n10\r\n") << none;
    // The box shows 80 characters of the value, not a megabyte to lay out.
    QTest::newRow("1 MB third line: the message cut")
        << "file"
        << "/d/\r\nArial\r\n" + QByteArray(1 << 20, 'x') + "\r\n"
        << "Error|pagepair|'" + QString(80, 'x') + "...' is not a valid integer value."
        << "LabFont" << QString() << fresh << none;
    // One line of 1 GB (a sparse file of NULs): skipped, never held.
    QTest::newRow("1 GB settings file")
        << "huge" << QByteArray() << conversion << "LabFont" << QString() << fresh << none;
    QTest::newRow("non-UTF-8 bytes kept byte for byte")
        << "file" << QByteArray("/home/caf\xe9/\r\nCour\xe9\r\n11\r\n") << QString()
        << "Font:Cour\u00e9\n  Size:11" << QString() << QByteArray("/work/\r\nCour\xe9\r\n11\r\n")
        << none;
    // Found by fuzz_settings: the cut once walked back over every byte that looked like the
    // middle of a UTF-8 character and left no name at all.
    QTest::newRow("long Windows-1252 face name cut at 31 bytes")
        << "file" << QByteArray("\r\nArial" + QByteArray(40, '\xb1') + "\r\n9\r\n") << QString()
        << "Font:Arial" + QString(26, QChar(0xB1)) + "\n  Size:9" << QString()
        << QByteArray("/work/\r\nArial" + QByteArray(26, '\xb1') + "\r\n9\r\n") << none;
    QTest::newRow("link to /dev/full: Disk full, print stops")
        << "devfull" << QByteArray() << QString() << "Font:Arial\n  Size:9"
        << "Error|pagepair|Disk full." << QByteArray() << none;
    QTest::newRow("disk full on the file: old settings kept")
        << "fsize" << QByteArray("/old/\r\nOld Face\r\n7\r\n") << QString()
        << "Font:Old Face\n  Size:7"
        << "Error|pagepair|Disk full." << QByteArray("/old/\r\nOld Face\r\n7\r\n") << none;
    QTest::newRow("program folder closed: the user's own file, the old one the default")
        << "closedFolder" << QByteArray("/old/\r\nOld Face\r\n7\r\n") << QString()
        << "Font:Old Face\n  Size:7" << QString() << QByteArray("/old/\r\nOld Face\r\n7\r\n")
        << QByteArray("/work/\r\nOld Face\r\n7\r\n");
    QTest::newRow("program folder closed, no home: message, old settings kept")
        << "noHome" << QByteArray("/old/\r\nOld Face\r\n7\r\n") << QString()
        << "Font:Old Face\n  Size:7" << SaveFailed << QByteArray("/old/\r\nOld Face\r\n7\r\n")
        << none;
}

void TestFaults::settings() {
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    QFETCH(QString, startMessage);
    QFETCH(QString, label);
    QFETCH(QString, printMessage);
    QFETCH(QByteArray, afterPrint);
    QFETCH(QByteArray, userFile);
    Fixture f;
    const std::string cfg = f.program.path("Pagepair.cfg");
    if (kind == "devfull") {
        QCOMPARE(::symlink("/dev/full", cfg.c_str()), 0);
    } else if (kind == "huge") {
        f.program.writeFile(cfg, "");
        QCOMPARE(::truncate(cfg.c_str(), 1ll << 30), 0);
    } else {
        f.program.writeFile(cfg, content.toStdString());
    }
    const long before = peakRssKb();
    f.program.start();
    if (kind == "huge") QVERIFY2(peakRssKb() - before < 16 * 1024, "the line was held");
    QCOMPARE(f.host.messages, startMessage.isEmpty() ? QStringList() : QStringList{startMessage});
    QCOMPARE(FoPagepair->LabFont->text(), label);
    if (kind == "file" || kind == "devfull" || kind == "huge") {
        const std::vector<std::string> lines = splitLines(content.toStdString());
        // A line 1 past 64 KB names no folder.
        QCOMPARE(CurrentFile,
                 lines.empty() || lines[0].size() > 64 * 1024 ? std::string() : lines[0]);
    }
    f.host.messages.clear();

    // Print f.txt in /work/ (it need not exist: the print dialog is cancelled).
    CurrentFile = "/work/f.txt";
    const std::string dir = f.program.exeDir();
    struct Reopen {
        std::vector<std::string> paths;
        ~Reopen() {
            for (const auto& p : paths)
                setImmutable(p, false);
        }
    } reopen;
    rlimit oldLimit{};
    if (kind == "closedFolder" || kind == "noHome") {
        if (kind == "noHome") {
            f.program.writeFile(f.program.path("plain"), "a file, not a folder");
            ::setenv("XDG_CONFIG_HOME", f.program.path("plain").c_str(), 1);
        }
        if (!setImmutable(dir, true)) QSKIP("chattr +i does not work here");
        reopen.paths.push_back(dir);
    }
    if (kind == "fsize") {
        // A file may not grow past 4 bytes: every write of the settings fails as on a full disk.
        std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &oldLimit);
        rlimit small = oldLimit;
        small.rlim_cur = 4;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    f.host.expectPrint(false);
    FoPagepair->BBPrint->Click();
    if (kind == "fsize") ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    for (const auto& p : reopen.paths)
        setImmutable(p, false);
    reopen.paths.clear();

    QCOMPARE(f.host.messages, printMessage.isEmpty() ? QStringList() : QStringList{printMessage});
    // A write failure ends the command before the print dialog.
    const bool stopped = printMessage.startsWith("Error|");
    QCOMPARE(f.host.dialogs.filter("Print"), stopped ? QStringList() : QStringList{"Print"});
    QCOMPARE(f.host.unexpected, QStringList());
    QCOMPARE(f.printer->Printing(), false);
    if (kind == "devfull") {
        QCOMPARE(QFileInfo(QString::fromStdString(cfg)).symLinkTarget(), QString("/dev/full"));
    } else {
        QCOMPARE(QByteArray::fromStdString(f.program.settings()), afterPrint);
    }
    QCOMPARE(QByteArray::fromStdString(f.program.readFile(f.program.userSettingsPath())), userFile);
    // No temporary file is left beside the settings.
    QCOMPARE(QDir(QString::fromStdString(dir))
                 .entryList({"Pagepair.cfg.*", ".Pagepair.cfg.*"},
                            QDir::Files | QDir::Hidden | QDir::System),
             QStringList());
}

// A printer that fails in the middle of a sheet or a listing, or that is gone by the time
// the job starts: the error box with the printer's message, the state the command leaves,
// no job left open, and the next job prints ("Printing in progress" never sticks).
void TestFaults::printer_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<QString>("failAt"); // op, or "gone" for a printer gone after set-up
    QTest::addColumn<int>("nth");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("printEnabled");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("pageCounter");
    QTest::addColumn<int>("jobsEnded"); // EndDoc in the log
    const QString jam = "Error|pagepair|Printer error: paper jam.";
    const QString gone = "Error|pagepair|There is no default printer currently selected.";
    // The status keeps the sheet the job stopped at, with the share of the file read.
    const QString printing = "  f.txt  Printing... sheet ";
    QTest::newRow("two-up: fails in the middle of sheet 2")
        << true << "TextOut" << 8 << jam << false << printing + "2 (64%)" << 2 << 1;
    QTest::newRow("two-up: fails starting sheet 2")
        << true << "BeginDoc" << 2 << jam << false << printing + "2 (64%)" << 2 << 1;
    QTest::newRow("two-up: fails ending sheet 1")
        << true << "EndDoc" << 1 << jam << false << printing + "1 (32%)" << 2 << 0;
    QTest::newRow("two-up: printer gone after set-up")
        << true << "gone" << 0 << gone << true << Untouched << 1 << 0;
    QTest::newRow("listing: fails in the middle of a page")
        << false << "TextOut" << 4 << jam << true << Untouched << 1 << 1;
    QTest::newRow("listing: fails at a new page")
        << false << "NewPage" << 1 << jam << true << Untouched << 1 << 1;
    QTest::newRow("listing: printer gone after set-up")
        << false << "gone" << 0 << gone << true << Untouched << 1 << 0;
}

void TestFaults::printer() {
    QFETCH(bool, twoUp);
    QFETCH(QString, failAt);
    QFETCH(int, nth);
    QFETCH(QString, message);
    QFETCH(bool, printEnabled);
    QFETCH(QString, status);
    QFETCH(int, pageCounter);
    QFETCH(int, jobsEnded);
    Fixture f;
    f.start();
    f.rows(2);
    // Listing pages of 5 lines each: a page limit of 12 rows - 6.
    if (!twoUp) f.printer->pageHeight = 12 * f.printer->textHeight + 10;
    f.program.writeFile(f.file(), numbered(1, 12));
    f.open();
    const int descriptors = OpenDescriptors();
    int seen = 0;
    const std::string op = failAt.toStdString();
    if (failAt == "gone") {
        FoPagepair->CBtwo->setChecked(twoUp);
        f.host.expectPrint(true, [&](TPrinter&) { f.printer->present = false; });
        FoPagepair->BBPrint->Click();
    } else {
        f.printer->beforeCall = [&](const std::string& called) {
            if (called == op && ++seen == nth) throw EPrinter("Printer error: paper jam");
        };
        f.print(twoUp);
    }

    QCOMPARE(f.host.messages, QStringList{message});
    QCOMPARE(f.host.unexpected, QStringList());
    QCOMPARE(f.printer->Printing(), false);
    QCOMPARE(f.printer->PageNumber(), 0);
    QCOMPARE(OpenDescriptors(), descriptors);
    QCOMPARE(FoPagepair->BBPrint->isEnabled(), printEnabled);
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), status);
    QCOMPARE(PageCounter, pageCounter);
    QCOMPARE(f.printer->count("EndDoc"), jobsEnded);
    // The footer's italic never stays on the font.
    QCOMPARE(f.printer->Canvas()->Font.Style(), 0u);
    f.nextJobWorks(twoUp);
}

// Help files that cannot be shown: a message at start-up, "Memo1" in the memo, and the
// program starts all the same.
void TestFaults::helpFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the help file's path
    QTest::newRow("over the memo capacity") << "huge"
                                            << "Error|pagepair|Text exceeds memo capacity.";
    QTest::newRow("binary with NULs is shown") << "binary" << QString();
    QTest::newRow("unreadable (a FIFO)") << "fifo"
                                         << "Error|pagepair|Cannot open file %1.";
    QTest::newRow("a folder is no help file") << "folder"
                                              << "ShowMessage|pagepair|Help File not found";
}

void TestFaults::helpFile() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    Fixture f;
    const std::string path = f.program.path("Pagepair.txt");
    ::unlink(path.c_str());
    const std::string binary = std::string("bin\0ary\r\n\0\x01\x02\xff", 13);
    if (kind == "huge") f.program.writeFile(path, std::string(MemoCapacity + 1, 'h'));
    if (kind == "binary") f.program.writeFile(path, binary);
    if (kind == "fifo") QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
    if (kind == "folder") QCOMPARE(::mkdir(path.c_str(), 0755), 0);
    f.program.start();
    QCOMPARE(f.host.messages, message.isEmpty()
                                  ? QStringList()
                                  : QStringList{message.arg(QString::fromStdString(path))});
    const QString memo = ForAbout->Memo1->toPlainText();
    if (kind == "binary") {
        // Not UTF-8, so Windows-1252: every byte a character, the NULs included.
        QCOMPARE(memo, QString("bin") + QChar(0) + "ary\n" + QChar(0) + QChar(1) + QChar(2) +
                           QChar(0xFF));
    } else {
        QCOMPARE(memo, QString("Memo1"));
    }
    // The main window was built before and works.
    QVERIFY(Application->MainForm() == FoPagepair);
    QCOMPARE(FoPagepair->LabFont->text(), QString("Font:Arial\n  Size:9"));
    QVERIFY(!f.program.app->Terminated());
}

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
