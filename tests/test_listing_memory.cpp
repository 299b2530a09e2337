// The real listing's memory against what it prints: a huge line of any script is never held
// whole (read, decoded and laid out in parts), and pages do not add up. Each case runs in a child
// process of its own, which lists a short file of the kind and then a long one and reports
// its peak resident memory (VmHWM) after each: the long one may add its own bytes, once.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>
#include <memory>
#include <random>

#include "Pagepairu.h"
#include "PdfText.h"
#include "platform/Printers.h"
#include "platform/PrnText.h"
#include "platform/TextFile.h"

namespace {

// The text of each kind, repeated to the size asked for.
QByteArray unitOf(const QByteArray& kind) {
    if (kind == "ascii") return "abcdefgh ij ";
    if (kind == "arabic") return "مرحبا بالعالم هذا نص عربي ";
    // A skin tone, a family joined by zero-width joiners, a flag.
    if (kind == "emoji") return "👍🏽 👨‍👩‍👧 🇫🇷 ";
    // Lone surrogates encoded as UTF-8: not valid, so the line prints as Windows-1252.
    if (kind == "surrogates")
        return "\xed\xa0\x80"
               "ab ";
    if (kind == "formfeeds") return "\f";
    return {};
}

QByteArray contentOf(const QByteArray& kind, qsizetype size) {
    QByteArray out;
    out.reserve(size);
    if (kind == "invalid") {
        // Random bytes but those that end a line or the text, or start a page.
        std::mt19937 random(25);
        while (out.size() < size) {
            const char c = static_cast<char>(random() & 0xFF);
            if (c != '\r' && c != '\n' && c != '\f' && c != 26) out += c;
        }
        return out;
    }
    const QByteArray unit = unitOf(kind);
    while (out.size() + unit.size() <= size)
        out += unit;
    return out;
}

int pageCount(const QString& pdf) {
    for (const QString& line : RunProgram("pdfinfo", {pdf}).split('\n'))
        if (line.startsWith("Pages:")) return line.mid(6).trimmed().toInt();
    return -1;
}

long peakKb() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

// The child: lists each file on "Print to PDF" into its own PDF, as the Print command does,
// and prints its peak after each.
int listFiles(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter* printer = owned.get();
    printer->SetPrinterName(CairoPrinter::PdfPrinterName);
    SetPrinter(std::move(owned));
    printer->SetOrientation(poPortrait);
    for (int i = 2; i + 1 < argc; i += 2) {
        printer->SetOutputFileName(QString::fromLocal8Bit(argv[i + 1]));
        TextFile input;
        input.CheckedReset(argv[i]);
        PrinterTextFile prn;
        prn.AssignPrn(printer);
        prn.Rewrite();
        ListLines(printer, prn, input, {"memory", 0, 0, 0}, 1, {});
        prn.Close();
        input.Close();
        printer->WaitForJobs();
        printer->EndCommand();
        std::printf("%ld\n", peakKb());
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

class TestListingMemory : public QObject {
    Q_OBJECT

private slots:
    void longInputAddsItsBytesOnce_data() {
        QTest::addColumn<QByteArray>("kind");
        QTest::addColumn<qsizetype>("shortSize");
        QTest::addColumn<qsizetype>("longSize");
        // A 10 MB line of each kind, after 300 KB of it: the pages in flight are there in both.
        for (const char* kind : {"ascii", "arabic", "emoji", "surrogates", "invalid"})
            QTest::newRow(kind) << QByteArray(kind) << qsizetype(300'000) << qsizetype(10'000'000);
        // Pages alone: ten times as many cost nothing more.
        QTest::newRow("formfeeds")
            << QByteArray("formfeeds") << qsizetype(20'000) << qsizetype(200'000);
    }

    void longInputAddsItsBytesOnce() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // A sanitizer's shadow memory and quarantine are no measure of ours.
        QSKIP("peak memory is not ours under a sanitizer");
#endif
        QFETCH(QByteArray, kind);
        QFETCH(qsizetype, shortSize);
        QFETCH(qsizetype, longSize);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QStringList args{"--list"};
        for (const qsizetype size : {shortSize, longSize}) {
            const QString name = dir.filePath(QString("%1-%2").arg(QString(kind)).arg(size));
            QFile file(name + ".txt");
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray content = contentOf(kind, size);
            QVERIFY(content.size() > size - 100);
            QVERIFY(file.write(content) == content.size());
            file.close();
            args << name + ".txt" << name + ".pdf";
        }
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), args);
        QVERIFY(child.waitForFinished(280'000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        const QList<QByteArray> peaks = child.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(peaks.size(), 2);
        const long before = peaks[0].toLong(), after = peaks[1].toLong();
        QVERIFY(before > 0 && after >= before);
        qInfo("%s: %ld kB, then %ld kB", kind.constData(), before, after);
        // A long line is read in parts, so it adds no more than a little, as ten times the
        // pages of form feeds do (the pages in flight are there for the short input too). Whatever
        // the number of cores, the jobs' threads are at most four of each kind: the peak
        // stays under 60 MB. The margin holds the emoji line's pictures in the pages that the
        // workers hold in chunks (4.1 MB seen on a loaded machine).
        const long allowedKb = 6144;
        QVERIFY2(after - before <= allowedKb,
                 qPrintable(QString("%1 kB before, %2 kB after, %3 allowed")
                                .arg(before)
                                .arg(after)
                                .arg(allowedKb)));
        QVERIFY2(after <= 60 * 1024, qPrintable(QString("%1 kB at the peak").arg(after)));
        // It printed: the long file's PDF holds pages.
        const QString pdf = args.last();
        QVERIFY(QFile::exists(pdf));
        QVERIFY(pageCount(pdf) > (kind == "formfeeds" ? 100'000 : 200));
    }
};

int main(int argc, char** argv) {
    if (argc > 1 && QByteArray(argv[1]) == "--list") return listFiles(argc, argv);
    QApplication app(argc, argv);
    TestListingMemory test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_listing_memory.moc"
