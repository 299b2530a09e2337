// What the printer dialogs learn from CUPS (queue states, options, paper sizes) and the
// locale's paper. The queue cases run against the private cupsd of tests/cups (run by
// tests/cups/test_options.sh, which sets PAGEPAIR_CUPS_QUEUES); alone they are skipped.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/CupsDests.h"
#include "platform/CupsQueues.h"
#include "platform/PrinterDialog.h"
#include "platform/Printers.h"
#include "platform/QtDialogHost.h"

using namespace CupsDests;

namespace {
bool privateCups() {
    return qEnvironmentVariableIsSet("PAGEPAIR_CUPS_QUEUES") &&
           qEnvironmentVariableIsSet("CUPS_SERVER");
}
#define REQUIRE_PRIVATE_CUPS()                                                                     \
    if (!privateCups()) QSKIP("needs the private cupsd of tests/cups/test_options.sh")

// Acts on the next modal dialog once it shows, then lets it go; a dialog left open after
// 10 s is rejected, so no test hangs on one.
void whenDialogShows(std::function<void(QDialog*)> act) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(10);
}

QStringList items(const QComboBox* combo) {
    QStringList out;
    for (int i = 0; i < combo->count(); ++i)
        out << (combo->itemText(i).isEmpty() ? QString("--") : combo->itemText(i));
    return out;
}

// Numbered lines "line 001 of the text" with CR LF ends.
std::string numberedLines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %03d of the text\r\n", i);
        bytes += line;
    }
    return bytes;
}

// The files of a folder, hidden ones included.
QStringList folderEntries(const QString& path) {
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes this process has read so far.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

QImage grey(const QImage& image) {
    return image.convertToFormat(QImage::Format_Grayscale8);
}

// The share of pixels whose grey differs by more than a sixth of the scale, at a quarter of
// the size: the two renderers shade glyph edges their own ways, up to a pixel apart.
double differing(const QImage& fullA, const QImage& fullB) {
    const QImage a =
        fullA.scaled(fullA.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b =
        fullB.scaled(fullB.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Sizes rounded apart by a pixel at most; the common part is compared.
    if (std::abs(a.width() - b.width()) > 1 || std::abs(a.height() - b.height()) > 1) return 1.0;
    const QSize common = a.size().boundedTo(b.size());
    const QImage ga = grey(a.copy(QRect(QPoint(), common))),
                 gb = grey(b.copy(QRect(QPoint(), common)));
    long long diff = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            diff += std::abs(qGray(ga.pixel(x, y)) - qGray(gb.pixel(x, y))) > 42;
    return double(diff) / (double(ga.width()) * ga.height());
}

QString describe(const Option& option) {
    QStringList values;
    for (const Choice& c : option.choices)
        values << c.value + "=" + c.label;
    return option.name + "[" + values.join(',') + "] default " + option.defaultValue;
}
} // namespace

class TestPrintUi : public QObject {
    Q_OBJECT
private slots:
    // The offscreen platform warns of every dialog shown; nothing else may warn.
    void init() {
        QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support propagate).*"));
    }

    void stateText_data();
    void stateText();
    void localePaperFromFile_data();
    void localePaperFromFile();
    void localePaperFromLocale();

    void queueStates_data();
    void queueStates();
    void queueCapabilities_data();
    void queueCapabilities();
    void unknownQueue();
    void jobsAndDialogsReadOneState_data();
    void jobsAndDialogsReadOneState();

    void pdfFolder();
    void homeRelative_data();
    void homeRelative();
    void dialogPerQueue_data();
    void dialogPerQueue();
    void optionsReachEveryJob();
    void previewIsTheFirstSheet();
    void previewReadsTheFirstSheetOnly_data();
    void previewReadsTheFirstSheetOnly();
    void previewWithoutFile_data();
    void previewWithoutFile();
    void previewFollowsTheDialog();
    void closeDuringJob_data();
    void closeDuringJob();
    void closeStopsBoundPdf();
    void statusWhileQueueIsFull();
    void printedToNamesThisCommandsFile();
};

void TestPrintUi::stateText_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << int(State::Idle) << true << ""
                          << "idle";
    QTest::newRow("printing") << int(State::Printing) << true << ""
                              << "printing";
    QTest::newRow("stopped with a reason") << int(State::Stopped) << true << "out of paper"
                                           << "stopped: out of paper";
    QTest::newRow("rejecting") << int(State::Idle) << false << "maintenance"
                               << "not accepting jobs: maintenance";
    QTest::newRow("stopped and rejecting") << int(State::Stopped) << false << ""
                                           << "stopped, not accepting jobs";
    QTest::newRow("printing with a warning") << int(State::Printing) << true << "toner low"
                                             << "printing: toner low";
}

void TestPrintUi::stateText() {
    QFETCH(int, state);
    QFETCH(bool, accepting);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    Queue queue{"q", false, State(state), accepting, reason};
    QCOMPARE(StateText(queue), text);
}

void TestPrintUi::localePaperFromFile_data() {
    QTest::addColumn<QByteArray>("contents"); // "<none>": no file
    QTest::addColumn<QString>("paper");
    QTest::newRow("a4") << QByteArray("a4\n") << "A4";
    QTest::newRow("letter after a comment") << QByteArray("# paper\n\nletter\n") << "Letter";
    QTest::newRow("upper case, blanks") << QByteArray("  Legal \n") << "Legal";
    QTest::newRow("unknown name") << QByteArray("b17\n") << "A4";
    QTest::newRow("empty file") << QByteArray("") << "A4";
    QTest::newRow("no file") << QByteArray("<none>") << "A4";
}

// In the C locale (the tests' LC_ALL=C) the paper comes from /etc/papersize.
void TestPrintUi::localePaperFromFile() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, paper);
    QTemporaryDir dir;
    const QString path = dir.filePath("papersize");
    if (contents != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QCOMPARE(LocalePaperSize(path.toLocal8Bit().constData()).key(), paper);
}

// A locale of its own (built into a private folder) whose paper is Letter wins over the file.
void TestPrintUi::localePaperFromLocale() {
    QTemporaryDir dir;
    const QString out = dir.filePath("en_US.UTF-8");
    const int built = QProcess::execute("localedef", {"-i", "en_US", "-f", "UTF-8", out});
    if (built != 0 && built != 1) QSKIP("localedef cannot build en_US here");
    QVERIFY(QFile::exists(out + "/LC_PAPER"));
    QFile file(dir.filePath("papersize"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a5\n");
    file.close();
    const QByteArray old = std::setlocale(LC_PAPER, nullptr);
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    const bool set = std::setlocale(LC_PAPER, "en_US.UTF-8") != nullptr;
    const QString paper =
        LocalePaperSize(dir.filePath("papersize").toLocal8Bit().constData()).key();
    std::setlocale(LC_PAPER, old.constData());
    qunsetenv("LOCPATH");
    QVERIFY(set);
    QCOMPARE(paper, QString("Letter"));
}

void TestPrintUi::queueStates_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle default") << "pp-office" << true << "idle";
    QTest::newRow("stopped with the reason given") << "pp-wide" << false << "stopped: out of paper";
    QTest::newRow("rejecting with the reason given")
        << "pp-raw" << false << "not accepting jobs: maintenance";
}

void TestPrintUi::queueStates() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(bool, isDefault);
    QFETCH(QString, text);
    const auto found = FindQueue(queue);
    QVERIFY(found);
    QCOMPARE(found->isDefault, isDefault);
    QCOMPARE(StateText(*found), text);
    QStringList names;
    for (const Queue& q : Queues())
        names << q.name;
    names.sort();
    QCOMPARE(names, QStringList({"pp-office", "pp-raw", "pp-wide"}));
}

void TestPrintUi::queueCapabilities_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<QString>("defaultMedia");
    // What CUPS makes of the office PPD: Duplex gives sides, ColorModel print-color-mode,
    // InputSlot media-source and cupsPrintQuality print-quality.
    QTest::newRow("office: every option, its three sizes")
        << "pp-office"
        << QStringList{"sides[one-sided=One-sided,two-sided-long-edge=Two-sided, long edge,"
                       "two-sided-short-edge=Two-sided, short edge] default one-sided",
                       "print-color-mode[monochrome=Monochrome,color=Color] default color",
                       "media-source[tray-1=Tray 1,manual=Manual] default ",
                       "print-quality[3=Draft,4=Normal,5=High] default 4"}
        << QStringList{"A4 18,18,18,18", "Letter 18,18,18,18", "Legal 18,18,18,18"} << "Letter";
    // One-sided and monochrome only: nothing to choose, so nothing offered.
    QTest::newRow("wide margins: no option, A4 alone")
        << "pp-wide" << QStringList() << QStringList{"A4 72,36,36,36"} << "A4";
    QTest::newRow("raw: nothing of its own") << "pp-raw" << QStringList() << QStringList() << "";
}

void TestPrintUi::queueCapabilities() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(QStringList, options);
    QFETCH(QStringList, media);
    QFETCH(QString, defaultMedia);
    const Capabilities caps = CapabilitiesOf(queue);
    QVERIFY(caps.known);
    QStringList gotOptions;
    for (const Option& o : caps.options)
        gotOptions << describe(o);
    QCOMPARE(gotOptions, options);
    QStringList gotMedia;
    for (const Media& m : caps.media)
        gotMedia << QString("%1 %2,%3,%4,%5")
                        .arg(m.size.key())
                        .arg(qRound(m.margins.left()))
                        .arg(qRound(m.margins.top()))
                        .arg(qRound(m.margins.right()))
                        .arg(qRound(m.margins.bottom()));
    QCOMPARE(gotMedia, media);
    QCOMPARE(caps.defaultMedia ? caps.defaultMedia->size.key() : QString(), defaultMedia);
}

void TestPrintUi::unknownQueue() {
    REQUIRE_PRIVATE_CUPS();
    QVERIFY(!CapabilitiesOf("pp-none").known);
    QVERIFY(!FindQueue("pp-none"));
}

// The printers' list, the job's refusal and the dialog's state come from one listing of
// the queues: the same names, and a refusal where the dialog's state says the queue cannot print.
void TestPrintUi::jobsAndDialogsReadOneState_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("known");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("idle") << "pp-office" << true << "";
    QTest::newRow("stopped") << "pp-wide" << true << "Printer \"pp-wide\" is stopped";
    QTest::newRow("rejecting") << "pp-raw" << true << "Printer \"pp-raw\" is not accepting jobs";
    QTest::newRow("unknown") << "pp-none" << false << "Printer \"pp-none\" is not available: ";
}

void TestPrintUi::jobsAndDialogsReadOneState() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(bool, known);
    QFETCH(QString, refusal);
    const QString said = QString::fromStdString(CupsQueues::Refusal(queue.toStdString()));
    if (known)
        QCOMPARE(said, refusal);
    else // followed by the server's own words
        QVERIFY2(said.startsWith(refusal) && said.size() > refusal.size(), qPrintable(said));
    QCOMPARE(CupsQueues::Exists(queue.toStdString()), known);
    QCOMPARE(FindQueue(queue).has_value(), known);

    QStringList printers, dialogs;
    for (const std::string& name : CupsQueues::Names())
        printers << QString::fromStdString(name);
    for (const Queue& q : Queues())
        dialogs << q.name;
    printers.sort();
    dialogs.sort();
    QCOMPARE(printers, dialogs);
}

void TestPrintUi::pdfFolder() {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldDir = QDir::currentPath();
    qputenv("HOME", home.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(false);
    QVERIFY(QDir::setCurrent(home.path()));
    const QString inCurrent = PdfPath("Pagepair.pdf");
    QVERIFY(QDir::setCurrent("/"));
    const QString fromRoot = PdfPath("Pagepair.pdf");
    const QString absolute = PdfPath("/tmp/x/out.pdf");
    QDir::setCurrent(oldDir);
    qputenv("HOME", oldHome);
    QCOMPARE(inCurrent, home.path() + "/Pagepair.pdf");
    // A start from a menu or a file manager: the Documents folder, made where missing.
    QCOMPARE(fromRoot, home.path() + "/Documents/Pagepair.pdf");
    QVERIFY(QFileInfo(home.path() + "/Documents").isDir());
    QCOMPARE(absolute, QString("/tmp/x/out.pdf"));
}

void TestPrintUi::homeRelative_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    const QString home = QDir::homePath();
    QTest::newRow("under home") << home + "/Documents/Pagepair-3.pdf"
                                << "~/Documents/Pagepair-3.pdf";
    QTest::newRow("elsewhere") << "/tmp/Pagepair.pdf"
                               << "/tmp/Pagepair.pdf";
    QTest::newRow("home's name as a prefix only") << home + "x/a.pdf" << home + "x/a.pdf";
}

void TestPrintUi::homeRelative() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    if (QDir::homePath() == "/") QSKIP("home is /");
    QCOMPARE(HomeRelative(path), shown);
}

void TestPrintUi::dialogPerQueue_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("paperFirst"); // up to the separator, or the first three
    QTest::addColumn<QStringList>("options");    // visible option rows and their choices
    QTest::addColumn<bool>("pdfFile");
    QTest::newRow("office")
        << "pp-office"
        << "idle" << QStringList{"A4", "Letter / ANSI A", "Legal"}
        << QStringList{"sides: One-sided|Two-sided, long edge|Two-sided, short edge = One-sided",
                       "print-color-mode: Monochrome|Color = Color",
                       "media-source: Printer default|Tray 1|Manual = Printer default",
                       "print-quality: Draft|Normal|High = Normal"}
        << false;
    QTest::newRow("stopped, its own A4 only")
        << "pp-wide"
        << "stopped: out of paper" << QStringList{"A4"} << QStringList() << false;
    QTest::newRow("rejecting, no paper of its own")
        << "pp-raw"
        << "not accepting jobs: maintenance" << QStringList{"A3", "A4", "A5"} << QStringList()
        << false;
    QTest::newRow("Print to PDF") << CairoPrinter::PdfPrinterName << "writes a PDF file"
                                  << QStringList{"A3", "A4", "A5"} << QStringList() << true;
}

// The real dialog, offscreen: what it offers for each queue of the private cupsd.
void TestPrintUi::dialogPerQueue() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QtDialogHost host;
    CairoPrinter printer;
    QCOMPARE(printer.PrinterName(), QString("pp-office"));
    QString state;
    QStringList paperFirst, options, printerItems;
    bool pdfFile = false;
    whenDialogShows([&](QDialog* dialog) {
        auto* name = dialog->findChild<QComboBox*>("Printer");
        printerItems = items(name);
        name->setCurrentIndex(name->findData(queue));
        state = dialog->findChild<QLabel*>("QueueState")->text();
        auto* paper = dialog->findChild<QComboBox*>("Paper");
        for (int i = 0; i < paper->count() && paper->itemText(i) != "" && paperFirst.size() < 3;
             ++i)
            paperFirst << paper->itemText(i);
        for (const QString& option : OfferedOptions()) {
            auto* combo = dialog->findChild<QComboBox*>("Option:" + option);
            if (combo->isVisibleTo(dialog))
                options << option + ": " + items(combo).join('|') + " = " + combo->currentText();
        }
        pdfFile = dialog->findChild<QLineEdit*>("OutputFile")->isVisibleTo(dialog);
        dialog->reject();
    });
    QVERIFY(!host.print(printer, ""));
    QCOMPARE(printerItems,
             QStringList({"pp-office (idle)", "pp-raw (not accepting jobs: maintenance)",
                          "pp-wide (stopped: out of paper)", "Print to PDF"}));
    QTEST(state, "state");
    QTEST(paperFirst, "paperFirst");
    QTEST(options, "options");
    QTEST(pdfFile, "pdfFile");
}

// The values chosen go with every job of the command: two sheets, a job each, both carry
// them to the backend.
void TestPrintUi::optionsReachEveryJob() {
    REQUIRE_PRIVATE_CUPS();
    const QString jobs = qEnvironmentVariable("PAGEPAIR_CUPS_JOBS") + "/pp-office";
    QtDialogHost host;
    CairoPrinter printer;
    whenDialogShows([](QDialog* dialog) {
        auto choose = [&](const QString& option, const QString& value) {
            auto* combo = dialog->findChild<QComboBox*>("Option:" + option);
            combo->setCurrentIndex(combo->findData(value));
        };
        choose("sides", "two-sided-short-edge");
        choose("print-color-mode", "monochrome");
        choose("media-source", "manual");
        choose("print-quality", "5");
        dialog->findChild<QCheckBox*>("JobPerSheet")->setChecked(true);
        dialog->accept();
    });
    QVERIFY(host.print(printer, ""));
    using Options = std::vector<std::pair<std::string, std::string>>;
    QCOMPARE(printer.JobOptions(), (Options{{"media-source", "manual"},
                                            {"print-color-mode", "monochrome"},
                                            {"print-quality", "5"},
                                            {"sides", "two-sided-short-edge"}}));
    for (int sheet = 1; sheet <= 2; ++sheet) {
        printer.BeginDoc();
        printer.Canvas()->TextOut(0, 0, "sheet " + std::to_string(sheet));
        printer.EndDoc();
    }
    printer.WaitForJobs();
    printer.EndCommand();
    QStringList args;
    QTRY_COMPARE_WITH_TIMEOUT((args = QDir(jobs).entryList({"job-*.args"}, QDir::Files)).size(), 2,
                              30000);
    for (const QString& name : args) {
        QFile file(jobs + "/" + name);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        for (const char* expected : {"sides=two-sided-short-edge", "print-color-mode=monochrome",
                                     "media-source=manual", "print-quality=5"})
            QVERIFY2(text.contains(QLatin1String(expected)), qPrintable(name + ": " + text));
    }
}

// The preview is the job's first sheet: the PDF the Print command writes, rendered at a low
// resolution, matches the dialog's picture pixel for pixel but for edge shading; a picture
// of another sheet does not.
void TestPrintUi::previewIsTheFirstSheet() {
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) QSKIP("pdftoppm is missing");
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", numberedLines(400));
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetPageSize(QPageSize(QPageSize::A4));
    printer.SetOutputFileName(QString::fromStdString(program.path("out.pdf")));
    program.start();
    printer.SetOrientation(poLandscape);
    CurrentFile = program.path("f.txt");
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages.filter("Error"), QStringList());
    QVERIFY(QFile::exists(QString::fromStdString(program.path("out.pdf"))));
    QCOMPARE(QProcess::execute("pdftoppm", {"-r", "50", "-png", "-f", "1", "-l", "1",
                                            QString::fromStdString(program.path("out.pdf")),
                                            QString::fromStdString(program.path("page"))}),
             0);
    const QImage page(QString::fromStdString(program.path("page-1.png")));
    QVERIFY(!page.isNull());
    const QImage preview = printer.Preview(
        [&](TPrinter& p) { PreviewFirstSheet(p, CurrentFile, true); }, page.width());
    QCOMPARE(preview.width(), page.width());
    std::string ragged;
    for (int i = 1; i <= 400; ++i)
        ragged += std::string(std::size_t(i % 37), 'x') + "\r\n";
    program.writeFile("g.txt", ragged);
    const QImage other = printer.Preview(
        [&](TPrinter& p) { PreviewFirstSheet(p, program.path("g.txt"), true); }, page.width());
    if (qEnvironmentVariableIsSet("PAGEPAIR_KEEP_PREVIEW")) {
        preview.save(qEnvironmentVariable("PAGEPAIR_KEEP_PREVIEW") + "/preview.png");
        page.save(qEnvironmentVariable("PAGEPAIR_KEEP_PREVIEW") + "/page.png");
        other.save(qEnvironmentVariable("PAGEPAIR_KEEP_PREVIEW") + "/other.png");
    }
    const double same = differing(preview, page), shifted = differing(other, page);
    qInfo("pixels differing: %.4f from the job's first sheet, %.4f from another sheet", same,
          shifted);
    QVERIFY(same < 0.01);
    QVERIFY(shifted > 5 * same + 0.01);
}

void TestPrintUi::previewReadsTheFirstSheetOnly_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<long long>("mostRead");
    QTest::newRow("short lines") << QByteArray("a line of the big file, number ") << true
                                 << 1024LL * 1024;
    // Stripped away one by one, they would have the preview read the whole file.
    QTest::newRow("blank lines only") << QByteArray(" \t ") << false << 10LL * 1024 * 1024;
}

// A huge file: the preview reads the first sheet's lines and not the rest.
void TestPrintUi::previewReadsTheFirstSheetOnly() {
    QFETCH(QByteArray, line);
    QFETCH(bool, numbered);
    QFETCH(long long, mostRead);
    QTemporaryDir dir;
    const QString path = dir.filePath("big.txt");
    {
        std::string chunk;
        for (int i = 0; chunk.size() < 1024 * 1024; ++i)
            chunk += line.toStdString() + (numbered ? std::to_string(i) : "") + "\r\n";
        std::ofstream out(path.toStdString(), std::ios::binary);
        for (int i = 0; i < 64; ++i)
            out << chunk;
    }
    CairoPrinter printer;
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetOrientation(poLandscape);
    const long long before = bytesRead();
    QStringList drawn;
    const QImage image =
        printer.Preview([&](TPrinter& p) { PreviewFirstSheet(p, path.toStdString(), true); }, 300);
    const long long read = bytesRead() - before;
    qInfo("%lld bytes read for the preview of a %lld-byte file", read, QFileInfo(path).size());
    QVERIFY(!image.isNull());
    QVERIFY(read < mostRead);
    QVERIFY(QFileInfo(path).size() >= 64 * 1024 * 1024);
}

void TestPrintUi::previewWithoutFile_data() {
    QTest::addColumn<QString>("file");
    QTest::newRow("none chosen") << "";
    QTest::newRow("the folder from the settings") << "/tmp/";
    QTest::newRow("missing") << "/nonexistent/report.txt";
}

// No file to read: an empty sheet with its footer, as the job would number it.
void TestPrintUi::previewWithoutFile() {
    QFETCH(QString, file);
    TestProgram program;
    RecordingPrinter& printer = *program.printer;
    printer.pageHeight = 6 * printer.textHeight; // four rows a column
    PreviewFirstSheet(printer, file.toStdString(), true);
    const std::time_t now = TestProgram::FixedNow;
    const QString name = QString::fromStdString(ExtractFileName(file.toStdString()));
    QCOMPARE(printer.texts(), QStringList{QString("TextOut 0 100 [italic] Page 1   %1  %2 %3")
                                              .arg(QString::fromStdString(DateToStr(now)),
                                                   QString::fromStdString(TimeToStr(now)), name)});
    QCOMPARE(printer.count("BeginDoc"), 1);
    QCOMPARE(printer.count("EndDoc"), 1);
}

// The dialog's picture follows the orientation and the paper chosen, before OK.
void TestPrintUi::previewFollowsTheDialog() {
    QtDialogHost host;
    CairoPrinter printer;
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetPageSize(QPageSize(QPageSize::A4));
    printer.SetOrientation(poLandscape);
    QStringList shapes;
    whenDialogShows([&](QDialog* dialog) {
        auto* preview = dialog->findChild<QLabel*>("Preview");
        auto shape = [&] {
            const QSize size = preview->pixmap().size();
            shapes << QString("%1:%2").arg(size.width()).arg(size.height());
        };
        shape();
        for (auto* radio : dialog->findChildren<QRadioButton*>())
            if (radio->text() == "P&ortrait") radio->setChecked(true);
        shape();
        auto* paper = dialog->findChild<QComboBox*>("Paper");
        paper->setCurrentIndex(paper->findText(QPageSize(QPageSize::Legal).name()));
        shape();
        dialog->reject();
    });
    QVERIFY(!host.printerSetup(printer, ""));
    // A4 landscape, A4 portrait (210:297), Legal portrait (8.5:14), the longer side 330
    // (a picture is as tall as its width gives).
    QCOMPARE(shapes, QStringList({"330:233", "233:330", "200:329"}));
    QCOMPARE(printer.Orientation(), poLandscape);
}

void TestPrintUi::closeDuringJob_data() {
    QTest::addColumn<QString>("how"); // "button" or "title bar"
    // "attended"; "start-up": the job of `pagepair FILE`, whose window shows while it runs;
    // "later": a Print by hand in that run after its set-up dialog was cancelled.
    QTest::addColumn<QString>("run");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("Close button") << "button"
                                  << "attended" << 0;
    QTest::newRow("title bar") << "title bar"
                               << "attended" << 0;
    QTest::newRow("unattended job, Close button") << "button"
                                                  << "start-up" << 1;
    QTest::newRow("unattended job, title bar") << "title bar"
                                               << "start-up" << 1;
    QTest::newRow("later Print in an unattended run") << "button"
                                                      << "later" << 1;
}

// Close while sheet 2 of 5 is handed over: sheet 2 is finished, nothing after it is printed,
// the window stays until then, and then the program ends.
void TestPrintUi::closeDuringJob() {
    QFETCH(QString, how);
    QFETCH(QString, run);
    QFETCH(int, exitCode);
    QTemporaryDir files;
    const std::string text = files.filePath("f.txt").toStdString();
    std::vector<std::string> args;
    if (run != "attended") args.push_back(text);
    TestProgram program(args);
    program.writeFile("Pagepair.txt", "help");
    program.writeFile(text, numberedLines(20));
    RecordingPrinter& printer = *program.printer;
    printer.pageHeight = 4 * printer.textHeight; // two rows a column: four lines a sheet
    QStringList seen;
    bool visibleAfterClose = false;
    printer.SetIdleHandler([&] {
        seen << FoPagepair->StatusBar1->SimpleText();
        if (printer.count("EndDoc") != 2) return;
        if (how == "button")
            FoPagepair->BitBtnClose->Click();
        else
            FoPagepair->close();
        visibleAfterClose = FoPagepair->isVisible();
        seen << FoPagepair->StatusBar1->SimpleText();
    });
    if (run != "attended") program.host->expectPrinterSetup(run == "start-up");
    program.start();
    QCOMPARE(program.host->printerDialogFiles,
             run == "attended" ? QStringList() : QStringList{QString::fromStdString(text)});
    if (run != "start-up") {
        FoPagepair->show();
        program.host->expectOpen(true, text);
        FoPagepair->BitBtnOpen->Click();
        if (run == "attended") program.host->expectPrint(true);
        FoPagepair->BBPrint->Click();
    }
    QCOMPARE(printer.count("EndDoc"), 2);
    QCOMPARE(printer.count("BeginDoc"), 2);
    QCOMPARE(seen, QStringList({"  f.txt  Printing... sheet 1", "  f.txt  Printing... sheet 2",
                                "  f.txt  Stopping..."}));
    QVERIFY(visibleAfterClose);
    QVERIFY(!FoPagepair->isVisible());
    QVERIFY(program.app->Terminated());
    QCOMPARE(program.app->ExitCode, exitCode);
    QCOMPARE(PageCounter, 1);
    QCOMPARE(program.host->unexpected, QStringList());
}

// On the real printer: Close during a bound PDF job keeps the sheets printed in one whole
// file and leaves nothing else behind; the status ends with where the file went.
void TestPrintUi::closeStopsBoundPdf() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    const QString out = QString::fromStdString(program.path("pdf"));
    QVERIFY(QDir().mkpath(out));
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetOutputFileName(out + "/report.pdf");
    program.start();
    program.writeFile("f.txt", numberedLines(2000));
    CurrentFile = program.path("f.txt");
    FoPagepair->show();
    QString status;
    printer.SetIdleHandler([&] {
        if (PageCounter == 3 && !PrintRun.stopRequested) FoPagepair->BitBtnClose->Click();
        status = FoPagepair->StatusBar1->SimpleText();
    });
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages, QStringList());
    QCOMPARE(folderEntries(out), QStringList{"report.pdf"});
    QProcess info;
    info.start("pdfinfo", {out + "/report.pdf"});
    QVERIFY(info.waitForFinished(30000));
    const QByteArray details = info.readAll();
    QVERIFY2(QRegularExpression("\\nPages: +2\\n").match(details).hasMatch(), details.constData());
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(),
             "  f.txt  Printed to " + HomeRelative(out + "/report.pdf"));
    QVERIFY(program.app->Terminated());
    QCOMPARE(program.app->ExitCode, 0);
}

// A queue that is full when the job comes (tests/cups/test_options_full_queue.sh fills it):
// the status line says so while the job waits, and shows the file's name again at the end.
void TestPrintUi::statusWhileQueueIsFull() {
    const QString queue = qEnvironmentVariable("PAGEPAIR_CUPS_FULL_QUEUE");
    if (queue.isEmpty() || !qEnvironmentVariableIsSet("CUPS_SERVER"))
        QSKIP("needs the full queue of tests/cups/test_options_full_queue.sh");
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(queue);
    program.start();
    program.writeFile("f.txt", numberedLines(300));
    CurrentFile = program.path("f.txt");
    QStringList seen;
    printer.SetIdleHandler([&] {
        const QString text = FoPagepair->StatusBar1->SimpleText();
        if (seen.isEmpty() || seen.last() != text) seen << text;
    });
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages, QStringList());
    const QString waiting = "  f.txt  Waiting for the printer \"" + queue + "\": its queue is full";
    QVERIFY2(seen.contains(waiting), qPrintable(seen.join('\n')));
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), QString("  f.txt"));
}

// The status line names the file this command wrote, and nothing after a command that
// wrote none.
void TestPrintUi::printedToNamesThisCommandsFile() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    const QString out = QString::fromStdString(program.path("out.pdf"));
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetOutputFileName(out);
    program.start();
    program.writeFile("f.txt", numberedLines(30));
    program.writeFile("empty.txt", "");
    QStringList statuses;
    for (const char* file : {"f.txt", "empty.txt", "f.txt"}) {
        CurrentFile = program.path(file);
        program.host->expectPrint(true);
        FoPagepair->BBPrint->Click();
        statuses << FoPagepair->StatusBar1->SimpleText();
    }
    QCOMPARE(program.host->messages, QStringList());
    const QString dir = QFileInfo(out).absolutePath();
    QCOMPARE(statuses,
             QStringList({"  f.txt  Printed to " + HomeRelative(dir + "/out.pdf"), "  empty.txt",
                          "  f.txt  Printed to " + HomeRelative(dir + "/out-2.pdf")}));
}

QTEST_MAIN(TestPrintUi)
#include "test_printui.moc"
