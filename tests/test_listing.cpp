// The plain listing on the recording printer: 10 units a character, lines 20 high, tab
// stops every 80 from the start of each text drawn, the clock fixed at 12/20/26 22:10:23 (C locale,
// UTC). A page of 200 holds 10 lines and gives a page limit of 4: an empty line, the header, an
// empty line and three input lines.
#include <QtTest>

#include <climits>
#include <filesystem>
#include <sys/stat.h>

#include "Pagepairu.h"
#include "TestProgram.h"

namespace {
// The text must match the fixed clock character for character, with two spaces between date and
// time, since whole log lines are compared.
const QString Stamp = "12/20/26  22:10:23";

// The defaults give the full page of 700 / 20 = 35 lines, so a page limit of 35 - 6 = 29. The test
// rows use designated initializers, which need this to stay an aggregate and the fields to be
// named in their declared order.
struct Options {
    int pageHeight = 700;
    int topLines = 0;
    int bottomLines = 0;
    // One less than the spaces drawn: 0 gives one space, 2 gives three, and a negative value gives
    // no margin text.
    int margin = 0;
    QString title = QString();
};

// What the device draws for one written line: the margin text, flushed on its own, then
// the text after it.
QStringList line(int y, const QString& text, int margin = 0) {
    // Without a margin there is nothing to flush first, so the text is a single record at x 0.
    if (margin < 0) return {QString("TextOut 0 %1 %2").arg(y).arg(text)};
    // Margin 2 gives 3 spaces, so the text after them starts at x 3 * 10 = 30. The text is the
    // last argument filled in, so a percent sign in it is not taken for a place marker.
    const int spaces = margin + 1;
    return {QString("TextOut 0 %1 %2").arg(y).arg(QString(spaces, ' ')),
            QString("TextOut %1 %2 %3").arg(spaces * 10).arg(y).arg(text)};
}

// The five spaces after the stamp stay even when the title is empty, so the expected record then
// ends in blanks.
QStringList header(int page, int y, int margin = 0, const QString& title = "") {
    return line(y, QString("Page %1     ").arg(page) + Stamp + "     " + title, margin);
}

// Wraps the page records in the calls that surround a complete job. An empty list stands for a job
// that begins and ends with nothing drawn.
QStringList job(const QStringList& pages) {
    return QStringList{"Orientation portrait", "BeginDoc"} + pages + QStringList{"EndDoc"};
}

// A list rather than a string, so it joins the others with +. The log has the same record whether
// the listing or the device starts the page.
const QStringList NewPage{"NewPage"};

// Whether this process holds the file open.
bool heldOpen(const std::string& path) {
    // The links under /proc/self/fd hold resolved paths, so the path is resolved too before
    // comparing. This throws if the file does not exist, so call it only for a file that was
    // written.
    const auto target = std::filesystem::canonical(path);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        // A descriptor may vanish between listing and reading. The error code overload then
        // returns an empty path, which matches nothing, instead of throwing.
        if (std::filesystem::read_symlink(fd.path(), error) == target) return true;
    }
    return false;
}

// Sets up one input file and the global CurrentFile that the listing reads. The file is written by
// the constructor, so a later Listing in the same test would redirect an earlier one.
struct Listing {
    TestProgram program;
    std::string input;

    explicit Listing(const QByteArray& bytes, int pageHeight = 700) {
        input = program.path("input.txt");
        // The bytes go through with their length, so control characters and mixed line ends reach
        // the file unchanged.
        program.writeFile(input, bytes.toStdString());
        CurrentFile = input;
        program.printer->pageHeight = pageHeight;
    }
    // The page height in the options is not used here. It has to be given to the constructor, as
    // pages() does.
    void print(const Options& o = {}) {
        PrintPlainListing(program.printer, o.title.toStdString(), o.topLines, o.bottomLines,
                          o.margin);
    }
};

// The first page of numbered(1, 4) at the page limit 4.
QStringList firstPageOf4() {
    return header(1, 20) + line(60, "l1") + line(80, "l2") + line(100, "l3");
}

// Both ends are included: numbered(1, 3) is l1, l2 and l3, each closed by CR LF. If from is above
// to, the result is empty.
QByteArray numbered(int from, int to) {
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += "l" + QByteArray::number(i) + "\r\n";
    return out;
}
} // namespace

// Lets addColumn and QFETCH carry Options in a test table. The macro specializes a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Options)

class TestListing : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a private slot once for each row of the slot with the same name plus _data. The
    // column names here must equal the variable names given to QFETCH.
    void lineHasText_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("hasText");
        QTest::newRow("empty") << QByteArray("") << false;
        QTest::newRow("spaces only") << QByteArray("   ") << false;
        QTest::newRow("tabs only") << QByteArray("\t\t") << false;
        QTest::newRow("spaces and tabs") << QByteArray(" \t \t") << false;
        QTest::newRow("tabs before text") << QByteArray("\t\tab") << true;
        QTest::newRow("tabs after text") << QByteArray("a\tb\t") << true;
        QTest::newRow("form feed is text") << QByteArray("\f") << true;
        QTest::newRow("tab around a form feed") << QByteArray("\t\f\t") << true;
        QTest::newRow("carriage return is text") << QByteArray("\r") << true;
        // The length is given because a plain literal would end at the NUL and make this row
        // another empty line.
        QTest::newRow("nul is text") << QByteArray("\0", 1) << true;
        QTest::newRow("no-break space is text") << QByteArray("\xA0") << true;
    }
    void lineHasText() {
        QFETCH(QByteArray, line);
        QFETCH(bool, hasText);
        QCOMPARE(LineHasText(line.toStdString()), hasText);
    }

    // Runs with the default options and checks the side effects beside the log: portrait set, job
    // closed, settings written and no message shown.
    void printCommandPage() {
        Listing listing("one\r\ntwo\r\n");
        listing.print();
        QCOMPARE(listing.program.printer->log,
                 job(header(1, 20) + line(60, "one") + line(80, "two")));
        QCOMPARE(listing.program.printer->orientation, poPortrait);
        QVERIFY(!listing.program.printer->Printing());
        QVERIFY(listing.program.settings() != "<none>");
        QVERIFY(listing.program.host->messages.isEmpty());
    }

    void pages_data() {
        QTest::addColumn<Options>("options");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("log");
        const Options small{.pageHeight = 200};
        // 200 / 20 - 6 = 4, and the fourth line is the one that opens the next page, so l1 to l3
        // share page 1, l4 to l6 page 2, and l7 is alone on page 3.
        QTest::newRow("limit 4: three lines a page")
            << small << numbered(1, 7)
            << job(header(1, 20) + line(60, "l1") + line(80, "l2") + line(100, "l3") + NewPage +
                   header(2, 20) + line(60, "l4") + line(80, "l5") + line(100, "l6") + NewPage +
                   header(3, 20) + line(60, "l7"));
        // 700 / 20 - 6 = 29 leaves 28 lines a page. They run from y 60 to 40 + 20 * 28 = 600, and
        // l29 opens page 2.
        QTest::newRow("the full page of the Print command")
            << Options{} << numbered(1, 29) << job([] {
                   QStringList page = header(1, 20);
                   for (int i = 1; i <= 28; ++i)
                       page += line(40 + 20 * i, QString("l%1").arg(i));
                   return page + NewPage + header(2, 20) + line(60, "l29");
               }());
        // The extra top line moves the header from 20 to 40 and the first line from 60 to 80, and
        // leaves two input lines a page instead of three.
        QTest::newRow("top lines stand above the header and shorten the page")
            << Options{.pageHeight = 200, .topLines = 1} << numbered(1, 3)
            << job(header(1, 40) + line(80, "l1") + line(100, "l2") + NewPage + header(2, 40) +
                   line(80, "l3"));
        QTest::newRow("bottom lines shorten the page")
            << Options{.pageHeight = 200, .bottomLines = 1} << numbered(1, 3)
            << job(header(1, 20) + line(60, "l1") + line(80, "l2") + NewPage + header(2, 20) +
                   line(60, "l3"));
        // The value -1 takes away the one empty line above the header, so the header is at 0 and
        // the first line at 40. The page gains a line: four fit, and l5 goes on.
        QTest::newRow("negative top lines: no empty line above the header")
            << Options{.pageHeight = 200, .topLines = -1} << numbered(1, 5)
            << job(header(1, 0) + line(40, "l1") + line(60, "l2") + line(80, "l3") +
                   line(100, "l4") + NewPage + header(2, 0) + line(40, "l5"));
        QTest::newRow("margin of three spaces")
            << Options{.pageHeight = 200, .margin = 2} << numbered(1, 1)
            << job(header(1, 20, 2) + line(60, "l1", 2));
        QTest::newRow("negative margin: none")
            << Options{.pageHeight = 200, .margin = -1} << numbered(1, 1)
            << job(header(1, 20, -1) + line(60, "l1", -1));
        QTest::newRow("header title")
            << Options{.pageHeight = 200, .title = "Report"} << numbered(1, 1)
            << job(header(1, 20, 0, "Report") + line(60, "l1"));
        // 160 / 20 - 6 = 2, which leaves one input line a page.
        QTest::newRow("limit 2: a page for every line")
            << Options{.pageHeight = 160} << numbered(1, 2)
            << job(header(1, 20) + line(60, "l1") + NewPage + header(2, 20) + line(60, "l2"));
        // 100 / 20 - 6 = -1. A limit that leaves no room still prints one line on each page,
        // neither losing input nor adding empty pages.
        QTest::newRow("limit below 1: a page for every line")
            << Options{.pageHeight = 100} << numbered(1, 2)
            << job(header(1, 20) + line(60, "l1") + NewPage + header(2, 20) + line(60, "l2"));

        // The second line is empty and the third holds only a space and a tab. Both count, so a is
        // the sole text of page 1 although three lines were used, and b opens page 2.
        QTest::newRow("blank lines count but print nothing")
            << small << QByteArray("a\r\n\r\n \t\r\nb\r\nc\r\n")
            << job(header(1, 20) + line(60, "a") + NewPage + header(2, 20) + line(60, "b") +
                   line(80, "c"));
        // The blank line does not move the position either: b follows at 80, right under a at 60,
        // not at 100.
        QTest::newRow("a line after blank lines keeps the margin")
            << small << QByteArray("a\r\n\r\nb")
            << job(header(1, 20) + line(60, "a") + line(80, "b"));
        // Five blank lines are three for page 1 and two for page 2. Nothing is drawn for them, not
        // even the margin.
        QTest::newRow("blank lines only: headers only")
            << small << QByteArray("\r\n\r\n\r\n\r\n\r\n")
            << job(header(1, 20) + NewPage + header(2, 20));
        // The fourth line is blank but still opens page 2, which then holds nothing under its
        // header.
        QTest::newRow("blank run past the limit: a last page with its header only")
            << small << QByteArray("a\r\n\r\n\r\n\r\n")
            << job(header(1, 20) + line(60, "a") + NewPage + header(2, 20));
        // The line's tabs stop from its own start, after the margin; so do those of a margin
        // of several spaces.
        QTest::newRow("tabs kept, on stops from the line's start")
            << small << QByteArray("\t\tx\ty\r\n        x\r\n")
            << job(header(1, 20) + line(60, "\t\tx\ty") + line(80, "        x"));
        QTest::newRow("tabs after a wide margin")
            << Options{.pageHeight = 200, .margin = 2} << QByteArray("\tx")
            << job(header(1, 20, 2) + line(60, "\tx", 2));
        // The literal is split after \x1A because the c that follows is a hex digit and would be
        // read as part of the escape. Text before the Ctrl-Z on the same line still prints.
        QTest::newRow("Ctrl-Z ends the text") << small
                                              << QByteArray("a\r\nb\x1A"
                                                            "c\r\nd\r\n")
                                              << job(header(1, 20) + line(60, "a") + line(80, "b"));
        QTest::newRow("a last line without a line end")
            << small << QByteArray("a\r\nb") << job(header(1, 20) + line(60, "a") + line(80, "b"));
        QTest::newRow("LF-only input: a header on every page")
            << small << QByteArray("l1\nl2\nl3\nl4\nl5\nl6\nl7\n")
            << job(header(1, 20) + line(60, "l1") + line(80, "l2") + line(100, "l3") + NewPage +
                   header(2, 20) + line(60, "l4") + line(80, "l5") + line(100, "l6") + NewPage +
                   header(3, 20) + line(60, "l7"));
        // CR LF, LF alone and CR alone each end one line, so this is four lines and l4 falls on
        // page 2.
        QTest::newRow("mixed line ends")
            << small << QByteArray("l1\r\nl2\nl3\rl4")
            << job(header(1, 20) + line(60, "l1") + line(80, "l2") + line(100, "l3") + NewPage +
                   header(2, 20) + line(60, "l4"));
        // The rest after the form feed starts at 0 0 with neither margin nor header. The line
        // still counts as one, so c and d complete the three and e opens the next page, numbered 3
        // because the form feed used up page 2.
        QTest::newRow("a form feed in a line: the next header counts its page")
            << small << QByteArray("a\fb\r\nc\r\nd\r\ne\r\n")
            << job(header(1, 20) + line(60, "a") + NewPage + QStringList{"TextOut 0 0 b"} +
                   line(20, "c") + line(40, "d") + NewPage + header(3, 20) + line(60, "e"));
        const QByteArray wide(250, 'w');
        // A line of 250 after the margin takes three lines: 99, 100 and 51 characters.
        auto wideAt = [](int y) {
            return QStringList{QString("TextOut 0 %1  ").arg(y),
                               QString("TextOut 10 %1 ").arg(y) + QString(99, 'w'),
                               QString("TextOut 0 %1 ").arg(y + 20) + QString(100, 'w'),
                               QString("TextOut 0 %1 ").arg(y + 40) + QString(51, 'w')};
        };
        // The first two lines fill y 60 to 160. The third starts at 180, and its second part would
        // fall at 200, the page height, so the device breaks the page itself. That page is number
        // 2 without a header, and the listing's own break after three input lines gives Page 3.
        QTest::newRow("wrapped lines: the device's page is counted in the next header")
            << small << wide + "\r\n" + wide + "\r\n" + wide + "\r\ny\r\n"
            << job(header(1, 20) + wideAt(60) + wideAt(120) +
                   QStringList{"TextOut 0 180  ", "TextOut 10 180 " + QString(99, 'w'), "NewPage",
                               "TextOut 0 0 " + QString(100, 'w'),
                               "TextOut 0 20 " + QString(51, 'w')} +
                   NewPage + header(3, 20) + line(60, "y"));
        // Here x at 180 uses the last line of the page just as the third input line is done. The
        // device's break and the listing's break must come out as one NewPage, followed by Page 2,
        // not as an empty page between them.
        QTest::newRow("a page the device starts right before the form feed is the one page")
            << small << wide + "\r\n" + wide + "\r\nx\r\ny\r\n"
            << job(header(1, 20) + wideAt(60) + wideAt(120) + line(180, "x") + NewPage +
                   header(2, 20) + line(60, "y"));
        // The header comes with the first input line, so with no lines the job has no header
        // either.
        QTest::newRow("empty input: one empty page") << small << QByteArray("") << job({});
        QTest::newRow("Ctrl-Z first: one empty page") << small
                                                      << QByteArray("\x1A"
                                                                    "a\r\n")
                                                      << job({});
    }
    void pages() {
        QFETCH(Options, options);
        QFETCH(QByteArray, input);
        QFETCH(QStringList, log);
        Listing listing(input, options.pageHeight);
        listing.print(options);
        QCOMPARE(listing.program.printer->log, log);
        QVERIFY(!listing.program.printer->Printing());
        // The listing must have closed its input by the time it returns.
        QVERIFY(!heldOpen(listing.input));
    }

    // The hook changes the text height at the moment the job begins, so a limit worked out earlier
    // would still use 20 and come to 29.
    void pageLimitMeasuredAfterTheJobStarts() {
        Listing listing(numbered(1, 12));
        listing.program.printer->beforeCall = [&](const std::string& op) {
            if (op == "BeginDoc") listing.program.printer->textHeight = 50;
        };
        listing.print();
        // 700 / 50 - 6 = 8: seven lines a page.
        QCOMPARE(listing.program.printer->count("NewPage"), 1);
        // Page 2 starts with l8 at 150, so l12 is at 150 + 4 * 50 = 350. The page count alone
        // would not tell: with a limit of 29 the device itself would break once, after l11 at 650,
        // and l12 would be at 0.
        QCOMPARE(listing.program.printer->texts().last(), "TextOut 10 350 l12");
    }

    void settingsWrittenFirst() {
        Listing listing("a\r\n");
        listing.program.printer->beforeCall = [&](const std::string& op) {
            // Inside the lambda a failed QVERIFY marks the test as failed but leaves only the
            // lambda, so the listing runs on.
            if (op == "Orientation") QVERIFY(listing.program.settings() != "<none>");
        };
        listing.print();
        QVERIFY(listing.program.settings() != "<none>");
    }

    void settingsFailureShownAndListingGoesOn() {
        Listing listing("a\r\n");
        // A folder with the name of the settings file makes writing that file fail.
        QVERIFY(::mkdir(listing.program.path("Pagepair.cfg").c_str(), 0777) == 0);
        listing.print();
        QCOMPARE(listing.program.host->messages,
                 QStringList{"ShowMessage|pagepair|You must enter a Filename to Save!"});
        QCOMPARE(listing.program.printer->log, job(header(1, 20) + line(60, "a")));
    }

    void unreadableInput_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.txt"
                                 << "File not found";
        // The test creates this folder, so the path exists but cannot be read as a file. A path
        // inside a folder that does not exist gives the same message as a missing file.
        QTest::newRow("a folder") << "folder"
                                  << "File access denied";
        QTest::newRow("missing folder") << "nowhere/a.txt"
                                        << "File not found";
    }
    // Uses TestProgram directly because Listing would create the input file.
    void unreadableInput() {
        QFETCH(QString, file);
        QFETCH(QString, message);
        TestProgram program;
        QVERIFY(::mkdir(program.path("folder").c_str(), 0777) == 0);
        CurrentFile = program.path(file.toStdString());
        try {
            PrintPlainListing(program.printer, "", 0, 0, 0);
            QFAIL("no error raised");
        } catch (const EInOutError& e) {
            QCOMPARE(QString(e.what()), message);
        }
        // The error comes before the printer is touched: nothing is logged and the orientation
        // keeps its starting value. The settings are already written by then, which fixes the
        // order as settings, input, printer.
        QVERIFY(program.printer->log.isEmpty());
        QCOMPARE(program.printer->orientation, poLandscape);
        QVERIFY(program.settings() != "<none>");
    }

    void aRunningJobStopsItBeforeOrientation() {
        Listing listing("a\r\n");
        // Starts a job that does not belong to the listing, so setting the orientation raises the
        // error.
        listing.program.printer->BeginDoc();
        try {
            listing.print();
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printing in progress");
        }
        // One BeginDoc and no EndDoc: the listing neither starts a second job nor ends the one it
        // found running.
        QCOMPARE(listing.program.printer->log, QStringList{"BeginDoc"});
        QCOMPARE(listing.program.printer->orientation, poLandscape);
        QVERIFY(!heldOpen(listing.input));
    }

    // A printer that fails in mid-listing: the pages so far print, the input is let go,
    // and the next job starts.
    void failureEndsTheJob_data() {
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<int>("occurrence");
        QTest::addColumn<QStringList>("log");
        const QStringList start{"Orientation portrait", "BeginDoc"};
        const QStringList firstPage = firstPageOf4();
        // The failing call is not in the expected log, since the hook throws before the printer
        // records it.
        QTest::newRow("header margin") << "TextOut" << 1 << start + QStringList{"EndDoc"};
        // Calls 1 and 2 are the margin and text of the header, so call 3 is the margin of l1.
        QTest::newRow("first line")
            << "TextOut" << 3 << start + header(1, 20) + QStringList{"EndDoc"};
        QTest::newRow("second page") << "NewPage" << 1 << start + firstPage + QStringList{"EndDoc"};
        // The log has no EndDoc because that call itself failed and is not repeated. The printer
        // must still be out of the job afterwards.
        QTest::newRow("end of the job")
            << "EndDoc" << 1 << start + firstPage + NewPage + header(2, 20) + line(60, "l4");
    }
    void failureEndsTheJob() {
        QFETCH(QString, failingOp);
        QFETCH(int, occurrence);
        QFETCH(QStringList, log);
        Listing listing(numbered(1, 4), 200);
        RecordingPrinter* printer = listing.program.printer;
        int seen = 0;
        printer->beforeCall = [&](const std::string& op) {
            // Counts only calls of the chosen operation and throws on exactly one of them. Later
            // calls pass, so the cleanup can still reach EndDoc.
            if (QString::fromStdString(op) == failingOp && ++seen == occurrence)
                throw EPrinter("Printer error");
        };
        try {
            listing.print();
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printer error");
        }
        QCOMPARE(printer->log, log);
        QVERIFY(!printer->Printing());
        // No font style may be left set, wherever the failure struck. The log does not show
        // styles, so this needs its own check.
        QCOMPARE(printer->Canvas()->Font.Style(), TFontStyles{0});
        QVERIFY(!heldOpen(listing.input));

        // The hook and the log are cleared, but the printer and the input are the same. A complete
        // second job shows that the failure left neither in a state that blocks or alters the next
        // listing.
        printer->beforeCall = {};
        printer->log.clear();
        listing.print();
        QCOMPARE(printer->log, job(firstPageOf4() + NewPage + header(2, 20) + line(60, "l4")));
    }

    // Printing a sheet after the listing does not set the orientation again: the one Orientation
    // record is the listing's, and portrait stays in force.
    void portraitStaysAfterTheListing() {
        Listing listing("a\r\n");
        listing.print();
        CurrentFile = "/x/a.txt";
        PrintSheet(1);
        QCOMPARE(listing.program.printer->orientation, poPortrait);
        QCOMPARE(listing.program.printer->count("Orientation"), 1);
    }
};

// The .moc include below is needed because the class with Q_OBJECT is defined in a .cpp file.
// Without it the class's meta-object code would be missing at link time.
QTEST_MAIN(TestListing)
#include "test_listing.moc"
