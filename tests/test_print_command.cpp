// The Print command and the two-up job, on the recording printer.
#include <QRegularExpression>
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "Pagepairu.h"
#include "TestProgram.h"

namespace {
// Tests count this message to learn how often the settings were saved, once blockSettings has made
// the save fail.
const QString SaveFailed = "ShowMessage|pagepair|You must enter a Filename to Save!";
// The bare title line; fileError appends the detail after a bar, the way the scripted host joins
// the parts of a message.
const QString FileError = "ShowMessage|pagepair|File Error";
// "File Error" with the file's name and the reason beneath it.
QString fileError(const QString& detail) {
    return FileError + "|" + detail;
}
// The system's own text for err is looked up at run time, so the expected string follows the
// platform's wording and is not spelled out here.
QString reason(const QString& name, int err) {
    return name + ": " + std::strerror(err);
}
// The file name is fixed, so this serves only tests that print f.txt. The argument is the full
// sentence on what had been printed by then, with its full stop.
QString changedWhilePrinted(const QString& printed) {
    return "MessageDlg|Warning|f.txt changed while it was printed. " + printed + "|mtWarning|mbOK";
}
const QString TooSmall = "MessageDlg|Warning|Font size too small - set bigger font|mtWarning|mbOK";
const QString TooBig = "MessageDlg|Warning|Font size too big - set smaller font|mtWarning|mbOK";
// Set after Open, so a command that stops early can be seen to leave the status alone.
const QString Untouched = "  untouched";

// Each sheet of the log as "L1=a|R1=c|L2=b|F=Page 1": column and row of every line drawn,
// then the footer's sheet number; a footer off its row or naming another file, and a line
// not cut where its column ends (a space before the right column; the right one runs on),
// show raw.
QStringList sheets(const RecordingPrinter& printer, int rows) {
    // Groups: 1 is x, 2 is y, 3 the italic mark, 5 the cut position, 6 the text. The dot must
    // match line breaks too: an entry whose text held one would otherwise fail to match, and
    // entries that match nothing are skipped in silence below.
    static const QRegularExpression textOut(
        "^TextOut (\\d+) (\\d+) (\\[italic\\] )?(\\[to (\\d+)\\] )?(.*)$",
        QRegularExpression::DotMatchesEverythingOption);
    // Where a left line has to be cut: half the page less one character. It is kept as text
    // because it is compared with group 5 as captured. With the recorder's usual widths it is the
    // 490 seen in secondPrintWhileRunningRefused.
    const QString gutter = QString::number(printer.pageWidth / 2 - printer.charWidth);
    // The three blanks after the number and the name at the end are part of the check, so sheets()
    // reads footers only for jobs printing f.txt; another name comes out as "F?=".
    static const QRegularExpression footer("^(Page \\d+)   \\S.*  \\S.* f\\.txt$");
    // May be 0 in the row for text height 0. That is harmless only because nothing is drawn there,
    // so the division below is never reached.
    const int h = printer.textHeight;
    QStringList out;
    QStringList sheet;
    // The two-up job makes every sheet a document of its own, so BeginDoc starts a sheet and
    // EndDoc or Abort hands it to the result. Lines of a document that was neither ended nor
    // aborted do not appear at all.
    for (const QString& entry : printer.log) {
        if (entry == "BeginDoc") {
            sheet.clear();
        } else if (entry == "EndDoc") {
            out << sheet.join('|');
        } else if (entry == "Abort") {
            // The lines drawn before the break are kept, so a test can see how far the sheet got.
            out << sheet.join('|') + "|ABORTED";
        } else if (auto m = textOut.match(entry); m.hasMatch()) {
            const int x = m.captured(1).toInt();
            // Rows count from 1: at text height 20, y = 0 is row 1 and y = 60 is row 4. With two
            // rows a column, row 4 is where the footer must be, which is the rows + 2 tested
            // below.
            const int row = m.captured(2).toInt() / h + 1;
            const QString text = m.captured(6);
            if (!m.captured(3).isEmpty()) {
                auto f = footer.match(text);
                // Italic marks the footer. All four conditions must hold: the pattern, the left
                // edge, the last row, and no cut position.
                sheet << (f.hasMatch() && x == 0 && row == rows + 2 && !m.hasCaptured(5)
                              ? "F=" + f.captured(1)
                              : "F?=" + entry);
            } else if (m.captured(5) != (x == 0 ? gutter : QString())) {
                sheet << "?=" + entry;
            } else {
                // The text goes in last, so a percent sign and digit inside a printed line cannot
                // be taken for a place to fill.
                sheet << QString("%1%2=%3").arg(x == 0 ? "L" : "R").arg(row).arg(text);
            }
        }
    }
    return out;
}

// Numbered lines from..to, each ended by CR LF.
std::string numbered(int from, int to) {
    // numbered(1, 3) gives "1\r\n2\r\n3\r\n"; when from is greater than to the string is empty.
    // Each number is its line's position in the file, so a misplaced line shows at once.
    std::string s;
    for (int i = from; i <= to; ++i)
        s += std::to_string(i) + "\r\n";
    return s;
}

// The sheet a full pass of 2n numbered lines starting at first gives.
QString fullSheet(int first, int n, int page) {
    // Cells follow the drawing order, row by row and left before right, while the numbers run down
    // the left column first. fullSheet(5, 2, 2) gives "L1=5|R1=7|L2=6|R2=8|F=Page 2". Sheet p of a
    // job numbered from 1 starts at (p - 1) * 2n + 1.
    QStringList cells;
    for (int row = 1; row <= n; ++row)
        cells << QString("L%1=%2").arg(row).arg(first + row - 1)
              << QString("R%1=%2").arg(row).arg(first + n + row - 1);
    return cells.join('|') + QString("|F=Page %1").arg(page);
}

// One program with its recording printer and scripted host for a single test. Dialog answers are
// queued on the host before the click that asks for them, and the outcome is then read from the
// printer's log, the host's messages and the form.
struct Fixture {
    // Must stay the first member: the two references below are bound to objects it holds, and
    // members are initialised in the order they are declared.
    TestProgram program;
    RecordingPrinter& printer = *program.printer;
    ScriptedHost& host = *program.host;

    // A non-empty list stands for a start with a file name, as the unattended tests need; the
    // default is an ordinary start.
    explicit Fixture(std::vector<std::string> args = {}) : program(std::move(args)) {
        program.writeFile("Pagepair.txt", "help");
    }
    // Messages from starting up are dropped, so tests compare only what their own commands said. A
    // test that needs the messages of the start itself calls program.start() directly.
    void start() {
        program.start();
        host.messages.clear();
    }
    // Two line heights are added to the n text rows, the footer standing on the second of them.
    // The sum uses the text height of the moment, so a test that changes the height must do so
    // first. rows(0) leaves room for no text.
    void rows(int n) { printer.pageHeight = (n + 2) * printer.textHeight; }
    // The user opens f.txt, as the Open command leaves things.
    void open(const std::string& bytes) {
        program.writeFile("f.txt", bytes);
        host.expectOpen(true, program.path("f.txt"));
        FoPagepair->BitBtnOpen->Click();
        FoPagepair->StatusBar1->SetSimpleText(Untouched);
    }
    // Queues exactly one answer to the print dialog. A test that also wants to set a range or
    // copies in the dialog queues its own answer and clicks the button itself.
    void print(bool dialogOk = true) {
        host.expectPrint(dialogOk);
        FoPagepair->BBPrint->Click();
    }
    // The settings file as a folder: every SaveSettings shows its message, so they count.
    void blockSettings() { QVERIFY(::mkdir(program.path("Pagepair.cfg").c_str(), 0755) == 0); }
    // Keeps the order of the remaining messages, so they can still be compared as a list while the
    // save messages are counted apart.
    QStringList messagesBut(const QString& ignored) const {
        QStringList out;
        for (const QString& m : host.messages)
            if (m != ignored) out << m;
        return out;
    }
};
} // namespace

// Qt Test runs each slot once per row of the slot with the same name and "_data", and fetches the
// columns by name. A column renamed in one place must be renamed in the other.
class TestPrintCommand : public QObject {
    Q_OBJECT
private slots:
    void twoUpSheets_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("pageHeight");
        QTest::addColumn<int>("textHeight");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        // The page height for a number of rows at text height 20, the same sum as Fixture::rows:
        // n(2) is 80.
        auto n = [](int rows) { return (rows + 2) * 20; };

        // Nothing is printed, yet the command counts as run: with no message expected, the test
        // asks for a disabled button and the file's name in the status line.
        QTest::newRow("empty file") << QByteArray() << n(2) << 20 << true << none << none;
        // Eight lines at four a sheet use up the text exactly, so the job must notice the end
        // before it begins a third sheet.
        QTest::newRow("exactly two full sheets, no empty third")
            << QByteArray::fromStdString(numbered(1, 8)) << n(2) << 20 << false
            << QStringList{fullSheet(1, 2, 1), fullSheet(5, 2, 2)} << none;
        // A lone CR ends a line, and the last line counts although nothing ends it.
        QTest::newRow("full sheet without a last line end")
            << QByteArray("1\r2\r3\r4") << n(2) << 20 << false << QStringList{fullSheet(1, 2, 1)}
            << none;
        QTest::newRow("2n + 1 lines: one line on the second sheet")
            << QByteArray::fromStdString(numbered(1, 5)) << n(2) << 20 << false
            << QStringList{fullSheet(1, 2, 1), "L1=5|F=Page 2"} << none;
        QTest::newRow("last pass of n lines leaves the right column empty")
            << QByteArray::fromStdString(numbered(1, 9)) << n(3) << 20 << true
            << QStringList{fullSheet(1, 3, 1), "L1=7|L2=8|L3=9|F=Page 2"} << none;
        // After "d" there is still text, so a second pass starts; stripping then removes all it
        // finds, and only the footer is left to draw. Compare the row of exactly two full sheets,
        // where no text remains and no sheet follows.
        QTest::newRow("blank lines after a full sheet give a footer-only sheet")
            << QByteArray("a\rb\rc\rd\r \r\t\r\r") << n(2) << 20 << true
            << QStringList{"L1=a|R1=c|L2=b|R2=d|F=Page 1", "F=Page 2"} << none;
        QTest::newRow("only blank lines: one footer-only sheet")
            << QByteArray(" \r\n\t\r\n\r\n  \t ") << n(2) << 20 << true << QStringList{"F=Page 1"}
            << none;
        QTest::newRow("stripping drops blanks and keeps the tabs of the lines it keeps")
            << QByteArray("\r\n\t\tx\ty\r\n \r\nz\r\n") << n(2) << 20 << true
            << QStringList{"L1=\t\tx\ty|L2=z|F=Page 1"} << none;
        // An empty line takes its slot but draws nothing, so L2 is missing from the sheet while
        // the tabbed line still lands in R1. The line of two blanks is drawn, as R2.
        QTest::newRow("stripping off keeps blanks and tabs in their rows")
            << QByteArray("a\r\n\r\n\tb c\r\n  \r\n") << n(2) << 20 << false
            << QStringList{"L1=a|R1=\tb c|R2=  |F=Page 1"} << none;
        QTest::newRow("LF-only file: a line each")
            << QByteArray("a\nb\nc\n") << n(2) << 20 << true
            << QStringList{"L1=a|R1=c|L2=b|F=Page 1"} << none;
        QTest::newRow("LF-only file over two sheets")
            << QByteArray("1\n2\n3\n4\n5\n") << n(2) << 20 << false
            << QStringList{fullSheet(1, 2, 1), "L1=5|F=Page 2"} << none;
        // The literal is split after \x1a because the c that follows is a hex digit and would be
        // read as part of the escape. The unfinished line before the mark is still printed; what
        // stands behind it is not.
        QTest::newRow("Ctrl-Z ends the text")
            << QByteArray("a\r\nb\x1a"
                          "c\r\nd\r\n")
            << n(2) << 20 << true << QStringList{"L1=a|L2=b|F=Page 1"} << none;
        // The text behind the mark must not count as more to print: the sheet is full at "b", and
        // a second one would hold only a footer.
        QTest::newRow("Ctrl-Z right after a full sheet: no empty sheet")
            << QByteArray("a\r\nb\r\n\x1a"
                          "c\r\n")
            << n(1) << 20 << false << QStringList{"L1=a|R1=b|F=Page 1"} << none;
        QTest::newRow("one row per column")
            << QByteArray("a\rb\rc") << n(1) << 20 << true
            << QStringList{"L1=a|R1=b|F=Page 1", "L1=c|F=Page 2"} << none;

        QStringList at150{fullSheet(1, 150, 1), "L1=301|F=Page 2"};
        QTest::newRow("150 rows accepted, 300 slots filled")
            << QByteArray::fromStdString(numbered(1, 301)) << n(150) << 20 << true << at150 << none;
        QTest::newRow("151 rows warned")
            << QByteArray("a\r") << n(151) << 20 << true << none << QStringList{TooSmall};
        // The page is 40 high at text height 20, room for the two extra rows and no text.
        QTest::newRow("no row fits")
            << QByteArray("a\r") << n(0) << 20 << true << none << QStringList{TooBig};
        // Not even one line height fits into 15, so the count of rows would fall below zero once
        // the two extra ones are taken off.
        QTest::newRow("text taller than the page")
            << QByteArray("a\r") << 15 << 20 << true << none << QStringList{TooBig};
        QTest::newRow("text height 0")
            << QByteArray("a\r") << 700 << 0 << true << none << QStringList{TooBig};
    }
    void twoUpSheets() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, pageHeight);
        QFETCH(int, textHeight);
        QFETCH(bool, strip);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, messages);
        Fixture f;
        f.start();
        f.open(bytes.toStdString());
        // The sizes are set directly rather than through rows(), since some cases need a page that
        // is no whole number of lines or a text height of 0.
        f.printer.pageHeight = pageHeight;
        f.printer.textHeight = textHeight;
        FoPagepair->CBStrip->setChecked(strip);
        f.print();

        QCOMPARE(f.host.messages, messages);
        QCOMPARE(f.host.unexpected, QStringList());
        // LinesPerPage is the program's own count, so the footer check also proves that it agrees
        // with the row the footer was drawn on.
        QCOMPARE(sheets(f.printer, LinesPerPage), expected);
        QCOMPARE(f.printer.Printing(), false);
        // A job that ran to its end puts the sheet count back to 1; a command that only warned
        // never moved it.
        QCOMPARE(PageCounter, 1);
        // A warning ends the command before anything else changed.
        const bool ran = messages.isEmpty();
        // A finished job leaves Print disabled until a file is opened again, while a warning
        // leaves it as Open had set it.
        QCOMPARE(FoPagepair->BBPrint->isEnabled(), !ran);
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), ran ? QString("  f.txt") : Untouched);
    }

    // Sheets outside the range chosen are read and counted, not drawn: the footers keep
    // their numbers. The listing takes the range as its pages. A range past the end prints
    // nothing and says so.
    void sheetRange_data() {
        QTest::addColumn<bool>("twoUp");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QStringList>("expected"); // two-up: sheets; listing: the log
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        // 40 lines, two rows a column: ten sheets of four lines.
        QTest::newRow("all") << true << 0 << 0
                             << QStringList{fullSheet(1, 2, 1),  fullSheet(5, 2, 2),
                                            fullSheet(9, 2, 3),  fullSheet(13, 2, 4),
                                            fullSheet(17, 2, 5), fullSheet(21, 2, 6),
                                            fullSheet(25, 2, 7), fullSheet(29, 2, 8),
                                            fullSheet(33, 2, 9), fullSheet(37, 2, 10)}
                             << none;
        QTest::newRow("sheet 7 alone")
            << true << 7 << 7 << QStringList{fullSheet(25, 2, 7)} << none;
        // An upper bound beyond the last sheet is no error; the job stops at sheet 10.
        QTest::newRow("sheets 9 to the end")
            << true << 9 << 99 << QStringList{fullSheet(33, 2, 9), fullSheet(37, 2, 10)} << none;
        QTest::newRow("first sheets")
            << true << 1 << 2 << QStringList{fullSheet(1, 2, 1), fullSheet(5, 2, 2)} << none;
        // No sheet is expected, not even an aborted one, which sheets() would show as "ABORTED".
        // The message gives the true total, so the whole file has to be read although nothing is
        // drawn.
        QTest::newRow("past the end")
            << true << 11 << 12 << none
            << QStringList{
                   "MessageDlg|Warning|Nothing to print: the file has 10 sheets|mtWarning|mbOK"};
        // The listing at 10 lines a page: a header, a blank line, then the file's lines.
        QTest::newRow("listing, page 2 alone")
            << false << 2 << 2 << QStringList{"BeginDoc", "Page 2", "EndDoc"} << none;
        QTest::newRow("listing, pages 2 to 3")
            << false << 2 << 3 << QStringList{"BeginDoc", "Page 2", "NewPage", "Page 3", "EndDoc"}
            << none;
        // Unlike the two-up job, the listing has begun its document by the time it finds no page
        // to draw, so the document is aborted rather than ended.
        QTest::newRow("listing, past the end")
            << false << 30 << 30 << QStringList{"BeginDoc", "Abort"}
            << QStringList{
                   "MessageDlg|Warning|Nothing to print: the file has 14 pages|mtWarning|mbOK"};
    }
    void sheetRange() {
        QFETCH(bool, twoUp);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, messages);
        Fixture f;
        f.start();
        f.open(numbered(1, 40));
        FoPagepair->CBtwo->setChecked(twoUp);
        if (twoUp)
            f.rows(2);
        else
            f.printer.pageHeight = 10 * f.printer.textHeight; // four lines a page
        // The second argument plays the user choosing pages in the dialog. The button is clicked
        // directly because print() would queue another dialog answer, one without the range.
        f.host.expectPrint(true, [&](TPrinter& p) { p.PrintRange = TPageRange{from, to}; });
        FoPagepair->BBPrint->Click();
        QCOMPARE(f.host.messages, messages);
        QCOMPARE(f.host.unexpected, QStringList());
        QVERIFY(!f.printer.Printing());
        if (twoUp) {
            QCOMPARE(sheets(f.printer, LinesPerPage), expected);
            return;
        }
        // The listing: its documents, pages and headers' page numbers.
        QStringList log;
        // Boils the log down to document and page steps plus the page number of each header. Other
        // text and the orientation entries are dropped, so the expected lists need not repeat the
        // file's lines.
        for (const QString& entry : f.printer.log) {
            static const QRegularExpression header("^TextOut \\d+ \\d+ (Page \\d+) ");
            if (auto m = header.match(entry); m.hasMatch())
                log << m.captured(1);
            else if (!entry.startsWith("TextOut") && !entry.startsWith("Orientation"))
                log << entry;
        }
        QCOMPARE(log, expected);
        // The pages drawn hold their own lines only.
        if (from == 2) QVERIFY(f.printer.texts().filter(QRegularExpression(" 5$")).size() == 1);
    }

    // Every way the command ends: settings written, sheets, the button, the status line,
    // the sheet count, and no file or job left open.
    void outcomes_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("failAtBeginDoc"); // 0: never
        QTest::addColumn<bool>("dialogOk");
        QTest::addColumn<int>("rows");
        // Counted through the message that a blocked save shows: one save for the command itself
        // and one for every sheet of a complete job.
        QTest::addColumn<int>("saves");
        QTest::addColumn<int>("sheetsPrinted");
        QTest::addColumn<bool>("printEnabled");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("pageCounter");
        QTest::addColumn<QStringList>("messages");
        const QStringList none;
        // Ten lines at four a sheet make three sheets, so 1 + 3 = 4 saves.
        QTest::newRow("three sheets")
            << "f.txt" << 0 << true << 2 << 4 << 3 << false << "  f.txt" << 1 << none;
        QTest::newRow("empty file")
            << "empty.txt" << 0 << true << 2 << 1 << 0 << false << "  empty.txt" << 1 << none;
        // Cancelling comes after the command's own save, so one is still counted; the button, the
        // status and the sheet count stay as they were.
        QTest::newRow("print dialog cancelled")
            << "f.txt" << 0 << false << 2 << 1 << 0 << true << Untouched << 1 << none;
        QTest::newRow("missing file")
            << "missing.txt" << 0 << true << 2 << 1 << 0 << true << Untouched << 1
            << QStringList{fileError(reason("missing.txt", ENOENT))};
        QTest::newRow("font too small") << "f.txt" << 0 << true << 151 << 1 << 0 << true
                                        << Untouched << 1 << QStringList{TooSmall};
        QTest::newRow("font too big")
            << "f.txt" << 0 << true << 0 << 1 << 0 << true << Untouched << 1 << QStringList{TooBig};
        QTest::newRow("printer fails on sheet 2")
            << "f.txt" << 2 << true << 2 << 3 << 1 << false << "  f.txt  Printing... sheet 2 (77%)"
            << 2 << QStringList{"Error|pagepair|Printer jammed."};
    }
    void outcomes() {
        QFETCH(QString, file);
        QFETCH(int, failAtBeginDoc);
        QFETCH(bool, dialogOk);
        QFETCH(int, rows);
        QFETCH(int, saves);
        QFETCH(int, sheetsPrinted);
        QFETCH(bool, printEnabled);
        QFETCH(QString, status);
        QFETCH(int, pageCounter);
        QFETCH(QStringList, messages);
        Fixture f;
        f.start();
        f.blockSettings();
        f.program.writeFile("empty.txt", "");
        f.open(numbered(1, 10));
        // Set behind the Open command's back, so that Print itself meets the missing or empty
        // file. The button and the status line still stand as opening f.txt left them.
        CurrentFile = f.program.path(file.toStdString());
        f.rows(rows);
        int begun = 0;
        f.printer.beforeCall = [&](const std::string& op) {
            // The count goes up before the comparison and so is at least 1 there, which is why 0
            // in the table means that no call fails.
            if (op == "BeginDoc" && ++begun == failAtBeginDoc) throw EPrinter("Printer jammed");
        };
        // Taken after the file was opened and just before the command, so a difference afterwards
        // can only come from an input left open by the job.
        const int descriptors = OpenDescriptors();
        f.print(dialogOk);

        QCOMPARE(f.host.messages.count(SaveFailed), saves);
        QCOMPARE(f.messagesBut(SaveFailed), messages);
        QCOMPARE(f.printer.count("EndDoc"), sheetsPrinted);
        QCOMPARE(f.printer.Printing(), false);
        QCOMPARE(FoPagepair->BBPrint->isEnabled(), printEnabled);
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), status);
        QCOMPARE(PageCounter, pageCounter);
        QCOMPARE(OpenDescriptors(), descriptors);
        // The dialog is asked for once in every row, so the checks of file and font come after it.
        // The filter matches part of a name and would catch a printer set-up dialog too.
        QCOMPARE(f.host.dialogs.filter("Print"), QStringList{"Print"});
        QCOMPARE(f.host.unexpected, QStringList());
    }

    // A pipe or a device is refused before anything is read: it could block or never end.
    void specialFileRefused_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("twoUp");
        QTest::newRow("/dev/zero, two-up") << "/dev/zero" << true;
        QTest::newRow("/dev/zero, listing") << "/dev/zero" << false;
        QTest::newRow("fifo without writer, two-up") << "fifo" << true;
        QTest::newRow("fifo without writer, listing") << "fifo" << false;
    }
    void specialFileRefused() {
        QFETCH(QString, file);
        QFETCH(bool, twoUp);
        Fixture f;
        f.start();
        f.open("x\r\n");
        const std::string fifo = f.program.path("fifo");
        // The test then opens the pipe itself for reading and writing, which returns at once
        // although nobody else has it open; opening it only for writing would fail without a
        // reader.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        // A writer that never writes: a read would wait for it for ever.
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        CurrentFile = file == "fifo" ? fifo : file.toStdString();
        FoPagepair->CBtwo->setChecked(twoUp);
        f.print();
        ::close(writer);
        // The message names the file without its folder, hence "zero" for /dev/zero.
        const QString name = file == "fifo" ? "fifo" : "zero";
        QCOMPARE(f.host.messages, QStringList{fileError(name + " is not a regular file")});
        QCOMPARE(f.printer.count("BeginDoc"), 0);
        QCOMPARE(FoPagepair->BBPrint->isEnabled(), true);
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), Untouched);
    }

    // A file that cannot be printed is named beneath the message, with the system's reason;
    // the listing's error box says it the same way.
    void fileErrorSaysWhy_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("twoUp");
        QTest::addColumn<QString>("message");
        const QString denied = reason("report.txt", EACCES);
        const QString gone = reason("report.txt", ENOENT);
        QTest::newRow("may not be read, two-up") << "denied" << true << fileError(denied);
        // The listing reports a failed open in its own error box, with the reason on a second
        // line, while the two-up job uses "File Error". A pipe gets the same message in both
        // modes.
        QTest::newRow("may not be read, listing")
            << "denied" << false << "Error|pagepair|File access denied.|" + denied;
        QTest::newRow("a pipe, two-up")
            << "pipe" << true << fileError("pipe.txt is not a regular file");
        QTest::newRow("a pipe, listing")
            << "pipe" << false << fileError("pipe.txt is not a regular file");
        QTest::newRow("a folder, two-up") << "folder" << true << fileError("notes: is a folder");
        QTest::newRow("a folder, listing")
            << "folder" << false << "Error|pagepair|File access denied.|notes: is a folder";
        QTest::newRow("deleted after Open, two-up") << "deleted" << true << fileError(gone);
        QTest::newRow("deleted after Open, listing")
            << "deleted" << false << "Error|pagepair|File not found.|" + gone;
    }
    void fileErrorSaysWhy() {
        QFETCH(QString, kind);
        QFETCH(bool, twoUp);
        QFETCH(QString, message);
        Fixture f;
        f.start();
        const std::string name = kind == "pipe"     ? "pipe.txt"
                                 : kind == "folder" ? "notes"
                                                    : "report.txt";
        const std::string path = f.program.path(name);
        // The file has to be an ordinary readable one while Open runs; it is spoiled only
        // afterwards, so the error belongs to Print alone.
        f.program.writeFile(path, "a\r\n");
        f.host.expectOpen(true, path);
        FoPagepair->BitBtnOpen->Click();
        if (kind == "denied") QCOMPARE(::chmod(path.c_str(), 0), 0);
        // Every kind but "denied" removes the file first, because mkfifo and mkdir fail where the
        // name is taken. "deleted" then leaves the name empty.
        if (kind != "denied") QCOMPARE(::unlink(path.c_str()), 0);
        if (kind == "pipe") QCOMPARE(::mkfifo(path.c_str(), 0600), 0);
        if (kind == "folder") QCOMPARE(::mkdir(path.c_str(), 0755), 0);
        FoPagepair->CBtwo->setChecked(twoUp);
        {
            // Permission bits do not hold back a process running as root, so this must live for as
            // long as the print runs. The braces end it before the checks below.
            FilePermissionsApply asAUser;
            f.print();
        }
        QCOMPARE(f.host.messages, QStringList{message});
        QCOMPARE(f.printer.count("BeginDoc"), 0);
        QCOMPARE(f.host.unexpected, QStringList());
    }

    // A sheet broken while it is drawn is dropped, the input is released, and the next job
    // starts (no "Printing in progress") and numbers on from the count kept.
    void errorInMidSheetLeavesNoJobOpen() {
        Fixture f;
        f.start();
        f.open(numbered(1, 8));
        f.rows(2);
        int drawn = 0;
        f.printer.beforeCall = [&](const std::string& op) {
            // Sheet 1 takes five calls, four lines and a footer. The sixth draws "5", and the
            // seventh throws before it is logged, so the broken sheet shows only L1.
            if (op == "TextOut" && ++drawn == 7) throw EPrinter("Out of paper");
        };
        const int descriptors = OpenDescriptors();
        f.print();
        QCOMPARE(f.host.messages, QStringList{"Error|pagepair|Out of paper."});
        QCOMPARE(f.printer.Printing(), false);
        QCOMPARE(OpenDescriptors(), descriptors);
        QCOMPARE(sheets(f.printer, 2), (QStringList{fullSheet(1, 2, 1), "L1=5|ABORTED"}));
        // The count stays at the sheet that broke; the finished job further down carries on from 2
        // and then puts it back to 1.
        QCOMPARE(PageCounter, 2);

        // The hook would not throw again, as its counter is past 7, but it goes so that the second
        // job runs on a plain printer; log and messages are emptied to hold that job alone.
        f.printer.beforeCall = {};
        f.printer.log.clear();
        f.host.messages.clear();
        f.open("x\r\n");
        f.print();
        QCOMPARE(f.host.messages, QStringList());
        QCOMPARE(sheets(f.printer, 2), QStringList{"L1=x|F=Page 2"});
        QCOMPARE(PageCounter, 1);
    }

    void copiesApplyToEverySheet() {
        Fixture f;
        f.start();
        f.open(numbered(1, 12));
        f.rows(2);
        QList<int> copies;
        f.printer.beforeCall = [&](const std::string& op) {
            if (op == "BeginDoc") copies << f.printer.Copies();
        };
        f.host.expectPrint(true, [](TPrinter& p) { p.SetCopies(3); });
        FoPagepair->BBPrint->Click();
        // Twelve lines make three sheets, hence three entries, and each must show the 3 copies set
        // in the dialog. Since every sheet is a new document, the setting has to last from one to
        // the next.
        QCOMPARE(copies, (QList<int>{3, 3, 3}));
    }

    // CBtwo is read before and after the listing; CBStrip at each pass, CBtwo after each.
    void checkBoxesDuringJob_data() {
        QTest::addColumn<bool>("twoUpAtStart");
        QTest::addColumn<QString>("change"); // made while sheet 1 (or the listing) is handed over
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("printEnabled");
        QTest::addColumn<QString>("status");
        QTest::newRow("listing, nothing after it")
            << false << "" << QStringList{"LISTING"} << true << Untouched;
        QTest::newRow("box set during the listing: two-up follows")
            << false << "set CBtwo"
            << QStringList{"LISTING", "L1=1|R1=3|L2=2|R2=4|F=Page 1", "L1=5|F=Page 2"} << false
            << "  f.txt";
        // The remaining lines are dropped, yet the job counts as finished: the button is disabled
        // and the status shows the file's name.
        QTest::newRow("box cleared after sheet 1: nothing more printed")
            << true << "clear CBtwo" << QStringList{"L1=1|R1=3|L2=2|R2=4|F=Page 1"} << false
            << "  f.txt";
        // The second pass now keeps "" in L1 and "  " in L2, which moves "5" to R1. The empty line
        // draws nothing, and R1 comes before L2 because drawing goes row by row.
        QTest::newRow("stripping cleared after sheet 1: next pass keeps blanks")
            << true << "clear CBStrip"
            << QStringList{"L1=1|R1=3|L2=2|R2=4|F=Page 1", "R1=5|L2=  |F=Page 2"} << false
            << "  f.txt";
    }
    void checkBoxesDuringJob() {
        QFETCH(bool, twoUpAtStart);
        QFETCH(QString, change);
        QFETCH(QStringList, expected);
        QFETCH(bool, printEnabled);
        QFETCH(QString, status);
        Fixture f;
        f.start();
        // Blank lines "" and "  " follow the first sheet's four lines when stripping.
        f.open("1\r\n2\r\n3\r\n4\r\n\r\n  \r\n5\r\n");
        f.rows(2);
        FoPagepair->CBtwo->setChecked(twoUpAtStart);
        bool changed = false;
        // The handler runs again for later sheets, so the flag limits the change to the first
        // hand-over.
        f.printer.SetIdleHandler([&] {
            if (changed) return;
            changed = true;
            if (change == "set CBtwo") FoPagepair->CBtwo->setChecked(true);
            if (change == "clear CBtwo") FoPagepair->CBtwo->setChecked(false);
            if (change == "clear CBStrip") FoPagepair->CBStrip->setChecked(false);
        });
        f.print();

        QStringList got;
        qsizetype from = 0;
        // Only the listing logs this orientation, so it tells whether one was printed. The listing
        // is a single document, and the two-up sheets begin right after its first EndDoc.
        if (f.printer.log.contains("Orientation portrait")) {
            got << "LISTING";
            from = f.printer.log.indexOf("EndDoc") + 1;
        }
        // Only the log is copied; sheets() then reads widths and text height from this new
        // printer. That works because the test changes nothing but the page height, which sheets()
        // does not use.
        RecordingPrinter twoUp;
        twoUp.log = f.printer.log.mid(from);
        got << sheets(twoUp, 2);
        QCOMPARE(got, expected);
        QCOMPARE(f.host.unexpected, QStringList());
        QCOMPARE(FoPagepair->BBPrint->isEnabled(), printEnabled);
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), status);
    }

    // Open while a sheet is handed over leaves Print disabled until the job is over; a second
    // Print (a click from code runs whatever the button's state) must not start, and the
    // running job goes on with its own file and numbering.
    void secondPrintWhileRunningRefused() {
        Fixture f;
        f.start();
        f.blockSettings();
        f.program.writeFile("other.txt", "other\r\n");
        f.open(numbered(1, 12));
        f.rows(2);
        FoPagepair->show();
        int reentries = 0;
        // Installed before the print, it acts only on its first call; otherwise each sheet would
        // open the other file again and need one more dialog answer.
        f.printer.SetIdleHandler([&] {
            if (reentries++ > 0) return;
            f.host.expectOpen(true, f.program.path("other.txt"));
            FoPagepair->BitBtnOpen->Click();
            // A failed check in here leaves only the handler, not the test, though the failure is
            // still recorded.
            QVERIFY(!FoPagepair->BBPrint->isEnabled());
            // Two ways in: the mouse click has to be stopped by the disabled button, while the
            // Click() after it runs the command regardless and has to be refused by the command
            // itself.
            QTest::mouseClick(FoPagepair->BBPrint, Qt::LeftButton);
            FoPagepair->BBPrint->Click();
        });
        f.print();
        // The file opened meanwhile can be printed now.
        QVERIFY(FoPagepair->BBPrint->isEnabled());

        QCOMPARE(f.host.dialogs.filter("Print"), QStringList{"Print"});
        QCOMPARE(f.host.unexpected, QStringList());
        // One save for the command and one per sheet; none from the refused clicks.
        QCOMPARE(f.host.messages.count(SaveFailed), 4);
        QCOMPARE(f.messagesBut(SaveFailed), QStringList());
        const QStringList got = sheets(f.printer, 2);
        QCOMPARE(got.size(), 3);
        // Only the lines are compared, by their start, which leaves the footer out. The numbers
        // going on from 1 to 12 prove that the job kept its own file after other.txt was opened.
        QVERIFY(got.at(0).startsWith("L1=1|R1=3|L2=2|R2=4|"));
        QVERIFY(got.at(1).startsWith("L1=5|R1=7|L2=6|R2=8|"));
        QVERIFY(got.at(2).startsWith("L1=9|R1=11|L2=10|R2=12|"));
        QCOMPARE(f.printer.count("BeginDoc"), 3);
        QCOMPARE(PageCounter, 1);

        // Once the job is over the command runs again.
        f.printer.SetIdleHandler({});
        f.printer.log.clear();
        f.print();
        QCOMPARE(f.printer.count("EndDoc"), 1);
        // The raw entry: the left edge, the top row and the cut before the right column, with the
        // line from the file opened during the first job.
        QCOMPARE(f.printer.texts().first(), "TextOut 0 0 [to 490] other");
    }

    // A long line is not held after its sheet: the slots give their buffers back, so only
    // the last sheet's long line (its buffer up to twice its length) is still held. Kept
    // buffers would pile up one per sheet, moved on by each pass's short lines.
    void heldLinesStayWithinOneSheet() {
        Fixture f;
        f.start();
        const std::string longLine(1 << 20, 'x');
        std::string bytes;
        // Four lines fill a sheet at two rows a column, so the long line comes first on every
        // sheet. Each is 1 MiB.
        for (int sheet = 0; sheet < 4; ++sheet)
            for (int slot = 0; slot < 4; ++slot)
                bytes += (slot == 0 ? longLine : "s") + "\r";
        f.open(bytes);
        f.rows(2);
        f.print();
        QCOMPARE(f.printer.count("EndDoc"), 4);
        std::size_t held = 0;
        for (const auto& slot : SheetLines)
            held += slot.capacity();
        // The bound lies between the two cases: one buffer of up to twice the line's length stays
        // below 3 MiB, while four kept buffers would come to at least 4 MiB.
        QVERIFY2(held < 3 * longLine.size(), qPrintable(QString::number(held)));
    }

    // Started with a file: no print dialog, and the exit status tells whether the job ran
    // to its end.
    void unattendedRun_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("setupOk");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("failAtBeginDoc");
        QTest::addColumn<QStringList>("expected");
        // Whether the program asked to end. This is apart from the exit status: a file or font
        // that is refused leaves it running with status 1, and a cancelled set-up leaves it
        // running with 0.
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("messages");
        // What happens to f.txt as sheet 2 begins: "", "grow", "shrink" or "replace".
        QTest::addColumn<QString>("change");
        const QStringList none;
        const QStringList three{fullSheet(1, 2, 1), fullSheet(5, 2, 2), "L1=9|L2=10|F=Page 3"};
        QTest::newRow("three sheets, blanks stripped")
            << "f.txt" << true << 2 << 0 << three << true << 0 << none << "";
        QTest::newRow("empty file")
            << "empty.txt" << true << 2 << 0 << none << true << 0 << none << "";
        QTest::newRow("missing file")
            << "missing.txt" << true << 2 << 0 << none << false << 1
            << QStringList{fileError(reason("missing.txt", ENOENT))} << "";
        // Its writer never writes: refused at once instead of waiting with no window.
        QTest::newRow("fifo with a silent writer")
            << "fifo" << true << 2 << 0 << none << false << 1
            << QStringList{fileError("fifo is not a regular file")} << "";
        QTest::newRow("font too small")
            << "f.txt" << true << 151 << 0 << none << false << 1 << QStringList{TooSmall} << "";
        QTest::newRow("font too big")
            << "f.txt" << true << 0 << 0 << none << false << 1 << QStringList{TooBig} << "";
        // Both results stand together: the request to end is already made when sheet 2 fails, and
        // the failure still sets the status to 1.
        QTest::newRow("printer fails on sheet 2 after sheet 1 asked to end")
            << "f.txt" << true << 2 << 2 << QStringList{fullSheet(1, 2, 1)} << true << 1
            << QStringList{"Error|pagepair|Printer jammed."} << "";
        QTest::newRow("set-up cancelled")
            << "f.txt" << false << 2 << 0 << none << false << 0 << none << "";
        // The file as it was at the start prints; a file that grew is no failure, one cut
        // short or replaced is said and fails the run.
        QTest::newRow("file grew while printed")
            << "f.txt" << true << 2 << 0 << three << true << 0 << none << "grow";
        // All three sheets come out in full although only 3 bytes are left when sheet 2 begins;
        // the change is reported with the sheets printed and turns the status to 1.
        QTest::newRow("file cut short while printed")
            << "f.txt" << true << 2 << 0 << three << true << 1
            << QStringList{changedWhilePrinted("Sheets 1 to 3 were printed.")} << "shrink";
        QTest::newRow("file replaced while printed")
            << "f.txt" << true << 2 << 0 << three << true << 1
            << QStringList{changedWhilePrinted("Sheets 1 to 3 were printed.")} << "replace";
    }
    void unattendedRun() {
        QFETCH(QString, file);
        QFETCH(bool, setupOk);
        QFETCH(int, rows);
        QFETCH(int, failAtBeginDoc);
        QFETCH(QStringList, expected);
        QFETCH(bool, ends);
        QFETCH(int, exitCode);
        QFETCH(QStringList, messages);
        QFETCH(QString, change);
        Fixture f({""}); // the argument is set below, once the folder exists
        f.program.writeFile("f.txt", numbered(1, 10) + "\r\n \r\n");
        f.program.writeFile("empty.txt", "");
        const std::string fifo = f.program.path("fifo");
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        const int writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        // The third argument must have no effect; only the one after the program's name is taken
        // as the file.
        SetCommandLine({f.program.app->ExeName(), f.program.path(file.toStdString()), "ignored"});
        // The page size, the hook and the set-up answer all have to be in place before the start,
        // because the whole job runs inside it.
        f.rows(rows);
        int begun = 0;
        const std::string path = f.program.path("f.txt");
        f.printer.beforeCall = [&](const std::string& op) {
            if (op != "BeginDoc") return;
            if (++begun == failAtBeginDoc) throw EPrinter("Printer jammed");
            // The file is changed once, as sheet 2 begins, when the first sheet is out and the
            // third is still to come.
            if (begun != 2) return;
            if (change == "grow") f.program.writeFile(path, numbered(1, 40));
            if (change == "shrink") QCOMPARE(::truncate(path.c_str(), 3), 0);
            if (change == "replace") {
                f.program.writeFile(path + ".new", numbered(1, 10));
                // Renaming puts a different file under the same name, whereas the truncation above
                // changes the one that is there.
                QCOMPARE(::rename((path + ".new").c_str(), path.c_str()), 0);
            }
        };
        f.host.expectPrinterSetup(setupOk);
        // Called on the program and not through start(), which would clear the very messages
        // compared below.
        f.program.start();
        ::close(writer);

        // The set-up dialog is the only one shown; the print dialog must not appear in an
        // unattended run.
        QCOMPARE(f.host.dialogs, QStringList{"PrinterSetup"});
        QCOMPARE(f.host.unexpected, QStringList());
        QCOMPARE(f.host.messages, messages);
        QCOMPARE(sheets(f.printer, 2), expected);
        QCOMPARE(f.printer.Printing(), false);
        QCOMPARE(Unattended, true);
        QCOMPARE(f.program.app->Terminated(), ends);
        QCOMPARE(f.program.app->ExitCode, exitCode);
        QCOMPARE(FoPagepair->BBPrint->isEnabled(), false);
    }

    // A later Print in an unattended run skips the dialog and mends the exit status.
    void laterPrintInUnattendedRun() {
        Fixture f({""});
        // The missing file makes the first job fail, which leaves the program running with status
        // 1 and so gives a later Print the chance to succeed.
        SetCommandLine({f.program.app->ExeName(), f.program.path("missing.txt")});
        f.host.expectPrinterSetup(true);
        f.program.start();
        QCOMPARE(f.program.app->ExitCode, 1);
        QCOMPARE(f.program.app->Terminated(), false);
        f.program.writeFile("f.txt", "a\r\n");
        f.host.expectOpen(true, f.program.path("f.txt"));
        FoPagepair->BitBtnOpen->Click();
        // No answer to a print dialog was queued, so one being asked for would show up in the
        // check of unexpected calls that follows.
        FoPagepair->BBPrint->Click();
        QCOMPARE(f.host.unexpected, QStringList());
        QCOMPARE(f.printer.count("EndDoc"), 1);
        QCOMPARE(f.program.app->ExitCode, 0);
        QCOMPARE(f.program.app->Terminated(), true);
    }
};

// The test class is defined in a source file, so the code Qt's moc generates for it has to be
// included here, after the class is complete.
QTEST_MAIN(TestPrintCommand)
#include "test_print_command.moc"
