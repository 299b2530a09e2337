// The printer text device on the recording printer: 10 units a character, lines 20 high,
// a page 1000 x 700 (35 lines of 100 characters), tab stops every 80 from the start of each
// text drawn.
#include <QtTest>

#include "RecordingPrinter.h"
#include "platform/PrnText.h"
#include "platform/TextFile.h"

namespace {
// A step of a row: text to write, or Flush.
const QByteArray Flush = "<flush>";

QStringList numberedLines(int from, int to, int firstY = 0) {
    QStringList out;
    for (int i = from; i <= to; ++i)
        out << QString("TextOut 0 %1 l%2").arg(firstY + (i - from) * 20).arg(i);
    return out;
}

// Counts the characters the device has measured.
class MeasuringPrinter : public RecordingPrinter {
public:
    // Running total over all calls, in bytes, so a stretch measured again counts again. The tests
    // that read it print ASCII, where bytes and characters are the same.
    long long measured = 0;

protected:
    // Only adds to the count. The width still comes from RecordingPrinter, so the log stays that
    // of a printer that does not count.
    int deviceTextWidth(const TFont& font, const std::string& text) override {
        measured += static_cast<long long>(text.size());
        return RecordingPrinter::deviceTextWidth(font, text);
    }
};

// Guesses how much of a text fits, off by `offset` characters.
class GuessingPrinter : public MeasuringPrinter {
public:
    // Negative makes the guess too short, positive too long, and 0 leaves it exact.
    long long offset = 0;

protected:
    std::size_t deviceTextFitGuess(const TFont&, const std::string& text, int room) override {
        // Characters (ASCII here) while the width, tabs at their stops, stays within the room.
        long long fits = 0;
        int width = 0;
        for (char c : text) {
            // A tab moves to the next multiple of 80, even from a stop: 80 goes to 160, and 970
            // goes to 1040, which is past a room of 1000.
            width = c == '\t' ? (width / (8 * charWidth) + 1) * 8 * charWidth : width + charWidth;
            // A width equal to the room still fits, so 100 characters fill 1000 units exactly.
            if (width > room) break;
            ++fits;
        }
        // The lower bound keeps an offset of -1000 from turning into a huge unsigned number. There
        // is no upper bound: an offset of 1000 can point past the end of the text, and the device
        // has to cope with that.
        return static_cast<std::size_t>(std::max(0LL, fits + offset));
    }
};

// Every line ends in CR LF, the last one too, so after 35 lines the position is at the very bottom
// of the page with no text waiting.
QByteArray numberedInput(int from, int to) {
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += "l" + QByteArray::number(i) + "\r\n";
    return out;
}
} // namespace

// Each test writes through a PrinterTextFile and checks the calls that reached the recording
// printer. Those calls are logged in order as strings such as "TextOut x y text", so both
// positions and the order of pages are compared.
class TestDevice : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the writes, the whole log expected up to EndDoc, and the page reached once
    // all text is drawn but the job is still open.
    void drawing_data() {
        QTest::addColumn<QByteArrayList>("steps");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("pageNumberAfterFlush");

        // Exactly one full line, 100 characters of 10 units. The repeating digits show where a
        // wrapped line was cut.
        const QByteArray hundred = QByteArray("0123456789").repeated(10);
        const QString hundredText = QString::fromLatin1(hundred);

        QTest::newRow("CR LF ends the line")
            << QByteArrayList{"ab\r\ncd\r\n"}
            << QStringList{"BeginDoc", "TextOut 0 0 ab", "TextOut 0 20 cd", "EndDoc"} << 1;
        // The CR is dropped from the text and does not return to the left edge: "abcd" ends at 40,
        // and "ef" is drawn there.
        QTest::newRow("CR alone moves nothing")
            << QByteArrayList{"ab\rcd", Flush, "\ref\r\n"}
            << QStringList{"BeginDoc", "TextOut 0 0 abcd", "TextOut 40 0 ef", "EndDoc"} << 1;
        QTest::newRow("LF alone ends the line")
            << QByteArrayList{"ab\ncd\n\nef"}
            << QStringList{"BeginDoc", "TextOut 0 0 ab", "TextOut 0 20 cd", "TextOut 0 60 ef",
                           "EndDoc"}
            << 1;
        // An empty line gets no TextOut of its own; it shows only in the next y, 40 instead of 20.
        QTest::newRow("two line ends leave one empty line")
            << QByteArrayList{"a\r\n\r\nb"}
            << QStringList{"BeginDoc", "TextOut 0 0 a", "TextOut 0 40 b", "EndDoc"} << 1;
        QTest::newRow("text waits for a line end, flush or close")
            << QByteArrayList{"a", "b", Flush, "c"}
            << QStringList{"BeginDoc", "TextOut 0 0 ab", "TextOut 20 0 c", "EndDoc"} << 1;
        QTest::newRow("written text moves the position by its width")
            << QByteArrayList{"abc", Flush, "de\r\n"}
            << QStringList{"BeginDoc", "TextOut 0 0 abc", "TextOut 30 0 de", "EndDoc"} << 1;

        // A tab goes with its text; what follows the text starts past its stop.
        QTest::newRow("tab to the first stop")
            << QByteArrayList{"a\tb", Flush, "c\r\n\td", Flush, "e"}
            << QStringList{"BeginDoc",         "TextOut 0 0 a\tb", "TextOut 90 0 c",
                           "TextOut 0 20 \td", "TextOut 90 20 e",  "EndDoc"}
            << 1;
        // Eight characters end at 80, which is itself a stop, so the tab goes on to 160 and "b"
        // ends at 170.
        QTest::newRow("tab on a stop goes to the next")
            << QByteArrayList{"abcdefgh\tb", Flush, "c"}
            << QStringList{"BeginDoc", "TextOut 0 0 abcdefgh\tb", "TextOut 170 0 c", "EndDoc"} << 1;
        QTest::newRow("two tabs") << QByteArrayList{"a\t\tb", Flush, "c"}
                                  << QStringList{"BeginDoc", "TextOut 0 0 a\t\tb",
                                                 "TextOut 170 0 c", "EndDoc"}
                                  << 1;
        // "ab" ends at 20, so the tab's stop is at 20 + 80 = 100 and "c" ends at 110. Stops
        // counted from the left edge would put "d" at 90.
        QTest::newRow("stops count from where the text after a flush starts")
            << QByteArrayList{"ab", Flush, "\tc", Flush, "d"}
            << QStringList{"BeginDoc", "TextOut 0 0 ab", "TextOut 20 0 \tc", "TextOut 110 0 d",
                           "EndDoc"}
            << 1;
        // 90 characters reach 900 and the tab goes to 960, which leaves 40 units, room for four of
        // the ten "y".
        QTest::newRow("a line wraps after a tab that fits")
            << QByteArrayList{QByteArray(90, 'x') + "\t" + QByteArray(10, 'y')}
            << QStringList{"BeginDoc", "TextOut 0 0 " + QString(90, 'x') + "\t" + QString(4, 'y'),
                           "TextOut 0 20 " + QString(6, 'y'), "EndDoc"}
            << 1;
        // From 970 the next stop is 1040, past the edge. The tab is used up by the wrap: it is
        // neither drawn nor carried over, so "b" starts at 0.
        QTest::newRow("tab past the last stop wraps the text after it")
            << QByteArrayList{QByteArray(97, 'x') + "\tb"}
            << QStringList{"BeginDoc", "TextOut 0 0 " + QString(97, 'x'), "TextOut 0 20 b",
                           "EndDoc"}
            << 1;
        // The wrap caused by the tab and the CR LF after it count as one line end; otherwise "b"
        // would be at 40.
        QTest::newRow("tab past the last stop adds no empty line")
            << QByteArrayList{QByteArray(97, 'x') + "\t\r\nb"}
            << QStringList{"BeginDoc", "TextOut 0 0 " + QString(97, 'x'), "TextOut 0 20 b",
                           "EndDoc"}
            << 1;

        QTest::newRow("long text wraps at the right edge")
            << QByteArrayList{hundred + "abcde\r\nz"}
            << QStringList{"BeginDoc", "TextOut 0 0 " + hundredText, "TextOut 0 20 abcde",
                           "TextOut 0 40 z", "EndDoc"}
            << 1;
        // "ab" leaves 980 units, so 98 digits fit and the last two, "89", go to the next line.
        QTest::newRow("wrap after text already on the line")
            << QByteArrayList{"ab", Flush, hundred}
            << QStringList{"BeginDoc", "TextOut 0 0 ab", "TextOut 20 0 " + hundredText.left(98),
                           "TextOut 0 20 89", "EndDoc"}
            << 1;
        // A full line does not move down until more text comes. The CR LF is therefore its only
        // line end, and "z" is at 20, not 40.
        QTest::newRow("text that fills the line exactly makes no empty line")
            << QByteArrayList{hundred + "\r\nz"}
            << QStringList{"BeginDoc", "TextOut 0 0 " + hundredText, "TextOut 0 20 z", "EndDoc"}
            << 1;
        QTest::newRow("text after a full line goes on the next")
            << QByteArrayList{hundred, Flush, "c"}
            << QStringList{"BeginDoc", "TextOut 0 0 " + hundredText, "TextOut 0 20 c", "EndDoc"}
            << 1;
        // The first accented letter takes two bytes but one character's width, so it is the 100th
        // character and still fits. A cut after 100 bytes would split it.
        QTest::newRow("wrap between characters, not bytes")
            << QByteArrayList{QByteArray(99, 'x') + "\xC3\xA9\xC3\xBC"}
            << QStringList{"BeginDoc",
                           "TextOut 0 0 " + QString(99, 'x') + QString::fromUtf8("\xC3\xA9"),
                           "TextOut 0 20 " + QString::fromUtf8("\xC3\xBC"), "EndDoc"}
            << 1;
        QTest::newRow("a very long line wraps into many lines")
            << QByteArrayList{hundred.repeated(3) + "end"}
            << QStringList{"BeginDoc",
                           "TextOut 0 0 " + hundredText,
                           "TextOut 0 20 " + hundredText,
                           "TextOut 0 40 " + hundredText,
                           "TextOut 0 60 end",
                           "EndDoc"}
            << 1;

        // The last CR LF brings the position to 700, but NewPage waits for something to put on the
        // next page, so the page number stays 1.
        QTest::newRow("35 lines fill a page, no blank page at the end")
            << QByteArrayList{numberedInput(1, 35)}
            << QStringList{"BeginDoc"} + numberedLines(1, 35) + QStringList{"EndDoc"} << 1;
        QTest::newRow("the 36th line starts a page by itself")
            << QByteArrayList{numberedInput(1, 36)}
            << QStringList{"BeginDoc"} + numberedLines(1, 35) +
                   QStringList{"NewPage", "TextOut 0 0 l36", "EndDoc"}
            << 2;
        // The form feed takes the place of the page change that was already due instead of adding
        // a second one.
        QTest::newRow("form feed right after a full page makes one page")
            << QByteArrayList{numberedInput(1, 35) + "\fx"}
            << QStringList{"BeginDoc"} + numberedLines(1, 35) +
                   QStringList{"NewPage", "TextOut 0 0 x", "EndDoc"}
            << 2;
        // The extra line end belongs to the new page: it moves from 0 to 20 there, which is where
        // "x" is drawn.
        QTest::newRow("line ends after a full page stay on the new page")
            << QByteArrayList{numberedInput(1, 35) + "\r\nx"}
            << QStringList{"BeginDoc"} + numberedLines(1, 35) +
                   QStringList{"NewPage", "TextOut 0 20 x", "EndDoc"}
            << 2;
        // 34 lines end at 680, so the full line takes the last place on the page and its remainder
        // opens page 2.
        QTest::newRow("wrapped text also starts a page by itself")
            << QByteArrayList{numberedInput(1, 34) + hundred + "wrapped"}
            << QStringList{"BeginDoc"} + numberedLines(1, 34) +
                   QStringList{"TextOut 0 680 " + hundredText, "NewPage", "TextOut 0 0 wrapped",
                               "EndDoc"}
            << 2;

        QTest::newRow("form feed starts the next page at the top")
            << QByteArrayList{"a\r\nb\fc"}
            << QStringList{"BeginDoc", "TextOut 0 0 a", "TextOut 0 20 b",
                           "NewPage",  "TextOut 0 0 c", "EndDoc"}
            << 2;
        QTest::newRow("two form feeds leave a blank page")
            << QByteArrayList{"a\f\fb"} << QStringList{"BeginDoc", "TextOut 0 0 a", "NewPage",
                                                       "NewPage",  "TextOut 0 0 b", "EndDoc"}
            << 3;
        QTest::newRow("form feed first ends the first page")
            << QByteArrayList{"\fa"}
            << QStringList{"BeginDoc", "NewPage", "TextOut 0 0 a", "EndDoc"} << 2;
        // The job comes from Rewrite and Close alone, so it exists even when no text is written.
        QTest::newRow("nothing written is one empty page")
            << QByteArrayList{} << QStringList{"BeginDoc", "EndDoc"} << 1;

        // The literals are split because a following "b" or "c" would be read as another hex digit
        // of the escape before it.
        QTest::newRow("other control characters are drawn as they are")
            << QByteArrayList{QByteArray("a\x01"
                                         "b\x1B"
                                         "c",
                                         5)}
            << QStringList{"BeginDoc",
                           QString("TextOut 0 0 a\x01"
                                   "b\x1B"
                                   "c"),
                           "EndDoc"}
            << 1;
        // In the first write the lone E9 byte is not valid UTF-8, so the whole write is read one
        // byte per character, and its C3 A9 pair comes out as two characters. The second write is
        // valid UTF-8 and gives one.
        QTest::newRow("each write is decoded as a whole")
            << QByteArrayList{"caf\xE9\tcaf\xC3\xA9\r\n", "caf\xC3\xA9"}
            << QStringList{"BeginDoc",
                           "TextOut 0 0 " + QString::fromUtf8("caf\xC3\xA9\tcaf\xC3\x83\xC2\xA9"),
                           "TextOut 0 20 " + QString::fromUtf8("caf\xC3\xA9"), "EndDoc"}
            << 1;
    }
    void drawing() {
        QFETCH(QByteArrayList, steps);
        QFETCH(QStringList, log);
        QFETCH(int, pageNumberAfterFlush);
        RecordingPrinter printer;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        // Assigning the printer must not start a job; BeginDoc belongs to Rewrite.
        QVERIFY(printer.log.isEmpty());
        prn.Rewrite();
        QCOMPARE(printer.PageNumber(), 1);
        for (const QByteArray& step : steps) {
            // Steps are told apart by content, so a row cannot write the text "<flush>" itself.
            if (step == Flush)
                prn.Flush();
            else
                prn.Write(step.toStdString());
        }
        // Draws what is still waiting so that the page number can be checked before Close, which
        // sets it back to 0.
        prn.Flush();
        QCOMPARE(printer.PageNumber(), pageNumberAfterFlush);
        prn.Close();
        QCOMPARE(printer.log, log);
        QCOMPARE(printer.PageNumber(), 0);
        QVERIFY(!printer.Printing());
    }

    // Only a little more than each printed line is measured, never the whole rest.
    void hugeLineCostsWhatItsLinesShow() {
        MeasuringPrinter printer;
        // 1000 lines of 20 units need a height of 20000; this keeps them all on one page.
        printer.pageHeight = 1 << 30;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        prn.Rewrite();
        const std::size_t size = 100000;
        prn.Write(std::string(size, 'x'));
        prn.Close();
        QCOMPARE(printer.count("TextOut"), 1000);
        // The limit is 1,000,000 characters, on average 1000 for each printed line. Measuring the
        // whole rest for every line would come to about 50 million.
        QVERIFY2(printer.measured < 10 * static_cast<long long>(size),
                 QByteArray::number(printer.measured));
    }

    // A guess right or wrong wraps the same; a right one saves most of the measuring.
    void aGuessOnlyShortensTheSearch() {
        // Covers wraps inside a run, a tab in mid-line, a tab after a wrap and a line that is
        // exactly full. It prints as five lines: 100 "a", 100 "a", 50 "a" with the tab, "b" and 43
        // "c", then 52 "c" with the tab and 30 "d", then 100 "e".
        const std::string text = std::string(250, 'a') + "\tb" + std::string(95, 'c') + "\t" +
                                 std::string(30, 'd') + "\r\n" + std::string(100, 'e') + "\r\n";
        // The caller owns the printer, so its measured count can still be read after the job.
        auto print = [&](MeasuringPrinter& printer) {
            PrinterTextFile prn;
            prn.AssignPrn(&printer);
            prn.Rewrite();
            prn.Write(text);
            prn.Close();
            return printer.log;
        };
        MeasuringPrinter plain;
        const QStringList expected = print(plain);
        // Five TextOut entries with BeginDoc and EndDoc make seven, which shows that the text
        // really wrapped before the logs are compared.
        QVERIFY(expected.size() > 6);
        long long measuredRight = 0, measuredFarOff = 0;
        // The two extremes give a guess of nothing, after the lower bound of 0, and one longer
        // than the whole text.
        for (const long long offset : {-1000LL, -3LL, -1LL, 0LL, 1LL, 3LL, 1000LL}) {
            GuessingPrinter guessing;
            guessing.offset = offset;
            QCOMPARE(print(guessing), expected);
            if (offset == 0) measuredRight = guessing.measured;
            if (offset == 1000) measuredFarOff = guessing.measured;
        }
        QVERIFY2(measuredRight < measuredFarOff / 2,
                 qPrintable(QString("%1 %2").arg(measuredRight).arg(measuredFarOff)));
    }

    void writeLnEndsTheLine() {
        RecordingPrinter printer;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        prn.Rewrite();
        prn.WriteLn("a");
        // Without an argument it writes only the line end, so "b" lands at 40.
        prn.WriteLn();
        prn.WriteLn("b");
        prn.Close();
        QCOMPARE(printer.log,
                 (QStringList{"BeginDoc", "TextOut 0 0 a", "TextOut 0 40 b", "EndDoc"}));
    }

    void lineAdvanceFollowsTheFont() {
        RecordingPrinter printer;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        prn.Rewrite();
        prn.Write("a\r\n");
        // The height is read for each line end, not kept from Rewrite: the first line has already
        // advanced by 20, and the end of "b" advances by 50, from 20 to 70.
        printer.textHeight = 50;
        prn.Write("b\r\nc");
        prn.Close();
        QCOMPARE(printer.log, (QStringList{"BeginDoc", "TextOut 0 0 a", "TextOut 0 20 b",
                                           "TextOut 0 70 c", "EndDoc"}));
    }

    void openingWhileAJobRunsFails() {
        RecordingPrinter printer;
        printer.BeginDoc();
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        try {
            prn.Rewrite();
            QFAIL("no error raised");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), "Printing in progress");
        }
        QVERIFY(!prn.IsOpen());
        // The failed Rewrite must leave the job that was already running alone, so no EndDoc may
        // appear.
        QCOMPARE(printer.log, QStringList{"BeginDoc"});
    }

    void writingBeforeOpeningFails() {
        RecordingPrinter printer;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        try {
            prn.Write("a");
            QFAIL("no error raised");
        } catch (const EInOutError& e) {
            QCOMPARE(QString(e.what()), "File not open");
        }
        QVERIFY(printer.log.isEmpty());
    }

    // A device that fails while drawing leaves no job open: the pages so far print.
    void failureEndsTheJob() {
        RecordingPrinter printer;
        int textOuts = 0;
        // The hook throws before the call is logged, so the failed "b" leaves no entry.
        printer.beforeCall = [&](const std::string& op) {
            if (op == "TextOut" && ++textOuts == 2) throw EPrinter("Printer error");
        };
        {
            // The inner block destroys the text file before the checks, so the job must have ended
            // by then without a call to Close.
            PrinterTextFile prn;
            prn.AssignPrn(&printer);
            prn.Rewrite();
            prn.Write("a\r\n");
            try {
                prn.Write("b\r\n");
                QFAIL("no error raised");
            } catch (const EPrinter& e) {
                QCOMPARE(QString(e.what()), "Printer error");
            }
        }
        QVERIFY(!printer.Printing());
        QCOMPARE(printer.log, (QStringList{"BeginDoc", "TextOut 0 0 a", "EndDoc"}));
        printer.beforeCall = {};
        // A new job can start on the same printer, which would fail with the old one still open.
        printer.BeginDoc();
        QVERIFY(printer.Printing());
    }

    void closeAfterErrorEndsTheJob() {
        RecordingPrinter printer;
        PrinterTextFile prn;
        prn.AssignPrn(&printer);
        prn.Rewrite();
        // With no line end or flush this text is still waiting. CloseAfterError drops it, where
        // Close would draw it, but still sends EndDoc.
        prn.Write("never drawn");
        prn.CloseAfterError();
        QVERIFY(!prn.IsOpen());
        QCOMPARE(printer.log, (QStringList{"BeginDoc", "EndDoc"}));
    }
};

QTEST_MAIN(TestDevice)
#include "test_device.moc"
