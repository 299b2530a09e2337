// What the printer dialogs learn from CUPS (queue states, options, paper sizes) and the
// locale's paper. The queue cases run against the private cupsd of tests/cups (run by
// tests/cups/test_options.sh, which sets PAGEPAIR_CUPS_QUEUES); alone they are skipped.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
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
#include "platform/jobs/OutputNames.h"

using namespace CupsDests;

namespace {
// Both variables are asked for, so a CUPS_SERVER set in someone's own environment is not enough to
// run the queue cases against that server.
bool privateCups() {
    return qEnvironmentVariableIsSet("PAGEPAIR_CUPS_QUEUES") &&
           qEnvironmentVariableIsSet("CUPS_SERVER");
}
// A macro and not a function, because QSKIP returns from the function it stands in: from inside a
// helper it would leave only the helper, and the test would go on without its server.
#define REQUIRE_PRIVATE_CUPS()                                                                     \
    if (!privateCups()) QSKIP("needs the private cupsd of tests/cups/test_options.sh")

// A separator in a combo box is an item with an empty text; it is written as "--" so that it shows
// in a failed comparison.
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
    // Hidden files are asked for because a temporary left behind may have a name with a leading
    // dot. Sorting by name keeps the lists comparable from run to run.
    return QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes this process has read so far.
long long bytesRead() {
    // The file holds pairs such as "rchar: 12345", so reading a word and a number at a time walks
    // through it. rchar counts what read calls returned, from the disk or from the cache alike, so
    // a file just written counts in full when it is read again.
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
    // Smooth scaling averages about sixteen pixels into one, which blurs the glyph edges before
    // they are compared.
    const QImage a =
        fullA.scaled(fullA.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b =
        fullB.scaled(fullB.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Sizes rounded apart by a pixel at most; the common part is compared.
    if (std::abs(a.width() - b.width()) > 1 || std::abs(a.height() - b.height()) > 1) return 1.0;
    // Both pictures are cut to the smaller width and the smaller height from the top left corner,
    // so the loops below can use one pair of bounds for both.
    const QSize common = a.size().boundedTo(b.size());
    const QImage ga = grey(a.copy(QRect(QPoint(), common))),
                 gb = grey(b.copy(QRect(QPoint(), common)));
    // Each comparison adds 0 or 1. The threshold 42 is a sixth of the 255 grey steps: 200 against
    // 160 differs by 40 and does not count, 200 against 150 does. The result runs from 0 (alike)
    // to 1.
    long long diff = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            diff += std::abs(qGray(ga.pixel(x, y)) - qGray(gb.pixel(x, y))) > 42;
    return double(diff) / (double(ga.width()) * ga.height());
}

// Writes an option as one line, for example "print-quality[3=Draft,4=Normal,5=High] default 4", so
// that a single string comparison covers the name, the choices, their order and the default.
QString describe(const Option& option) {
    QStringList values;
    for (const Choice& c : option.choices)
        values << c.value + "=" + c.label;
    return option.name + "[" + values.join(',') + "] default " + option.defaultValue;
}
} // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a partner ending in
// _data runs once for each row the partner adds, and init() runs before each of these runs. The
// order matters to optionsReachEveryJob, which counts the files in a folder that sentToTheQueue
// also fills later.
class TestPrintUi : public QObject {
    Q_OBJECT
private slots:
    // The offscreen platform warns of every dialog shown; nothing else may warn.
    void init() {
        // The pattern holds only until the end of the running test function, so it is set anew
        // here. The negative lookahead makes it match every warning except those that begin with
        // the offscreen platform's text.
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
    void printerTakesUpTheQueue_data();
    void printerTakesUpTheQueue();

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
    void closeCancelsTheJob_data();
    void closeCancelsTheJob();
    void statusWhileQueueIsFull();
    void progressShowsTheShare();
    void progressRedrawsAreBounded();
    void lastProgressIsShown();
    void longStatusIsElided_data();
    void longStatusIsElided();
    void sentToTheQueue_data();
    void sentToTheQueue();
    void printedToNamesThisCommandsFile();
};

void TestPrintUi::stateText_data() {
    // The state travels as an int, which Qt's test tables can store without the enum being
    // registered as a type; stateText casts it back.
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
    // An idle queue that rejects jobs is not called idle: the rejection takes the place of the
    // state. The next row shows that a stopped queue keeps its state, with the rejection after a
    // comma.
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
    // The queue is built in memory, so the wording is tested without any server.
    Queue queue{"q", false, State(state), accepting, reason};
    QCOMPARE(StateText(queue), text);
}

void TestPrintUi::localePaperFromFile_data() {
    QTest::addColumn<QByteArray>("contents"); // "<none>": no file
    QTest::addColumn<QString>("paper");
    // The rows cover what the reader must get over: comments, empty lines, blanks around the name
    // and upper case. A name it does not know, an empty file and a missing one all end at A4.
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
    // key() is the paper's fixed name, the same in each language, unlike name(), which is made for
    // display.
    QCOMPARE(LocalePaperSize(path.toLocal8Bit().constData()).key(), paper);
}

// A locale of its own (built into a private folder) whose paper is Letter wins over the file.
void TestPrintUi::localePaperFromLocale() {
    QTemporaryDir dir;
    // The folder bears the locale's full name because the C library looks under LOCPATH for a
    // folder called like the locale that setlocale asks for.
    const QString out = dir.filePath("en_US.UTF-8");
    const int built = QProcess::execute("localedef", {"-i", "en_US", "-f", "UTF-8", out});
    // localedef ends with 1 when it gave warnings but still wrote the locale, so 1 is accepted and
    // the check for LC_PAPER below proves that the output is there. Other values, among them the
    // negative ones for a program that could not be run, skip the test.
    if (built != 0 && built != 1) QSKIP("localedef cannot build en_US here");
    QVERIFY(QFile::exists(out + "/LC_PAPER"));
    QFile file(dir.filePath("papersize"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A5 is neither the locale's Letter nor the A4 used as a fallback, so a wrong answer tells
    // which source it came from.
    file.write("a5\n");
    file.close();
    // setlocale returns a pointer into storage that its next call may change, so the name is
    // copied into a QByteArray before the locale is switched.
    const QByteArray old = std::setlocale(LC_PAPER, nullptr);
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    const bool set = std::setlocale(LC_PAPER, "en_US.UTF-8") != nullptr;
    const QString paper =
        LocalePaperSize(dir.filePath("papersize").toLocal8Bit().constData()).key();
    // The locale and LOCPATH are put back before the checks below. A failing QVERIFY returns at
    // once and would otherwise leave the Letter locale in force for the tests after this one.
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
    // The listing must hold exactly the three queues of the private server. It is sorted first, so
    // the order in which the server gives them does not matter.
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
    // A raw queue is still a known one: its capabilities are merely empty, which the test tells
    // apart from a queue that cannot be found.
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
    // The options are compared in the order they come, since the dialog test expects its rows in
    // the same order.
    QStringList gotOptions;
    for (const Option& o : caps.options)
        gotOptions << describe(o);
    QCOMPARE(gotOptions, options);
    QStringList gotMedia;
    // Margins are in points, in the order left, top, right, bottom. "A4 72,36,36,36" is an inch on
    // the left and half an inch on the other sides. They are rounded so that a small error from
    // converting units does not fail the text comparison.
    for (const Media& m : caps.media)
        gotMedia << QString("%1 %2,%3,%4,%5")
                        .arg(m.size.key())
                        .arg(qRound(m.margins.left()))
                        .arg(qRound(m.margins.top()))
                        .arg(qRound(m.margins.right()))
                        .arg(qRound(m.margins.bottom()));
    QCOMPARE(gotMedia, media);
    // A queue without a default paper gives an empty string here, which is what the raw queue's
    // row expects.
    QCOMPARE(caps.defaultMedia ? caps.defaultMedia->size.key() : QString(), defaultMedia);
}

void TestPrintUi::unknownQueue() {
    REQUIRE_PRIVATE_CUPS();
    // A name the server does not have must come back as an answer, known == false or an empty
    // optional, and not as an exception, which would end the test run.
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
    // This text is only the beginning of the refusal; what follows the colon differs with the
    // server's wording.
    QTest::newRow("unknown") << "pp-none" << false << "Printer \"pp-none\" is not available: ";
}

void TestPrintUi::jobsAndDialogsReadOneState() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(bool, known);
    QFETCH(QString, refusal);
    // For the idle queue the expected text is empty: an empty refusal means that the queue takes
    // jobs.
    const QString said = QString::fromStdString(CupsQueues::Refusal(queue.toStdString()));
    if (known)
        QCOMPARE(said, refusal);
    else // followed by the server's own words
        QVERIFY2(said.startsWith(refusal) && said.size() > refusal.size(), qPrintable(said));
    QCOMPARE(CupsQueues::Exists(queue.toStdString()), known);
    QCOMPARE(FindQueue(queue).has_value(), known);

    // The two lists come from different functions, one for the printers and one for the dialogs,
    // so both are sorted and only the names are compared.
    QStringList printers, dialogs;
    for (const std::string& name : CupsQueues::Names())
        printers << QString::fromStdString(name);
    for (const Queue& q : Queues())
        dialogs << q.name;
    printers.sort();
    dialogs.sort();
    QCOMPARE(printers, dialogs);
}

// A printer starts on the default queue and takes up another with its default paper and that
// paper's printable area; one the server does not know is refused and changes nothing.
void TestPrintUi::printerTakesUpTheQueue_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("name"); // the printer's afterwards
    QTest::addColumn<QString>("paper");
    QTest::addColumn<QMarginsF>("margins");
    // An empty queue name means that SetPrinterName is not called at all, so this row shows what a
    // new printer starts with.
    QTest::newRow("the default, its Letter") << ""
                                             << "pp-office"
                                             << "Letter" << QMarginsF(18, 18, 18, 18);
    QTest::newRow("its own A4, wide margins") << "pp-wide"
                                              << "pp-wide"
                                              << "A4" << QMarginsF(72, 36, 36, 36);
    // The raw queue names no paper, so the Letter taken from pp-office when the printer was made
    // stays, with margins of 18 points, a quarter of an inch.
    QTest::newRow("no paper of its own: the paper before, a quarter inch")
        << "pp-raw"
        << "pp-raw"
        << "Letter" << QMarginsF(18, 18, 18, 18);
    QTest::newRow("unknown: refused") << "pp-none"
                                      << "pp-office"
                                      << "Letter" << QMarginsF(18, 18, 18, 18);
    QTest::newRow("Print to PDF") << CairoPrinter::PdfPrinterName << CairoPrinter::PdfPrinterName
                                  << "Letter" << QMarginsF(10, 10, 10, 10);
}

void TestPrintUi::printerTakesUpTheQueue() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(QString, name);
    QFETCH(QString, paper);
    QFETCH(QMarginsF, margins);
    CairoPrinter printer;
    QString refusal;
    if (!queue.isEmpty()) {
        // The refusal arrives as an exception and is kept as text. The checks after it then run
        // for each row, and for pp-none they show that the name, the paper and the margins are
        // still those of pp-office.
        try {
            printer.SetPrinterName(queue);
        } catch (const EPrinter& e) {
            refusal = e.what();
        }
    }
    QCOMPARE(refusal, queue == "pp-none" ? QString("Printer selected is not valid") : QString());
    QCOMPARE(printer.PrinterName(), name);
    QCOMPARE(printer.PageSize().key(), paper);
    const QMarginsF got = printer.Margins();
    // QMarginsF holds fractions, so each side is rounded to whole points. Comparing lists shows
    // all four values at once when they differ.
    QCOMPARE(QList<int>({qRound(got.left()), qRound(got.top()), qRound(got.right()),
                         qRound(got.bottom())}),
             QList<int>({qRound(margins.left()), qRound(margins.top()), qRound(margins.right()),
                         qRound(margins.bottom())}));
}

void TestPrintUi::pdfFolder() {
    QTemporaryDir home;
    // HOME and the current folder belong to the whole process, so both are noted here and put back
    // before the results are compared.
    const QByteArray oldHome = qgetenv("HOME");
    const QString oldDir = QDir::currentPath();
    qputenv("HOME", home.path().toLocal8Bit());
    // In test mode QStandardPaths may answer with test folders of its own; the Documents folder
    // has to be the one under the HOME set above.
    QStandardPaths::setTestModeEnabled(false);
    QVERIFY(QDir::setCurrent(home.path()));
    const QString inCurrent = PdfPath("Pagepair.pdf");
    // The root folder stands for a start from a desktop menu, where the current folder is no place
    // the user chose.
    QVERIFY(QDir::setCurrent("/"));
    const QString fromRoot = PdfPath("Pagepair.pdf");
    // An absolute path is returned as it is, whatever the current folder.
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
    // With /home/u as home, /home/ux/a.pdf begins with the same characters but lies outside it.
    // Only a match that ends at a slash may be shortened to "~".
    QTest::newRow("home's name as a prefix only") << home + "x/a.pdf" << home + "x/a.pdf";
}

void TestPrintUi::homeRelative() {
    QFETCH(QString, path);
    QFETCH(QString, shown);
    // With "/" as home the rows make no sense: home + "x/a.pdf" would be /x/a.pdf, which does lie
    // under it.
    if (QDir::homePath() == "/") QSKIP("home is /");
    QCOMPARE(HomeRelative(path), shown);
}

void TestPrintUi::dialogPerQueue_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("paperFirst"); // up to the separator, or the first three
    QTest::addColumn<QStringList>("options");    // visible option rows and their choices
    QTest::addColumn<bool>("pdfFile");
    // Each option is written as "name: choices = current choice". CUPS gives no default for
    // media-source, so the dialog adds "Printer default" in front and selects it, whereas the
    // other three start on the default the queue reports.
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
    // The dialog opens on the server's default queue, so each row but the first has to switch to
    // reach its own.
    QCOMPARE(printer.PrinterName(), QString("pp-office"));
    QString state;
    QStringList paperFirst, options, printerItems;
    bool pdfFile = false;
    // print() blocks while its dialog is open, so the callback has to be set before the call. It
    // also has to close the dialog, as the reject() at its end does, or print() would not return.
    WhenDialogShows([&](QDialog* dialog) {
        auto* name = dialog->findChild<QComboBox*>("Printer");
        printerItems = items(name);
        // The item is found by its data, the bare queue name, because the visible text also
        // carries the state, as in "pp-raw (not accepting jobs: maintenance)". All later reads
        // depend on this selection.
        name->setCurrentIndex(name->findData(queue));
        state = dialog->findChild<QLabel*>("QueueState")->text();
        auto* paper = dialog->findChild<QComboBox*>("Paper");
        // The item with the empty text is the separator after the queue's own papers. A queue
        // without papers of its own has the general list instead, from which three names are
        // enough.
        for (int i = 0; i < paper->count() && paper->itemText(i) != "" && paperFirst.size() < 3;
             ++i)
            paperFirst << paper->itemText(i);
        for (const QString& option : OfferedOptions()) {
            // There is a combo box for each offered option whatever the queue, so findChild is
            // used without a check for null. An option the queue lacks is recognised by its hidden
            // combo box.
            auto* combo = dialog->findChild<QComboBox*>("Option:" + option);
            if (combo->isVisibleTo(dialog))
                options << option + ": " + items(combo).join('|') + " = " + combo->currentText();
        }
        pdfFile = dialog->findChild<QLineEdit*>("OutputFile")->isVisibleTo(dialog);
        dialog->reject();
    });
    // A rejected dialog makes print() return false. The values were collected inside the callback
    // because the dialog's widgets may be gone by now.
    QVERIFY(!host.print(printer, ""));
    QCOMPARE(printerItems,
             QStringList({"pp-office (idle)", "pp-raw (not accepting jobs: maintenance)",
                          "pp-wide (stopped: out of paper)", "Print to PDF"}));
    // QTEST compares the variable with the column of that name in the current row, so these
    // columns need no QFETCH.
    QTEST(state, "state");
    QTEST(paperFirst, "paperFirst");
    QTEST(options, "options");
    QTEST(pdfFile, "pdfFile");
}

// The values chosen go with every job of the command: two sheets, a job each, both carry
// them to the backend.
void TestPrintUi::optionsReachEveryJob() {
    REQUIRE_PRIVATE_CUPS();
    // The backend of the test queue leaves its files here, one job-*.args for each job.
    const QString jobs = qEnvironmentVariable("PAGEPAIR_CUPS_JOBS") + "/pp-office";
    QtDialogHost host;
    CairoPrinter printer;
    WhenDialogShows([](QDialog* dialog) {
        auto choose = [&](const QString& option, const QString& value) {
            auto* combo = dialog->findChild<QComboBox*>("Option:" + option);
            // Selected by value and not by label: the value is what the job must carry in the end.
            combo->setCurrentIndex(combo->findData(value));
        };
        choose("sides", "two-sided-short-edge");
        choose("print-color-mode", "monochrome");
        choose("media-source", "manual");
        choose("print-quality", "5");
        // With this box ticked each sheet becomes a job of its own, so the loop below makes two
        // jobs within one command.
        dialog->findChild<QCheckBox*>("JobPerSheet")->setChecked(true);
        dialog->accept();
    });
    QVERIFY(host.print(printer, ""));
    using Options = std::vector<std::pair<std::string, std::string>>;
    // The list is compared as a sequence, and its entries are sorted by option name, not in the
    // order in which they were chosen above.
    QCOMPARE(printer.JobOptions(), (Options{{"media-source", "manual"},
                                            {"print-color-mode", "monochrome"},
                                            {"print-quality", "5"},
                                            {"sides", "two-sided-short-edge"}}));
    // A pair of BeginDoc and EndDoc is one sheet. The options are not set again between the two,
    // so the second job shows that they outlive the first.
    for (int sheet = 1; sheet <= 2; ++sheet) {
        printer.BeginDoc();
        printer.Canvas()->TextOut(0, 0, "sheet " + std::to_string(sheet));
        printer.EndDoc();
    }
    // The jobs are waited for before the command is ended.
    printer.WaitForJobs();
    printer.EndCommand();
    QStringList args;
    // The backend runs some time after the server has taken a job, so the folder is listed again
    // until two files are there or 30 seconds have passed. The assignment inside the macro keeps
    // the last listing for the loop below. The count is of the whole folder, so tests that send
    // other jobs to pp-office have to run later.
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
    // The reference is taken before the pointer is moved into SetPrinter. From then on the program
    // owns the printer, and the test goes on using it through the reference.
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetPageSize(QPageSize(QPageSize::A4));
    printer.SetOutputFileName(QString::fromStdString(program.path("out.pdf")));
    program.start();
    printer.SetOrientation(poLandscape);
    CurrentFile = program.path("f.txt");
    // The answer to the print dialog is set up before the click, because Click() runs the whole
    // command and returns only when it has ended; out.pdf is therefore looked for right away.
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages.filter("Error"), QStringList());
    QVERIFY(QFile::exists(QString::fromStdString(program.path("out.pdf"))));
    // At 50 dots an inch an A4 sheet on its side is about 585 pixels wide. Only page 1 is
    // rendered. pdftoppm pads the number in the file name to the digits of the page count, so
    // page-1.png below holds for documents of fewer than ten pages.
    QCOMPARE(QProcess::execute("pdftoppm", {"-r", "50", "-png", "-f", "1", "-l", "1",
                                            QString::fromStdString(program.path("out.pdf")),
                                            QString::fromStdString(program.path("page"))}),
             0);
    const QImage page(QString::fromStdString(program.path("page-1.png")));
    QVERIFY(!page.isNull());
    // The preview is asked for at the width of the rendered page, so both pictures have the same
    // scale and can be compared pixel by pixel.
    const QImage preview = printer.Preview(
        [&](TPrinter& p) { PreviewFirstSheet(p, CurrentFile, true); }, page.width());
    QCOMPARE(preview.width(), page.width());
    // The control picture: lines of 1 to 36 letters and then an empty one, over and over. Its text
    // covers other parts of the sheet than the numbered lines do.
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
    // The first limit alone could also be met by a comparison that sees nothing, so the control
    // must differ clearly as well. With 0.004 for the same sheet, the other one needs more than
    // 0.03.
    QVERIFY(same < 0.01);
    QVERIFY(shifted > 5 * same + 0.01);
}

void TestPrintUi::previewReadsTheFirstSheetOnly_data() {
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<long long>("mostRead");
    // The limits leave room for reading in blocks and for whatever else the process reads
    // meanwhile. Both lie far below the 64 MiB of the file.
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
        // A chunk of at least 1 MiB is built once and written 64 times, which is quicker than
        // making each line anew. The braces close the stream, so the whole file is on disk before
        // the preview opens it.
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
    // Taken once the printer has been set up, so that what its construction read does not count
    // against the preview.
    const long long before = bytesRead();
    QStringList drawn;
    const QImage image =
        printer.Preview([&](TPrinter& p) { PreviewFirstSheet(p, path.toStdString(), true); }, 300);
    const long long read = bytesRead() - before;
    qInfo("%lld bytes read for the preview of a %lld-byte file", read, QFileInfo(path).size());
    QVERIFY(!image.isNull());
    QVERIFY(read < mostRead);
    // Makes sure the file was written in full. On a short file the limit above would prove
    // nothing.
    QVERIFY(QFileInfo(path).size() >= 64 * 1024 * 1024);
}

void TestPrintUi::previewWithoutFile_data() {
    QTest::addColumn<QString>("file");
    // For the first two rows no file name is left for the footer. The missing file still has one,
    // report.txt, and the footer shows it.
    QTest::newRow("none chosen") << "";
    QTest::newRow("the folder from the settings") << "/tmp/";
    QTest::newRow("missing") << "/nonexistent/report.txt";
}

// No file to read: an empty sheet with its footer, as the job would number it.
void TestPrintUi::previewWithoutFile() {
    QFETCH(QString, file);
    TestProgram program;
    RecordingPrinter& printer = *program.printer;
    // Two text heights of the page do not go to rows: 6 - 2 = 4.
    printer.pageHeight = 6 * printer.textHeight; // four rows a column
    PreviewFirstSheet(printer, file.toStdString(), true);
    // The test program's clock stands still at this time, so the date and the time in the footer
    // can be predicted.
    const std::time_t now = TestProgram::FixedNow;
    const QString name = QString::fromStdString(ExtractFileName(file.toStdString()));
    QCOMPARE(printer.texts(), QStringList{QString("TextOut 0 100 [italic] Page 1   %1  %2 %3")
                                              .arg(QString::fromStdString(DateToStr(now)),
                                                   QString::fromStdString(TimeToStr(now)), name)});
    // The sheet is begun and ended once although there is nothing to put on it, and the footer is
    // its only text.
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
    WhenDialogShows([&](QDialog* dialog) {
        auto* preview = dialog->findChild<QLabel*>("Preview");
        // Notes the size of the picture shown at the moment, as "width:height". It is called three
        // times: at the start, after Portrait and after Legal.
        auto shape = [&] {
            const QSize size = preview->pixmap().size();
            shapes << QString("%1:%2").arg(size.width()).arg(size.height());
        };
        shape();
        // The radio button is found by its text, in which the "&" marks the shortcut key.
        for (auto* radio : dialog->findChildren<QRadioButton*>())
            if (radio->text() == "P&ortrait") radio->setChecked(true);
        shape();
        auto* paper = dialog->findChild<QComboBox*>("Paper");
        // The combo box lists papers by their display name, so the same name() is used to look
        // Legal up.
        paper->setCurrentIndex(paper->findText(QPageSize(QPageSize::Legal).name()));
        shape();
        dialog->reject();
    });
    QVERIFY(!host.printerSetup(printer, ""));
    // A4 landscape, A4 portrait (210:297), Legal portrait (8.5:14), the longer side the
    // preview's box (330 where the screen has room for it; a picture is as tall as its
    // width gives).
    QCOMPARE(shapes.size(), 3);
    // The first picture is a sheet on its side, so its width is the longer side and gives the size
    // of the box on this screen.
    const int box = shapes[0].section(':', 0, 0).toInt();
    const QScreen* screen = QGuiApplication::primaryScreen();
    qInfo("preview box %d on a %dx%d screen", box, screen->availableGeometry().width(),
          screen->availableGeometry().height());
    QVERIFY(box >= 110 && box <= 330);
    if (screen->availableGeometry().width() >= 1280) QCOMPARE(box, 330);
    // The picture's shape for paper of w x h points, portrait or landscape as given.
    auto shape = [&](double w, double h) {
        const int width = w >= h ? box : int(box * w / h);
        return QString("%1:%2").arg(width).arg(std::lround(h * width / w));
    };
    QCOMPARE(shapes,
             QStringList({shape(841.89, 595.276), shape(595.276, 841.89), shape(612, 1008)}));
    // The dialog was cancelled, so the Portrait chosen in it must not have reached the printer.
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
    // A run started with a file on the command line ends with 1 when its printing was cancelled,
    // so that a calling script can tell. An attended run ends with 0.
    QTest::newRow("unattended job, Close button") << "button"
                                                  << "start-up" << 1;
    QTest::newRow("unattended job, title bar") << "title bar"
                                               << "start-up" << 1;
    QTest::newRow("later Print in an unattended run") << "button"
                                                      << "later" << 1;
}

// Close while sheet 2 of 5 is handed over: the command's job is cancelled, nothing after it
// is drawn, the window stays until then and the status says so, and then the program ends.
void TestPrintUi::closeDuringJob() {
    QFETCH(QString, how);
    QFETCH(QString, run);
    QFETCH(int, exitCode);
    // The file has a folder of its own because its path must be known for the arguments before the
    // TestProgram exists.
    QTemporaryDir files;
    const std::string text = files.filePath("f.txt").toStdString();
    std::vector<std::string> args;
    if (run != "attended") args.push_back(text);
    TestProgram program(args);
    program.writeFile("Pagepair.txt", "help");
    program.writeFile(text, numberedLines(20));
    RecordingPrinter& printer = *program.printer;
    // Two text heights of the page do not go to rows, so 4 - 2 = 2 rows in each of two columns,
    // four lines a sheet. The 20 lines make five sheets of 20 percent each.
    printer.pageHeight = 4 * printer.textHeight; // two rows a column: four lines a sheet
    QStringList seen;
    bool visibleAfterClose = false;
    // The handler runs while the printer is handing over a sheet. It returns early for the first
    // sheet and closes the window on the second. It is set before start(), because in the start-up
    // run the job is already printed inside start().
    printer.SetIdleHandler([&] {
        seen << FoPagepair->StatusBar1->SimpleText();
        if (printer.count("EndDoc") != 2) return;
        if (how == "button")
            FoPagepair->BitBtnClose->Click();
        else
            FoPagepair->close();
        // Read straight after the Close, while the print command is still running further up the
        // call stack. The window must still be there to show "Stopping...".
        visibleAfterClose = FoPagepair->isVisible();
        seen << FoPagepair->StatusBar1->SimpleText();
    });
    // The set-up dialog is accepted for the start-up run, which goes on to print, and cancelled
    // for the later one, so that the Print by hand is the first job there.
    if (run != "attended") program.host->expectPrinterSetup(run == "start-up");
    program.start();
    QCOMPARE(program.host->printerDialogFiles,
             run == "attended" ? QStringList() : QStringList{QString::fromStdString(text)});
    // Only the attended run announces a print dialog. In the later run none is expected, and the
    // check of host->unexpected at the end covers that.
    if (run != "start-up") {
        FoPagepair->show();
        program.host->expectOpen(true, text);
        FoPagepair->BitBtnOpen->Click();
        if (run == "attended") program.host->expectPrint(true);
        FoPagepair->BBPrint->Click();
    }
    // As many sheets begun as ended: sheet 2 was finished and sheet 3 was not started.
    QCOMPARE(printer.count("EndDoc"), 2);
    QCOMPARE(printer.count("BeginDoc"), 2);
    QCOMPARE(seen, QStringList({"  f.txt  Printing... sheet 1 (20%)",
                                "  f.txt  Printing... sheet 2 (40%)", "  f.txt  Stopping..."}));
    QCOMPARE(printer.count("CancelCommand"), 1);
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(),
             QString("  f.txt  Printing cancelled; nothing was printed"));
    QVERIFY(visibleAfterClose);
    QVERIFY(!FoPagepair->isVisible());
    QVERIFY(program.app->Terminated());
    QCOMPARE(program.app->ExitCode, exitCode);
    // The page counter stands at 1 after the broken-off job, so a later job would number its
    // sheets from the start.
    QCOMPARE(PageCounter, 1);
    QCOMPARE(program.host->unexpected, QStringList());
}

void TestPrintUi::closeCancelsTheJob_data() {
    QTest::addColumn<bool>("perSheet");
    QTest::addColumn<QString>("mode"); // "two-up" or "listing"
    QTest::newRow("bound two-up job") << false << "two-up";
    QTest::newRow("job for each sheet") << true << "two-up";
    QTest::newRow("listing") << false << "listing";
}

// On the real printer: Close during a PDF job. A bound job is dropped whole, nothing is left
// in the folder, temporaries included; of jobs for each sheet, those handed over stay whole
// and the status names them. The window goes soon after the Close.
void TestPrintUi::closeCancelsTheJob() {
    QFETCH(bool, perSheet);
    QFETCH(QString, mode);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    const QString out = QString::fromStdString(program.path("pdf"));
    QVERIFY(QDir().mkpath(out));
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetOutputFileName(out + "/report.pdf");
    printer.SetJobPerSheet(perSheet);
    program.start();
    FoPagepair->CBtwo->setChecked(mode == "two-up");
    // The listing gets ten times as many lines, so that it is still running when the Close comes
    // after 200 pages.
    program.writeFile("f.txt", numberedLines(mode == "two-up" ? 4000 : 40000));
    CurrentFile = program.path("f.txt");
    FoPagepair->show();
    QElapsedTimer sinceClose;
    int pages = 0;
    printer.SetIdleHandler([&] {
        // The listing is one sheet: its pages count.
        ++pages;
        const bool due = mode == "two-up" ? PageCounter >= 8 : pages >= 200;
        // The handler goes on being called after the Close. The test of stopRequested keeps it
        // from clicking again and from starting the clock anew.
        if (due && !PrintRun.stopRequested) {
            sinceClose.start();
            FoPagepair->BitBtnClose->Click();
        }
    });
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    // The click on Print returns only when the command has ended, so this is the time from the
    // Close to the end. The clock is valid only if the Close did happen, which the next check
    // makes sure of.
    const qint64 closing = sinceClose.elapsed();
    qInfo("the command ended %lld ms after the Close", closing);
    QVERIFY(sinceClose.isValid());
    QVERIFY(closing < 3000);
    // Stopping on request is not an error, so no message box may appear.
    QCOMPARE(program.host->messages, QStringList());
    QVERIFY(!FoPagepair->isVisible());
    const QStringList left = folderEntries(out);
    const QString status = FoPagepair->StatusBar1->SimpleText();
    qInfo("left: %s; status: %s", qPrintable(left.join(' ')), qPrintable(status));
    if (!perSheet) {
        QCOMPARE(left, QStringList());
        QCOMPARE(status, QString("  f.txt  Printing cancelled; nothing was printed"));
        return;
    }
    // The files handed over are the first sheets, each whole, and the status counts them.
    const int kept = static_cast<int>(left.size());
    // The Close comes when the page counter reaches 8, so at most the seven sheets before it can
    // have been handed over.
    QVERIFY2(kept < 8, qPrintable(left.join(' ')));
    const QString said = kept == 0   ? QString("nothing was printed")
                         : kept == 1 ? QString("sheet 1 was printed")
                                     : QString("sheets 1 to %1 were printed").arg(kept);
    QCOMPARE(status, "  f.txt  Printing cancelled; " + said);
    // The numbers in the file names run from 1 without gaps, in the order of the sheets. A file
    // cut short would make pdftotext fail or lack its footer.
    for (int k = 1; k <= kept; ++k) {
        const QString file = out + QString("/report-%1.pdf").arg(k);
        QVERIFY2(left.contains(QFileInfo(file).fileName()), qPrintable(left.join(' ')));
        QProcess text;
        text.start("pdftotext", {file, "-"});
        QVERIFY(text.waitForFinished(30000));
        QCOMPARE(text.exitCode(), 0);
        // The blank after the number keeps "Page 1 " from matching "Page 10 ".
        QVERIFY(QString::fromUtf8(text.readAll()).contains(QString("Page %1 ").arg(k)));
    }
}

// A queue that is full when the job comes (tests/cups/test_options_full_queue.sh fills it):
// the status line says so while the job waits, and at the end where the job went.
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
    // The handler is called many times while the job waits, so a text is noted only when it
    // differs from the last one.
    printer.SetIdleHandler([&] {
        const QString text = FoPagepair->StatusBar1->SimpleText();
        if (seen.isEmpty() || seen.last() != text) seen << text;
    });
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    // A full queue is waited for and not reported as an error: no message box appears, and the job
    // is sent in the end.
    QCOMPARE(program.host->messages, QStringList());
    const QString waiting = "  f.txt  Waiting for the printer \"" + queue + "\": its queue is full";
    QVERIFY2(seen.contains(waiting), qPrintable(seen.join('\n')));
    const QString end = FoPagepair->StatusBar1->SimpleText();
    // The job number comes from the server and is not known beforehand, so only its form is
    // checked. The queue name is escaped because it may hold characters with a meaning in a
    // pattern.
    QVERIFY2(QRegularExpression("^  f\\.txt  Sent to " + QRegularExpression::escape(queue) +
                                " \\(job [0-9]+\\)$")
                 .match(end)
                 .hasMatch(),
             qPrintable(end));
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
    // The output name stays the same for all three commands. The empty file writes nothing, so its
    // status is only its name, and it uses up no number: the third command finds out.pdf taken and
    // writes out-2.pdf.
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

// The status line shows the share of the file read as the sheets go out.
void TestPrintUi::progressShowsTheShare() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", numberedLines(20)); // 22 bytes a line, 440 in all
    RecordingPrinter& printer = *program.printer;
    printer.pageHeight = 4 * printer.textHeight; // four lines a sheet
    program.start();
    QStringList seen;
    // At BeginDoc the lines of the sheet have been read but not yet drawn, so the status already
    // counts them. Sheet 1 stands for 4 * 22 = 88 of 440 bytes, which is 20 percent.
    printer.beforeCall = [&](const std::string& op) {
        if (op == "BeginDoc") seen << FoPagepair->StatusBar1->SimpleText();
    };
    CurrentFile = program.path("f.txt");
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(seen, QStringList(
                       {"  f.txt  Printing... sheet 1 (20%)", "  f.txt  Printing... sheet 2 (40%)",
                        "  f.txt  Printing... sheet 3 (60%)", "  f.txt  Printing... sheet 4 (80%)",
                        "  f.txt  Printing... sheet 5 (100%)"}));
}

// A long job redraws the status line at most ten times a second, however many sheets.
void TestPrintUi::progressRedrawsAreBounded() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", numberedLines(40000));
    RecordingPrinter& printer = *program.printer;
    printer.pageHeight = 4 * printer.textHeight;
    program.start();
    CurrentFile = program.path("f.txt");
    // Texts shown during the start are counted too, so only the difference over the command is
    // used.
    const int before = FoPagepair->StatusBar1->TextsShown();
    QElapsedTimer clock;
    clock.start();
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    const qint64 ms = clock.elapsed();
    const int shown = FoPagepair->StatusBar1->TextsShown() - before;
    qInfo("%d sheets in %lld ms, the status line redrawn %d times", printer.count("EndDoc"), ms,
          shown);
    // 40000 lines at four a sheet. The exact count shows that holding back the status line did not
    // cost any sheets.
    QCOMPARE(printer.count("EndDoc"), 10000);
    // Each tenth of a second at most once, plus the first progress and the end.
    QVERIFY(shown <= ms / 100 + 3);
}

// The last progress set reaches the screen, though it came within the tenth of a second.
void TestPrintUi::lastProgressIsShown() {
    TStatusBar bar;
    bar.resize(400, 20);
    auto* label = bar.findChild<QLabel*>();
    // The first progress text is shown at once. The second comes too soon and is held back, so for
    // a while the label shows the old text while SimpleText() already gives the new one.
    bar.SetProgressText("sheet 1");
    bar.SetProgressText("sheet 2");
    QCOMPARE(label->text(), QString("sheet 1"));
    QCOMPARE(bar.SimpleText(), QString("sheet 2"));
    // The held text is shown by the event loop, which runs while this macro waits.
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QString("sheet 2"), 2000);
    // A text set at once replaces a progress still waiting.
    bar.SetProgressText("sheet 3");
    bar.SetSimpleText("done");
    // More than twice the tenth of a second, so a "sheet 3" still waiting would have had time to
    // overwrite "done".
    QTest::qWait(250);
    QCOMPARE(label->text(), QString("done"));
}

void TestPrintUi::longStatusIsElided_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("elided");
    QTest::newRow("short") << "  f.txt  Printed to ~/f.pdf" << false;
    QTest::newRow("long file name")
        << "  the quarterly report of the northern region, final version.txt  Printed to "
           "/srv/archive/reports/2026/the quarterly report of the northern region, final "
           "version.pdf"
        << true;
}

// In the main window a text too long for the line is elided in the middle, both of its ends
// kept, and the whole text is the tooltip.
void TestPrintUi::longStatusIsElided() {
    QFETCH(QString, text);
    QFETCH(bool, elided);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    FoPagepair->show();
    // The width that the text is fitted to is settled only when the window has been laid out on
    // the screen.
    QVERIFY(QTest::qWaitForWindowExposed(FoPagepair));
    FoPagepair->StatusBar1->SetSimpleText(text);
    auto* label = FoPagepair->StatusBar1->findChild<QLabel*>();
    // SimpleText() gives the text as it was set, also when the label shows a shortened one.
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), text);
    QVERIFY(label->width() <= FoPagepair->width());
    if (!elided) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->toolTip(), QString());
        return;
    }
    // 0x2026 is the ellipsis character. What stands before it must be the beginning of the full
    // text and what stands after it the end.
    const QString shown = label->text();
    QVERIFY2(shown.size() < text.size() && shown.contains(QChar(0x2026)), qPrintable(shown));
    QVERIFY(shown.startsWith(shown.section(QChar(0x2026), 0, 0)));
    QVERIFY(text.startsWith(shown.section(QChar(0x2026), 0, 0)));
    QVERIFY(text.endsWith(shown.section(QChar(0x2026), 1)));
    // Measured in the label's own font, since the number of characters says little about the
    // width.
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    QCOMPARE(label->toolTip(), text);
}

void TestPrintUi::sentToTheQueue_data() {
    QTest::addColumn<bool>("perSheet");
    QTest::addColumn<int>("only"); // a range of this one sheet; 0: all
    QTest::newRow("bound") << false << 0;
    QTest::newRow("job for each sheet") << true << 0;
    QTest::newRow("sheet 2 alone") << false << 2;
}

// After a job to a queue the status line names the queue and the job ids the server gave,
// and every job reaches the backend named after the printed file.
void TestPrintUi::sentToTheQueue() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(bool, perSheet);
    QFETCH(int, only);
    const QString jobs = qEnvironmentVariable("PAGEPAIR_CUPS_JOBS") + "/pp-office";
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetPrinterName("pp-office");
    printer.SetJobPerSheet(perSheet);
    program.start();
    program.writeFile("report.txt", numberedLines(150)); // two sheets
    CurrentFile = program.path("report.txt");
    // The folder already holds the files of earlier rows and tests, so they are noted and each new
    // job must have a file that is not among them.
    const QStringList before = QDir(jobs).entryList({"job-*.args"}, QDir::Files);
    // The function given here changes the printer's settings as a user would in the print dialog,
    // after the command has opened it and before anything is printed.
    program.host->expectPrint(true, [&](TPrinter& p) {
        if (only) p.PrintRange = TPageRange{only, only};
    });
    FoPagepair->BBPrint->Click();
    // Without its first letter the word matches both "Error" and "error".
    QCOMPARE(program.host->messages.filter("rror"), QStringList());
    const std::vector<int> sent = printer.SentJobs();
    // A job for each sheet gives two ids for the two sheets. A bound job gives one, and so does
    // the range of a single sheet.
    QCOMPARE(int(sent.size()), perSheet ? 2 : 1);
    const QString ids = perSheet ? QString("jobs %1 to %2").arg(sent.front()).arg(sent.back())
                                 : QString("job %1").arg(sent.front());
    QCOMPARE(FoPagepair->StatusBar1->SimpleText(), "  report.txt  Sent to pp-office (" + ids + ")");
    for (const int id : sent) {
        const QString args = jobs + QString("/job-%1.args").arg(id);
        // The status names a job as soon as the server has taken it; the backend writes its file
        // later, so the test waits up to 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(args), 30000);
        QVERIFY(!before.contains(QFileInfo(args).fileName()));
        QFile file(args);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file is split into lines so that the title has to match as a whole: report.txt
        // without its folder.
        QVERIFY(QString::fromUtf8(file.readAll()).split('\n').contains("title=report.txt"));
    }
    if (!only) return;
    const QString pdf = jobs + QString("/job-%1.pdf").arg(sent.front());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pdf), 30000);
    QProcess text;
    text.start("pdftotext", {pdf, "-"});
    QVERIFY(text.waitForFinished(30000));
    const QString page = QString::fromUtf8(text.readAll());
    // Sheet 2 printed alone keeps its number: the footer says "Page 2 " and no "Page 1 " occurs.
    // pdftotext ends each page with a form feed, so one followed by "Page" would point to a
    // further page in the job.
    QVERIFY2(page.contains(QString("Page %1 ").arg(only)) && !page.contains("Page 1 ") &&
                 !page.contains('\f' + QString("Page")),
             qPrintable(page));
}

QTEST_MAIN(TestPrintUi)
#include "test_printui.moc"
