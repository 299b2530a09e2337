// Conversions, path parts, the title and full-stop rules.
#include <QtTest>
#include <climits>

#include "platform/Application.h"
#include "platform/SysUtils.h"

// Each test pairs a table of rows with one comparison and shares no state with the others, so a
// rule is changed by editing its rows. Only fileExists touches the disk, in a temporary folder of
// its own.
class TestSysUtils : public QObject {
    Q_OBJECT
private slots:
    // The accepted form is: leading blanks, an optional sign, then decimal digits or "$" with hex
    // digits, and nothing after them. In rows marked invalid the value is a filler that is not
    // compared.
    void strToInt_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "9" << true << 9;
        QTest::newRow("leading blank") << " 9" << true << 9;
        QTest::newRow("trailing blank") << "9 " << false << 0;
        QTest::newRow("plus sign") << "+9" << true << 9;
        QTest::newRow("minus sign") << "-3" << true << -3;
        QTest::newRow("hex") << "$0C" << true << 12;
        QTest::newRow("negative hex") << "-$10" << true << -16;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        // The number does not fit an int before the minus is applied, so it is written as a long
        // long and then converted to the column's type.
        QTest::newRow("min") << "-2147483648" << true << int(-2147483648LL);
        QTest::newRow("overflow") << "2147483648" << false << 0;
        // Hex 80000000 is 2147483648, one above the maximum. It must be refused, not wrapped round
        // to the negative minimum.
        QTest::newRow("hex overflow") << "$80000000" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("dollar only") << "$" << false << 0;
        QTest::newRow("blank between sign and digits") << "- 3" << false << 0;
        // Only the blank is skipped in front; a tab is an error.
        QTest::newRow("tab before") << "\t9" << false << 0;
        QTest::newRow("decimal point") << "9.0" << false << 0;
        QTest::newRow("c hex prefix") << "0x10" << false << 0;
        QTest::newRow("leading zeros") << "0009" << true << 9;
        // The limit is on the value, not on the number of digits.
        QTest::newRow("many leading zeros") << "00000000000000000001" << true << 1;
    }
    void strToInt() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const std::string s = text.toStdString();
        if (valid) {
            QCOMPARE(StrToInt(s), value);
        } else {
            // QFAIL returns from the test when nothing was raised. An error of another type is not
            // caught here and so fails the row as well.
            try {
                StrToInt(s);
                QFAIL("no error raised");
            } catch (const EConvertError& e) {
                // The message quotes the input unchanged, blanks included, and has no full stop;
                // ErrorBoxText adds that for display.
                QCOMPARE(QString(e.what()), "'" + text + "' is not a valid integer value");
            }
        }
    }

    void intToStr_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0";
        QTest::newRow("negative") << qint64(-3) << "-3";
        QTest::newRow("max") << qint64(2147483647) << "2147483647";
        QTest::newRow("min") << qint64(-2147483648LL) << "-2147483648";
    }
    // All the rows lie within the range of int, both limits included, so the reading back is
    // checked for each of them.
    void intToStr() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(IntToStr(value)), text);
        // What IntToStr writes, StrToInt reads back.
        if (value >= INT_MIN && value <= INT_MAX)
            QCOMPARE(qint64(StrToInt(text.toStdString())), value);
    }

    // Sizes as the status line states them: units of 1,000, one decimal, never "1000.0".
    void byteSizeText_data() {
        // Below 1,000 the count is exact and has no decimal; "byte" is singular for 1.
        QTest::addColumn<qulonglong>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("one byte") << 1ull << "1 byte";
        QTest::newRow("under a kilobyte") << 999ull << "999 bytes";
        QTest::newRow("a kilobyte") << 1000ull << "1.0 KB";
        QTest::newRow("just under a megabyte") << 999949ull << "999.9 KB";
        // 999,950 bytes are 999.95 KB, which would round to 1000.0, so the next unit is used. One
        // byte less, 999,949, still rounds down to 999.9 KB, so the unit has to be chosen with the
        // rounding in mind.
        QTest::newRow("rounds up to a megabyte") << 999950ull << "1.0 MB";
        QTest::newRow("a log") << 12400000ull << "12.4 MB";
        QTest::newRow("gigabytes") << 3210000000ull << "3.2 GB";
    }
    void byteSizeText() {
        QFETCH(qulonglong, bytes);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(ByteSizeText(bytes)), text);
    }

    // Three wordings: none, a single number, and a range that starts at 1.
    void printedCountText_data() {
        QTest::addColumn<int>("printed");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "No sheet was printed.";
        QTest::newRow("one") << 1 << "Sheet 1 was printed.";
        QTest::newRow("many") << 1670 << "Sheets 1 to 1670 were printed.";
    }
    void printedCountText() {
        QFETCH(int, printed);
        QFETCH(QString, text);
        // The caller passes the noun once, capitalised and singular; the small letter in "No
        // sheet" and the plural "Sheets" are made from it.
        QCOMPARE(QString::fromStdString(PrintedCountText(printed, "Sheet")), text);
    }

    // Only something that leads to a file counts. Links are followed, so a dangling one is
    // missing, and a path that runs through a file gives false rather than an error.
    void fileExists_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("exists");
        QTest::newRow("plain file") << "file" << true;
        QTest::newRow("folder") << "folder" << false;
        QTest::newRow("missing") << "missing" << false;
        QTest::newRow("link to a file") << "link" << true;
        QTest::newRow("dangling link") << "dangling" << false;
        QTest::newRow("below a file") << "file/x" << false;
        QTest::newRow("empty path") << "" << false;
    }
    void fileExists() {
        QFETCH(QString, name);
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString base = dir.path() + "/";
        // The temporary QFile closes at the end of the statement and leaves an empty file behind.
        QFile(base + "file").open(QIODevice::WriteOnly);
        QDir(base).mkdir("folder");
        QFile::link(base + "file", base + "link");
        QFile::link(base + "nowhere", base + "dangling");
        // An empty name must stay an empty path; with base in front it would test the folder
        // instead.
        const QString path = name.isEmpty() ? QString() : base + name;
        QCOMPARE(FileExists(path.toStdString()), exists);
    }

    // The cut comes after the last slash and the slash stays with the folder, so folder and name
    // joined give the path again in each row.
    void pathParts_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("absolute") << "/home/ann/report.txt"
                                  << "/home/ann/"
                                  << "report.txt";
        QTest::newRow("bare name") << "notes.txt"
                                   << ""
                                   << "notes.txt";
        QTest::newRow("folder only") << "/home/ann/"
                                     << "/home/ann/"
                                     << "";
        QTest::newRow("relative") << "docs/a.txt"
                                  << "docs/"
                                  << "a.txt";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
        // The C++ literal stands for single backslashes. They do not separate folders here, so the
        // whole text is the name.
        QTest::newRow("backslash is a character") << "C:\\Docs\\a.txt"
                                                  << ""
                                                  << "C:\\Docs\\a.txt";
    }
    void pathParts() {
        QFETCH(QString, path);
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QCOMPARE(QString::fromStdString(ExtractFilePath(path.toStdString())), folder);
        QCOMPARE(QString::fromStdString(ExtractFileName(path.toStdString())), name);
    }

    // The title is the file name up to its first full stop, with its first character kept as it is
    // and the rest in small letters: "PAGEPAIR" becomes "Pagepair", while "pagepair" does not gain
    // a capital.
    void title_data() {
        QTest::addColumn<QString>("exe");
        QTest::addColumn<QString>("title");
        QTest::newRow("plain") << "/usr/lib/pagepair/pagepair"
                               << "pagepair";
        QTest::newRow("capitals") << "/opt/PAGEPAIR"
                                  << "Pagepair";
        QTest::newRow("first full stop") << "/x/Pagepair.exe.old"
                                         << "Pagepair";
        // The first full stop is the first character, so nothing is left of the name.
        QTest::newRow("leading dot") << "/x/.hidden"
                                     << "";
        QTest::newRow("no folder") << "PagePair"
                                   << "Pagepair";
    }
    void title() {
        QFETCH(QString, exe);
        QFETCH(QString, title);
        QCOMPARE(QString::fromStdString(ApplicationTitle(exe.toStdString())), title);
    }

    // A full stop is added when the last character sorts after "." in ASCII. Letters, digits and
    // "/" do; "!", the single quote and "." itself do not. An empty message has no last character
    // and stays empty.
    void fullStop_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Disk full"
                                << "Disk full.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("empty") << ""
                               << "";
        // The quote at the start plays no part: the last character is the letter "e", so the full
        // stop is added.
        QTest::newRow("quote sorts before") << "'x' is not a valid integer value"
                                            << "'x' is not a valid integer value.";
        QTest::newRow("closing quote") << "bad 'x'"
                                       << "bad 'x'";
        QTest::newRow("digit sorts after") << "I/O error 5"
                                           << "I/O error 5.";
        QTest::newRow("exclamation sorts before") << "Stop!"
                                                  << "Stop!";
        QTest::newRow("slash sorts after") << "a/"
                                           << "a/.";
    }
    void fullStop() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(QString::fromStdString(ErrorBoxText(message.toStdString())), shown);
    }
};

// Supplies main with a standard Qt application object, which is enough because no test here opens
// a window.
QTEST_MAIN(TestSysUtils)
#include "test_sysutils.moc"
