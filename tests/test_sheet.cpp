// The two-up sheet on the recording printer: "X" 20 high, a page 1000 wide (columns at 0
// and 500), the clock fixed at 12/20/26 22:10:23 (C locale, UTC).
#include <QtTest>

#include <climits>
#include <sys/stat.h>

#include "Pagepairu.h"
#include "TestProgram.h"

namespace {
// The two spaces between date and time are part of the expected text; clockTextsInTheCLocale
// rebuilds the same string from Now(), so a wrong clock or locale shows up there before it muddles
// the footer comparisons.
const QString Stamp = "12/20/26  22:10:23";
// The entry expected in the host's messages for a sheet whose settings could not be saved.
const QString SaveRefused = "ShowMessage|pagepair|You must enter a Filename to Save!";

// Gives each listed slot a text that carries its own index, so a log entry such as "s4" tells
// which slot was drawn at that position. Slots not listed are left as they are, and the tests
// count on those being empty.
void fillSlots(const QList<int>& filled) {
    // Made whole and moved in: g++ 12 at -O3 warns falsely (-Wrestrict) when a short literal
    // is copied into a string here ("s" + std::to_string(i), or an assignment of "s").
    for (int i : filled)
        SheetLines[static_cast<std::size_t>(i)] = QString("s%1").arg(i).toStdString();
}

// Makes every SaveSettings fail visibly, so each call shows one message.
void refuseSettings(const TestProgram& program) {
    // A directory takes the settings file's name, so the file cannot be opened for writing. A
    // failing QVERIFY returns from this helper only; the calling test is marked failed but runs
    // on.
    QVERIFY(::mkdir(program.path("Pagepair.cfg").c_str(), 0777) == 0);
}
} // namespace

// Prints sheets through PrintSheet and compares the recorded printer calls, in order, with the
// expected ones. Each test first makes a TestProgram and counts on it for empty slots and a
// PageCounter of 1, then sets the globals SheetLines, CurrentFile, PageCounter or Unattended that
// PrintSheet reads. The printer's beforeCall hook lets a test look at the state, or throw, just
// before a named call such as TextOut or EndDoc. The tests cover the layout first, then page
// numbering, settings and termination, and last the state left behind by a printer error.
class TestSheet : public QObject {
    Q_OBJECT
private slots:
    void clockTextsInTheCLocale() {
        TestProgram program;
        QCOMPARE(QString::fromStdString(DateToStr(Now()) + "  " + TimeToStr(Now())), Stamp);
    }

    // With n rows, slot i up to n is the left column's row i and slot n + i the right column's row
    // i, at y = (i - 1) * 20. Left texts carry a limit of 490, ten short of the right column;
    // right texts carry none.
    void sheet_data() {
        QTest::addColumn<int>("n");
        QTest::addColumn<QList<int>>("filled");
        QTest::addColumn<QStringList>("log");
        // The footer stands one empty row below the last one: (3 + 1) * 20 = 80 for the rows with
        // n = 3. Rows with another n spell out their own.
        const QString footer = "TextOut 0 80 [italic] Page 1   " + Stamp + " a.txt";

        QTest::newRow("no slot filled: only the footer")
            << 3 << QList<int>{} << QStringList{"BeginDoc", footer, "EndDoc"};
        QTest::newRow("two slots: left column only")
            << 3 << QList<int>{1, 2}
            << QStringList{"BeginDoc", "TextOut 0 0 [to 490] s1", "TextOut 0 20 [to 490] s2",
                           footer, "EndDoc"};
        QTest::newRow("three slots fill the left column") << 3 << QList<int>{1, 2, 3}
                                                          << QStringList{"BeginDoc",
                                                                         "TextOut 0 0 [to 490] s1",
                                                                         "TextOut 0 20 [to 490] s2",
                                                                         "TextOut 0 40 [to 490] s3",
                                                                         footer,
                                                                         "EndDoc"};
        // Drawing goes across, not down: s4 is slot n + 1, the right column's first row, and comes
        // straight after s1. Row three has no right text because slot 6 is empty.
        QTest::newRow("five slots: left then right in each row")
            << 3 << QList<int>{1, 2, 3, 4, 5}
            << QStringList{"BeginDoc",
                           "TextOut 0 0 [to 490] s1",
                           "TextOut 500 0 s4",
                           "TextOut 0 20 [to 490] s2",
                           "TextOut 500 20 s5",
                           "TextOut 0 40 [to 490] s3",
                           footer,
                           "EndDoc"};
        QTest::newRow("six slots fill both columns") << 3 << QList<int>{1, 2, 3, 4, 5, 6}
                                                     << QStringList{"BeginDoc",
                                                                    "TextOut 0 0 [to 490] s1",
                                                                    "TextOut 500 0 s4",
                                                                    "TextOut 0 20 [to 490] s2",
                                                                    "TextOut 500 20 s5",
                                                                    "TextOut 0 40 [to 490] s3",
                                                                    "TextOut 500 40 s6",
                                                                    footer,
                                                                    "EndDoc"};
        // With n = 3 the last slot drawn is 6, in the right column's third row at y = 2 * 20 = 40.
        // Slots 7 and 300 hold text but belong to no row.
        QTest::newRow("slots past 2n are not drawn")
            << 3 << QList<int>{6, 7, 300}
            << QStringList{"BeginDoc", "TextOut 500 40 s6", footer, "EndDoc"};
        // An empty slot causes no TextOut call, yet its row keeps its height: slot 2 is missing,
        // and s5 beside it still lands at y = 20.
        QTest::newRow("a gap prints nothing in its place")
            << 3 << QList<int>{1, 3, 5} << QStringList{"BeginDoc",
                                                       "TextOut 0 0 [to 490] s1",
                                                       "TextOut 500 20 s5",
                                                       "TextOut 0 40 [to 490] s3",
                                                       footer,
                                                       "EndDoc"};
        QTest::newRow("one row") << 1 << QList<int>{1, 2}
                                 << QStringList{
                                        "BeginDoc", "TextOut 0 0 [to 490] s1", "TextOut 500 0 s2",
                                        "TextOut 0 40 [italic] Page 1   " + Stamp + " a.txt",
                                        "EndDoc"};
        // Here 2n is 400. Slot 200 ends the left column at 199 * 20 = 3980, slot 201 opens the
        // right one, slot 300 is its row 100 at 99 * 20 = 1980, and the footer falls at 201 * 20 =
        // 4020.
        QTest::newRow("more rows than half the buffer")
            << 200 << QList<int>{1, 200, 201, 300}
            << QStringList{"BeginDoc",
                           "TextOut 0 0 [to 490] s1",
                           "TextOut 500 0 s201",
                           "TextOut 500 1980 s300",
                           "TextOut 0 3980 [to 490] s200",
                           "TextOut 0 4020 [italic] Page 1   " + Stamp + " a.txt",
                           "EndDoc"};
    }
    // Compares the whole log, so an extra, missing or reordered call fails too. After the sheet
    // the counter has moved on by one, the italic of the footer is gone and no job is open.
    void sheet() {
        QFETCH(int, n);
        QFETCH(QList<int>, filled);
        QFETCH(QStringList, log);
        TestProgram program;
        CurrentFile = "/home/ann/a.txt";
        fillSlots(filled);
        PrintSheet(n);
        QCOMPARE(program.printer->log, log);
        QCOMPARE(PageCounter, 2);
        QCOMPARE(program.printer->Canvas()->Font.Style(), TFontStyles{0});
        QVERIFY(!program.printer->Printing());
    }

    void textsDrawnAsTheyStand_data() {
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        QTest::newRow("tabs") << QByteArray("\ta\tb") << QByteArray("c\t");
        // The literal is split after \x01 because a hex escape takes every hex digit that follows,
        // and "c" is one.
        QTest::newRow("control characters") << QByteArray("a\fb\x01"
                                                          "c\x1B")
                                            << QByteArray("\r");
        // The explicit lengths are needed, as a QByteArray made from a plain literal would stop at
        // the first nul. The right text is a single nul: its length is 1, so it counts as filled
        // and is drawn.
        QTest::newRow("a nul keeps the rest") << QByteArray("a\0b", 3) << QByteArray("\0", 1);
        QTest::newRow("long left line, then the right one over it")
            << QByteArray(80, 'L') << QByteArray(70, 'R');
    }
    // With n = 1, slot 1 is the left text and slot 2 the right one. The third text is the footer,
    // which other tests check.
    void textsDrawnAsTheyStand() {
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        TestProgram program;
        SheetLines[1] = left.toStdString();
        SheetLines[2] = right.toStdString();
        PrintSheet(1);
        const QStringList texts = program.printer->texts();
        QCOMPARE(texts.size(), 3);
        QCOMPARE(texts[0], "TextOut 0 0 [to 490] " + QString::fromStdString(left.toStdString()));
        QCOMPARE(texts[1], "TextOut 500 0 " + QString::fromStdString(right.toStdString()));
    }

    void belowOneOnlyResetsTheCounter_data() {
        QTest::addColumn<int>("n");
        QTest::newRow("zero") << 0;
        QTest::newRow("minus one") << -1;
        // Doubling or negating this value overflows an int, so the test for n below one has to
        // come before such arithmetic.
        QTest::newRow("most negative") << INT_MIN;
    }
    // Such a call is the way to restart the numbering: it sets the counter to 1 and touches
    // neither printer, settings file nor termination. The counter starts at 7 so that the reset
    // can be told from an untouched 1.
    void belowOneOnlyResetsTheCounter() {
        QFETCH(int, n);
        TestProgram program;
        fillSlots({1, 2});
        PageCounter = 7;
        PrintSheet(n);
        QCOMPARE(PageCounter, 1);
        QVERIFY(program.printer->log.isEmpty());
        QCOMPARE(program.settings(), "<none>");
        QVERIFY(!Application->Terminated());
    }

    void footer_data() {
        QTest::addColumn<int>("counter");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("footer");
        QTest::newRow("third sheet") << 3 << "/home/ann/report.txt"
                                     << "Page 3   " + Stamp + " report.txt";
        QTest::newRow("bare file name") << 1 << "notes.txt"
                                        << "Page 1   " + Stamp + " notes.txt";
        // A path ending in a slash leaves an empty name, but the space before the name stays, as
        // it does with no file at all.
        QTest::newRow("no file name") << 12 << "/home/ann/"
                                      << "Page 12   " + Stamp + " ";
        QTest::newRow("no file") << 1 << ""
                                 << "Page 1   " + Stamp + " ";
        QTest::newRow("negative counter") << -4 << "a"
                                          << "Page -4   " + Stamp + " a";
    }
    // No slot is filled, so the footer is the only text, at (2 + 1) * 20 = 60. The counter is
    // printed as it stands and then raised by one, negative values included: -4 prints as "Page
    // -4" and becomes -3.
    void footer() {
        QFETCH(int, counter);
        QFETCH(QString, file);
        QFETCH(QString, footer);
        TestProgram program;
        PageCounter = counter;
        CurrentFile = file.toStdString();
        PrintSheet(2);
        QCOMPARE(program.printer->texts(), QStringList{"TextOut 0 60 [italic] " + footer});
        QCOMPARE(PageCounter, counter + 1);
    }

    // Starts from bold to show that the earlier style is put back after the footer, not merely
    // cleared; a start without styles could not tell the two apart.
    void italicOnlyForTheFooter() {
        TestProgram program;
        TFont& font = program.printer->Canvas()->Font;
        font.SetStyle(fsBold);
        fillSlots({1, 2});
        PrintSheet(1);
        QCOMPARE(font.Style(), TFontStyles{fsBold});
        QCOMPARE(program.printer->texts(),
                 (QStringList{"TextOut 0 0 [to 490] s1", "TextOut 500 0 s2",
                              "TextOut 0 40 [italic] Page 1   " + Stamp + " "}));
    }

    void oneJobPerSheetNumberedOnwards() {
        TestProgram program;
        CurrentFile = "/d/f.txt";
        fillSlots({1});
        PrintSheet(1);
        PrintSheet(1);
        // Prints nothing and leaves no trace in the log; it only sets the counter back, so the
        // next sheet is page 1 again instead of page 3.
        PrintSheet(-1);
        PrintSheet(1);
        const QString row1 = "TextOut 0 0 [to 490] s1";
        auto footer = [](int page) {
            return QString("TextOut 0 40 [italic] Page %1   ").arg(page) + Stamp + " f.txt";
        };
        QCOMPARE(program.printer->log,
                 (QStringList{"BeginDoc", row1, footer(1), "EndDoc", "BeginDoc", row1, footer(2),
                              "EndDoc", "BeginDoc", row1, footer(1), "EndDoc"}));
        QCOMPARE(PageCounter, 2);
    }

    // Sizes that differ from the usual ones show that positions come from the printer: 801 / 2 is
    // cut to 400 for the right column, the left limit follows at 390, rows are 30 apart and the
    // footer is at (2 + 1) * 30 = 90.
    void measuresBeforeTheJobWithTheCurrentFont() {
        TestProgram program;
        program.printer->textHeight = 30;
        program.printer->pageWidth = 801;
        fillSlots({1, 2, 3, 4});
        PrintSheet(2);
        QCOMPARE(
            program.printer->texts(),
            (QStringList{"TextOut 0 0 [to 390] s1", "TextOut 400 0 s3", "TextOut 0 30 [to 390] s2",
                         "TextOut 400 30 s4", "TextOut 0 90 [italic] Page 1   " + Stamp + " "}));
    }

    void terminatesOnlyWhenUnattended_data() {
        QTest::addColumn<bool>("unattended");
        QTest::newRow("attended") << false;
        QTest::newRow("unattended") << true;
    }
    void terminatesOnlyWhenUnattended() {
        QFETCH(bool, unattended);
        TestProgram program;
        Unattended = unattended;
        bool terminatedBeforeEndDoc = false;
        // Notes the flag just before EndDoc, since after PrintSheet returns nobody could tell
        // whether termination was asked for before or after the job was closed.
        program.printer->beforeCall = [&](const std::string& op) {
            if (op == "EndDoc") terminatedBeforeEndDoc = Application->Terminated();
        };
        PrintSheet(1);
        // The sheet is complete before the end is asked for.
        QVERIFY(!terminatedBeforeEndDoc);
        QCOMPARE(Application->Terminated(), unattended);
        QCOMPARE(program.printer->count("EndDoc"), 1);
        // Every further sheet of the job still prints.
        PrintSheet(1);
        QCOMPARE(program.printer->count("EndDoc"), 2);
    }

    void settingsWrittenBeforeEverySheet() {
        TestProgram program;
        CurrentFile = "/home/ann/a.txt";
        program.printer->beforeCall = [&](const std::string& op) {
            // Runs before the job opens, so the settings must already be on disk by then. A
            // failing QVERIFY leaves only the lambda, but still fails the test. The BeginDoc count
            // below proves that this check ran.
            if (op == "BeginDoc") QVERIFY(program.settings() != "<none>");
        };
        PrintSheet(1);
        QCOMPARE(program.printer->count("BeginDoc"), 1);
        QVERIFY(program.settings() != "<none>");
    }

    // Two printed sheets give two messages. The calls with -1 and 0 add none, because they return
    // without saving settings.
    void settingsFailureShownOncePerSheet() {
        TestProgram program;
        refuseSettings(program);
        PrintSheet(2);
        QCOMPARE(program.host->messages, QStringList{SaveRefused});
        PrintSheet(2);
        PrintSheet(-1);
        PrintSheet(0);
        QCOMPARE(program.host->messages, (QStringList{SaveRefused, SaveRefused}));
        // The sheets print all the same.
        QCOMPARE(program.printer->count("EndDoc"), 2);
    }

    // A printer that fails in the middle drops the sheet, and the next one prints.
    void failureLeavesNoJobAndNoItalic_data() {
        // The number counts TextOut calls from 1: left text, right text, footer. The failing call
        // is missing from the expected log, as the hook throws before the call is recorded; Abort
        // takes the place of EndDoc.
        QTest::addColumn<int>("failingTextOut");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("first line") << 1 << QStringList{"BeginDoc", "Abort"};
        QTest::newRow("right column")
            << 2 << QStringList{"BeginDoc", "TextOut 0 0 [to 490] s1", "Abort"};
        QTest::newRow("footer") << 3
                                << QStringList{"BeginDoc", "TextOut 0 0 [to 490] s1",
                                               "TextOut 500 0 s2", "Abort"};
    }
    void failureLeavesNoJobAndNoItalic() {
        QFETCH(int, failingTextOut);
        QFETCH(QStringList, log);
        TestProgram program;
        fillSlots({1, 2});
        int textOuts = 0;
        program.printer->beforeCall = [&](const std::string& op) {
            // The count rises only for TextOut, thanks to the order of the two conditions;
            // BeginDoc and Abort pass without being counted.
            if (op == "TextOut" && ++textOuts == failingTextOut) throw EPrinter("Printer error");
        };
        try {
            PrintSheet(1);
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printer error");
        }
        QCOMPARE(program.printer->log, log);
        QVERIFY(!program.printer->Printing());
        QCOMPARE(program.printer->Canvas()->Font.Style(), TFontStyles{0});
        // The counter moves only when a sheet succeeds, so the repeat below prints as page 1 again
        // and no number is lost.
        QCOMPARE(PageCounter, 1);

        program.printer->beforeCall = {};
        program.printer->log.clear();
        PrintSheet(1);
        QCOMPARE(program.printer->log,
                 (QStringList{"BeginDoc", "TextOut 0 0 [to 490] s1", "TextOut 500 0 s2",
                              "TextOut 0 40 [italic] Page 1   " + Stamp + " ", "EndDoc"}));
    }

    // With no slot filled, the first TextOut is the footer, so the error comes while the font is
    // italic. Abort then throws as well; the caller must still see the first message, with the
    // style restored and no job open.
    void failureWhileDroppingKeepsTheFirstError() {
        TestProgram program;
        program.printer->beforeCall = [&](const std::string& op) {
            if (op == "TextOut") throw EPrinter("Printer error");
            if (op == "Abort") throw EPrinter("Abort failed");
        };
        try {
            PrintSheet(1);
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printer error");
        }
        QVERIFY(!program.printer->Printing());
        QCOMPARE(program.printer->Canvas()->Font.Style(), TFontStyles{0});
    }

    // All texts are drawn by now and only closing the job fails. The log is not cleared in
    // between, so the two BeginDoc entries are the failed sheet's and the next one's.
    void failureAtTheEndLeavesNoJob() {
        TestProgram program;
        program.printer->beforeCall = [&](const std::string& op) {
            if (op == "EndDoc") throw EPrinter("Printer error");
        };
        QVERIFY_THROWS_EXCEPTION(EPrinter, PrintSheet(1));
        QVERIFY(!program.printer->Printing());
        QCOMPARE(program.printer->Canvas()->Font.Style(), TFontStyles{0});
        program.printer->beforeCall = {};
        PrintSheet(1);
        QCOMPARE(program.printer->count("BeginDoc"), 2);
    }

    // The test opens the job itself. PrintSheet must then fail without an Abort in the log, since
    // it may drop only a job that it began, and the counter stays at 1.
    void aRunningJobFailsTheSheet() {
        TestProgram program;
        program.printer->BeginDoc();
        try {
            PrintSheet(1);
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printing in progress");
        }
        QCOMPARE(program.printer->log, QStringList{"BeginDoc"});
        QCOMPARE(PageCounter, 1);
    }
};

QTEST_MAIN(TestSheet)
#include "test_sheet.moc"
