// Text files: the line rules at every buffer split, capped reads, open result codes, CR LF
// writing and the errors later operations raise.
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "TestProgram.h"
#include "platform/TextFile.h"

namespace {
// The explicit length carries a NUL inside the literal; building from the pointer alone would stop
// at it. bytesOf("a\0b\n", 4) yields four bytes, not one.
std::string bytesOf(const char* s, std::size_t n) {
    return std::string(s, n);
}

// Binary mode stores the bytes as given, and an existing file is emptied first. The stream's
// destructor flushes and closes on return, so a reader opened next sees the bytes.
void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// Binary mode keeps CR and LF as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Asks Eof before each ReadLn, because a read past the end gives an empty line rather than an
// error and would add a line the file does not have. Latin-1 maps each byte to one character, so
// NUL and bytes above 0x7F survive the comparison.
QStringList readAll(TextFile& file) {
    QStringList lines;
    while (!file.Eof())
        lines << QString::fromLatin1(QByteArray::fromStdString(file.ReadLn()));
    return lines;
}

// Runs an operation that must raise EInOutError and returns "code message".
template <class F> QString ioError(F&& op) {
    // Another exception type is not caught here and goes on to the caller.
    try {
        op();
    } catch (const EInOutError& e) {
        return QString::number(e.ErrorCode) + " " + e.what();
    }
    // An operation that raises nothing yields text that matches no expected error, so the caller's
    // comparison fails and shows why.
    return "no error";
}
} // namespace

// Qt Test runs the private slots in turn, and a slot ending in _data fills the table for the slot
// it is named after. The temporary folder is shared by all of them and goes with the object, so a
// test must write its input afresh and not count on the folder being empty.
class TestTextFile : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::string path(const char* name) { return dir.path().toStdString() + "/" + name; }

private slots:
    void readsLinesAtEveryBufferSize_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        const QString x1000(1000, 'x');
        QTest::newRow("lf") << QByteArray("a\nb\n") << QStringList{"a", "b"};
        QTest::newRow("cr lf") << QByteArray("a\r\nb\r\n") << QStringList{"a", "b"};
        QTest::newRow("cr alone") << QByteArray("a\rb\r") << QStringList{"a", "b"};
        QTest::newRow("mixed") << QByteArray("a\r\nb\nc\rd\r\n") << QStringList{"a", "b", "c", "d"};
        // The pairs sit at offsets 3-4 and 8-9. Buffers of 4 bytes part the first pair and buffers
        // of 3 bytes part the second; an LF at the start of a new buffer must still belong to the
        // CR before it, or an empty line would appear.
        QTest::newRow("cr lf split at every buffer edge")
            << QByteArray("abc\r\ndef\r\ngh") << QStringList{"abc", "def", "gh"};
        QTest::newRow("lf lf is an empty line")
            << QByteArray("a\n\nb") << QStringList{"a", "", "b"};
        QTest::newRow("cr cr is an empty line")
            << QByteArray("a\r\rb") << QStringList{"a", "", "b"};
        // Only CR followed by LF forms a pair. Here LF ends "a", and the CR after it ends an empty
        // line of its own.
        QTest::newRow("lf cr is two line ends")
            << QByteArray("a\n\rb") << QStringList{"a", "", "b"};
        QTest::newRow("cr lf lf") << QByteArray("\r\n\n") << QStringList{"", ""};
        QTest::newRow("no final line end") << QByteArray("a\nlast") << QStringList{"a", "last"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
        // Read as CR LF, then LF, then CR: three line ends, so three empty lines.
        QTest::newRow("only line ends") << QByteArray("\r\n\n\r") << QStringList{"", "", ""};
        // Ctrl-Z ends the text, but the "b" before it still counts as a line. The literal is split
        // because a hex escape takes as many hex digits as follow, and "c" is one.
        QTest::newRow("ctrl-z inside a line") << QByteArray("a\nb\x1A"
                                                            "c\nd")
                                              << QStringList{"a", "b"};
        QTest::newRow("ctrl-z first") << QByteArray("\x1A"
                                                    "a")
                                      << QStringList{};
        // Ctrl-Z straight after a line end adds no empty line: the text stops there just as at the
        // end of the file.
        QTest::newRow("ctrl-z after lf") << QByteArray("a\n\x1A"
                                                       "b\n")
                                         << QStringList{"a"};
        QTest::newRow("ctrl-z after cr lf") << QByteArray("a\r\n\x1A"
                                                          "b\r\n")
                                            << QStringList{"a"};
        // After a CR the next byte decides whether an LF belongs to it. Here that byte is Ctrl-Z,
        // which must end the text and not pass for the start of another line.
        QTest::newRow("ctrl-z after cr") << QByteArray("a\r\x1A\nb") << QStringList{"a"};
        QTest::newRow("nul is a character") << QByteArray::fromStdString(bytesOf("a\0b\n", 4))
                                            << QStringList{QString("a") + QChar(0) + "b"};
        // With the small buffers this line has to be put together from hundreds of refills; with
        // 0x10000 it comes from one.
        QTest::newRow("long line") << (x1000.toLatin1() + "\nz") << QStringList{x1000, "z"};
    }
    void readsLinesAtEveryBufferSize() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        const std::string file = path("in.txt");
        writeBytes(file, bytes.toStdString());
        // Sizes 1 to 8 move the buffer edge through the short inputs, so line ends and Ctrl-Z fall
        // before, on and after it. 0x10000 holds the longest row whole.
        for (std::size_t size : {1, 2, 3, 4, 5, 6, 7, 8, 0x10000}) {
            TextFile in;
            in.SetBufferSizeForTests(size);
            QCOMPARE(in.Reset(file), int(ioOK));
            QCOMPARE(readAll(in), lines);
            // Past the end: empty lines, no error.
            QCOMPARE(in.ReadLn(), std::string());
            // The extra read must leave the end state as it was.
            QVERIFY(in.Eof());
            in.Close();
        }
    }

    // A line of 10 MB, whatever its line end, and the lines around it.
    void readsAHugeLine_data() {
        QTest::addColumn<QByteArray>("end");
        QTest::newRow("lf") << QByteArray("\n");
        QTest::newRow("cr lf") << QByteArray("\r\n");
        QTest::newRow("cr") << QByteArray("\r");
        // With no line end the huge line is the last one, closed by the end of the file.
        QTest::newRow("none") << QByteArray();
    }
    void readsAHugeLine() {
        QFETCH(QByteArray, end);
        const std::string huge(10 << 20, 'h');
        const std::string file = path("huge.txt");
        // "z" follows only where a line end parts it from the huge line; without one it would
        // become the line's last character.
        writeBytes(file, "a\n" + huge + end.toStdString() + (end.isEmpty() ? "" : "z"));
        // The line is 10,485,760 bytes, so it spans about 2,560 buffers of 4096 or 160 of 0x10000.
        // The two bytes of "a\n" before it keep it from starting on a buffer edge.
        for (std::size_t size : {4096, 0x10000}) {
            TextFile in;
            in.SetBufferSizeForTests(size);
            QCOMPARE(in.Reset(file), int(ioOK));
            QCOMPARE(in.ReadLn(), std::string("a"));
            // A failing QVERIFY prints the expression, not the two strings of 10 MB.
            QVERIFY(in.ReadLn() == huge);
            // In the row without a line end this read is already past the end, so it has to give
            // an empty string.
            QCOMPARE(in.ReadLn(), std::string(end.isEmpty() ? "" : "z"));
            QVERIFY(in.Eof());
        }
    }

    // A capped read keeps the start of a long line, skips its rest and goes on with the next.
    void readsLinesUpToACap_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<bool>>("whole");
        QTest::newRow("shorter") << QByteArray("abc\nde") << QStringList{"abc", "de"}
                                 << QList<bool>{true, true};
        // The cap counts the characters of the line and not its end: four characters under a cap
        // of 4 are whole.
        QTest::newRow("exactly the cap")
            << QByteArray("abcd\r\nx") << QStringList{"abcd", "x"} << QList<bool>{true, true};
        QTest::newRow("longer, cr lf")
            << QByteArray("abcdef\r\nx") << QStringList{"abcd", "x"} << QList<bool>{false, true};
        // The skipped rest is "efgh", then CR at offset 8 and LF at offset 9. Buffers of 1 and 3
        // bytes part the two, and the skipping must still take them as one line end, or an empty
        // line would come before "x".
        QTest::newRow("longer, cr then lf") << QByteArray("abcdefgh\r\nx\r")
                                            << QStringList{"abcd", "x"} << QList<bool>{false, true};
        // Ctrl-Z counts in the skipped part too: it ends the text, so the "x" after the next LF is
        // not a line.
        QTest::newRow("longer, ctrl-z in the rest")
            << QByteArray("abcdef\x1A\nx") << QStringList{"abcd"} << QList<bool>{false};
        // The line is reported as cut although nothing follows it, and skipping its rest must
        // bring Eof.
        QTest::newRow("longer, no line end")
            << QByteArray("abcdefghij") << QStringList{"abcd"} << QList<bool>{false};
    }
    void readsLinesUpToACap() {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        QFETCH(QList<bool>, whole);
        const std::string file = path("capped.txt");
        writeBytes(file, bytes.toStdString());
        for (std::size_t size : {1, 2, 3, 5, 0x10000}) {
            TextFile in;
            in.SetBufferSizeForTests(size);
            QCOMPARE(in.Reset(file), int(ioOK));
            QStringList got;
            QList<bool> gotWhole;
            std::string line;
            while (!in.Eof()) {
                // The read fills the line and returns whether it is whole, so it has to come
                // before the line is stored.
                gotWhole << in.ReadLn(line, 4);
                got << QString::fromStdString(line);
            }
            QCOMPARE(got, lines);
            QCOMPARE(gotWhole, whole);
        }
    }

    // A long line read in parts gives back the line whole, and what is said of it as a whole
    // (read ahead from the first part) is what the line holds; the read-ahead moves nothing.
    void readsLongLinesInParts_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QList<QByteArray>>("lines");
        // For each line cut into parts: "utf8 text" as ScanLine says, else "-".
        QTest::addColumn<QStringList>("facts");
        QTest::newRow("short lines")
            << QByteArray("abc\nde") << QList<QByteArray>{"abc", "de"} << QStringList{"-", "-"};
        // With parts of 4 bytes the first is "abc" and 0xC3, the second starts with 0xA9. Each
        // part alone is invalid UTF-8, yet the line is valid, so the answer must come from the
        // line and not from a part.
        QTest::newRow("a character across parts")
            << QByteArray("abc\xC3\xA9xyz\r\nx") << QList<QByteArray>{"abc\xC3\xA9xyz", "x"}
            << QStringList{"1 1", "-"};
        // The bad byte is the ninth, in the third part. The first part looks valid, so the scan
        // has to run to the line's end to find it.
        QTest::newRow("invalid at its end")
            << QByteArray("abcdefgh\xFF\n") << QList<QByteArray>{"abcdefgh\xFF"}
            << QStringList{"0 1"};
        // 0xC3 opens a two-byte character, and the line ends before its second byte: that counts
        // as invalid.
        QTest::newRow("cut short at its end")
            << QByteArray("abcdef\xC3\nx") << QList<QByteArray>{"abcdef\xC3", "x"}
            << QStringList{"0 1", "-"};
        // Eight blanks fill the first two parts, so the text shows only in the third.
        QTest::newRow("blanks, then text")
            << QByteArray("  \t     x\r") << QList<QByteArray>{"  \t     x"} << QStringList{"1 1"};
        QTest::newRow("blanks only")
            << QByteArray("  \t      \nab") << QList<QByteArray>{"  \t      ", "ab"}
            << QStringList{"1 0", "-"};
        // The "x" behind Ctrl-Z is not part of the line, so the line holds no text.
        QTest::newRow("ctrl-z in the rest")
            << QByteArray("      \x1A x\n") << QList<QByteArray>{"      "} << QStringList{"1 0"};
        QTest::newRow("no line end")
            << QByteArray("abcdefghij") << QList<QByteArray>{"abcdefghij"} << QStringList{"1 1"};
    }
    void readsLongLinesInParts() {
        QFETCH(QByteArray, bytes);
        QFETCH(QList<QByteArray>, lines);
        QFETCH(QStringList, facts);
        const std::string file = path("parts.txt");
        writeBytes(file, bytes.toStdString());
        for (std::size_t size : {1, 2, 3, 5, 0x10000}) {
            TextFile in;
            in.SetBufferSizeForTests(size);
            QCOMPARE(in.Reset(file), int(ioOK));
            QList<QByteArray> got;
            QStringList gotFacts;
            std::string part;
            while (!in.Eof()) {
                // True means that the line ended with this part. "abc" ends in its first part;
                // "abcdefghij" gives false for "abcd" and "efgh" and true for "ij".
                bool ended = in.ReadLnPart(part, 4);
                QVERIFY(part.size() <= 4);
                // A copy, since the next ReadLnPart puts its own piece into the same string.
                std::string line = part;
                if (ended) {
                    gotFacts << "-";
                } else {
                    // Called between the first part and the second, so the parts read afterwards
                    // show whether the scan moved the reading position: a moved one would lose or
                    // repeat bytes in the joined line.
                    const TextFile::LineFacts f = in.ScanLine(part);
                    gotFacts << QString("%1 %2").arg(int(f.utf8)).arg(int(f.hasText));
                }
                while (!ended) {
                    ended = in.ReadLnPart(part, 4);
                    QVERIFY(part.size() <= 4);
                    line += part;
                }
                got << QByteArray::fromStdString(line);
            }
            QCOMPARE(got, lines);
            QCOMPARE(gotFacts, facts);
        }
    }

    // The read-ahead of a long line stops at the size the file had when it was opened.
    void scansNoFurtherThanTheSizeAtOpen() {
        const std::string file = path("grows-long.txt");
        writeBytes(file, "        ");
        TextFile in;
        // A buffer of 2 bytes cannot hold the line, so the scan has to go back to the file after
        // it has grown.
        in.SetBufferSizeForTests(2);
        QCOMPARE(in.Reset(file), int(ioOK));
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the scan. Reading them would turn both facts round: "x" is text and 0xFF is not
        // valid UTF-8.
        std::ofstream(file, std::ios::binary | std::ios::app) << "x\xFF\n";
        std::string part;
        QVERIFY(!in.ReadLnPart(part, 4));
        const TextFile::LineFacts f = in.ScanLine(part);
        QVERIFY(f.utf8);
        QVERIFY(!f.hasText);
        // The second four blanks reach the 8 bytes the file had at open, and that limit ends the
        // line as the end of the file would.
        QVERIFY(in.ReadLnPart(part, 4));
        QCOMPARE(part, std::string("    "));
        QVERIFY(in.Eof());
    }

    // The file is read as it was opened: a CR that was its last byte ends the last line,
    // and what is appended later, its LF included, is not read.
    void readsNoFurtherThanTheSizeAtOpen() {
        const std::string file = path("grows.txt");
        writeBytes(file, "a\r");
        TextFile in;
        QCOMPARE(in.Reset(file), int(ioOK));
        QCOMPARE(in.ReadLn(), std::string("a"));
        // The appended LF would complete a CR LF pair with the CR already read. Neither it nor "b"
        // may turn up as a line.
        std::ofstream(file, std::ios::binary | std::ios::app) << "\nb\n";
        QVERIFY(in.Eof());
        QCOMPARE(in.SizeAtOpen(), std::uint64_t(2));
        // The size at open stays 2 while the file now holds 5 bytes, which is what Grew reports.
        QCOMPARE(in.CheckChange(), TextFile::Change::Grew);
    }

    // What happens to the file between the open and the end of reading, and what the reader
    // then says of it. `early`: after the first read, else once everything has been read.
    void changesWhileRead_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("early");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("said");
        const QStringList all{"line 1", "line 2", "line 3"};
        const int none = int(TextFile::Change::None), grew = int(TextFile::Change::Grew),
                  changed = int(TextFile::Change::Changed);
        QTest::newRow("untouched") << "none" << true << all << none;
        QTest::newRow("appended before reading: only the start is read")
            << "append" << true << all << grew;
        QTest::newRow("appended after reading") << "append" << false << all << grew;
        QTest::newRow("cut short before reading: the rest is gone")
            << "truncate" << true << QStringList{"line 1"} << changed;
        QTest::newRow("cut short after reading") << "truncate" << false << all << changed;
        // Renaming changes which file the name leads to; the open descriptor keeps the old one.
        // The lines are therefore complete, yet the path now holds something else.
        QTest::newRow("another file renamed over it: the old one is read whole")
            << "replace" << true << all << changed;
        QTest::newRow("deleted: still read whole") << "delete" << true << all << none;
        // The size stays at 24 bytes, so the size alone cannot show this change.
        QTest::newRow("rewritten in place, same size") << "rewrite" << false << all << changed;
    }
    void changesWhileRead() {
        QFETCH(QString, change);
        QFETCH(bool, early);
        QFETCH(QStringList, lines);
        QFETCH(int, said);
        const std::string file = path("changes.txt");
        const std::string bytes = "line 1\r\nline 2\r\nline 3\r\n";
        writeBytes(file, bytes);
        // An mtime from the past, so a rewrite within the same clock tick still shows.
        const timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        // Comes after writeBytes, which would set a fresh time, and before Reset, so that the file
        // is opened with the old time on it.
        QCOMPARE(::utimensat(AT_FDCWD, file.c_str(), past, 0), 0);
        TextFile in;
        // One line a read: the cut is felt after the first.
        in.SetBufferSizeForTests(8);
        QCOMPARE(in.Reset(file), int(ioOK));
        // A failing QCOMPARE in here leaves the lambda only: the failure is recorded and the test
        // goes on to its own comparisons.
        auto act = [&] {
            if (change == "append") {
                std::ofstream(file, std::ios::binary | std::ios::app) << "line 4\r\n";
            } else if (change == "truncate") {
                QCOMPARE(::truncate(file.c_str(), 8), 0);
            } else if (change == "replace") {
                writeBytes(path("new.txt"), "other\r\n");
                QCOMPARE(::rename(path("new.txt").c_str(), file.c_str()), 0);
            } else if (change == "delete") {
                QCOMPARE(::unlink(file.c_str()), 0);
            } else if (change == "rewrite") {
                // Opened for both input and output, the file is not emptied: "LINE" replaces the
                // first four bytes and the rest stays.
                std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "LINE";
            }
        };
        QStringList got;
        if (early) {
            // The first line is in the reader's buffer before anything changes.
            got << QString::fromStdString(in.ReadLn());
            act();
        }
        got += readAll(in);
        if (!early) act();
        QCOMPARE(got, lines);
        QCOMPARE(int(in.CheckChange()), said);
    }

    void writesCrLfLineEnds() {
        const std::string file = path("out.txt");
        // Longer than what is written next, so any old bytes left behind by Rewrite would show at
        // the end.
        writeBytes(file, "old content that is longer\r\n");
        TextFile out;
        QCOMPARE(out.Rewrite(file), int(ioOK));
        out.WriteLn("a");
        out.WriteLn("");
        out.Write("b");
        // Follows Write("b"), which ends no line, so both land on one line. The LF inside the text
        // is passed on as it is, without a CR, and the line's own CR LF comes after it.
        out.WriteLn("c\n");
        // readBytes opens the file on its own, so the output is closed first.
        out.Close();
        QCOMPARE(readBytes(file), std::string("a\r\n\r\nbc\n\r\n"));
    }

    // A read that fails says why beneath its message: the file's name and the reason.
    void openResultCodes_data() {
        QTest::addColumn<bool>("write");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("detail");
        // Builds the expected text from the last part of the path only: for "plain/x.txt" the name
        // is "x.txt". The reason is taken from strerror at run time and not spelled out here.
        const auto reason = [](const char* name, int err) {
            return QString(name) + ": " + std::strerror(err);
        };
        QTest::newRow("read a missing file")
            << false << "missing.txt" << int(ioFileNotFound) << reason("missing.txt", ENOENT);
        // The system lets a folder be opened for reading, so no errno text fits, and the detail
        // has wording of its own.
        QTest::newRow("read a folder")
            << false << "folder" << int(ioAccessDenied) << "folder: is a folder";
        QTest::newRow("read a file the user may not read")
            << false << "secret.txt" << int(ioAccessDenied) << reason("secret.txt", EACCES);
        // The rows that write leave the detail empty; the test returns before it compares it.
        QTest::newRow("write a folder") << true << "folder" << int(ioAccessDenied) << "";
        QTest::newRow("write into a missing folder")
            << true << "nowhere/x.txt" << int(ioFileNotFound) << "";
        // Here a file stands where a folder is needed (ENOTDIR), which gives a different code from
        // the missing folder above (ENOENT).
        QTest::newRow("write below a file") << true << "plain/x.txt" << int(ioPathNotFound) << "";
        QTest::newRow("read below a file")
            << false << "plain/x.txt" << int(ioPathNotFound) << reason("x.txt", ENOTDIR);
        // Neither may block or never end: they are refused at once.
        QTest::newRow("read a fifo without writer")
            << false << "fifo" << int(ioAccessDenied) << "fifo is not a regular file";
        QTest::newRow("read /dev/zero")
            << false << "/dev/zero" << int(ioAccessDenied) << "zero is not a regular file";
        QTest::newRow("read /dev/null")
            << false << "/dev/null" << int(ioAccessDenied) << "null is not a regular file";
        // This errno has no code of its own here and comes back as the plain number.
        QTest::newRow("write a fifo without reader") << true << "fifo" << int(ENXIO) << "";
    }
    void openResultCodes() {
        QFETCH(bool, write);
        QFETCH(QString, name);
        QFETCH(int, code);
        QFETCH(QString, detail);
        ::mkdir(path("folder").c_str(), 0755);
        writeBytes(path("plain"), "x");
        writeBytes(path("secret.txt"), "x");
        // Mode 0 takes away every read permission, which is what the EACCES row needs.
        QCOMPARE(::chmod(path("secret.txt").c_str(), 0), 0);
        ::mkfifo(path("fifo").c_str(), 0600);
        TextFile file;
        // Names such as "/dev/zero" are used as they stand; the others are placed in the test's
        // folder.
        const std::string p =
            name.startsWith('/') ? name.toStdString() : path(name.toUtf8().constData());
        {
            // Root may open a file whatever its mode, so the opens run under this guard. The block
            // ends it right after the call, before the checks.
            FilePermissionsApply asAUser;
            QCOMPARE(write ? file.Rewrite(p) : file.Reset(p), code);
        }
        QVERIFY(!file.IsOpen());
        if (write) return;
        QCOMPARE(QString::fromStdString(file.FailureDetail()), detail);
        // The checked open carries the same reason to the error box.
        FilePermissionsApply asAUser;
        try {
            file.CheckedReset(p);
            // Reached only if no exception came, so a checked open that succeeds also fails the
            // test.
            QFAIL("opened");
        } catch (const EInOutError& e) {
            QCOMPARE(e.ErrorCode, code);
            QCOMPARE(QString::fromStdString(e.Detail), detail);
        }
    }

    void laterOperationsRaise_data() {
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("error");
        QTest::newRow("write on a full disk") << "full"
                                              << "101 Disk full";
        QTest::newRow("read error") << "mem"
                                    << "100 Disk read error";
        QTest::newRow("read after close") << "read closed"
                                          << "103 File not open";
        QTest::newRow("close twice") << "close twice"
                                     << "103 File not open";
        QTest::newRow("read a file open for output") << "read output"
                                                     << "104 File not open for input";
        QTest::newRow("write a file open for input") << "write input"
                                                     << "105 File not open for output";
        QTest::newRow("eof of a file open for output") << "eof output"
                                                       << "104 File not open for input";
    }
    void laterOperationsRaise() {
        QFETCH(QString, op);
        QFETCH(QString, error);
        const std::string file = path("ops.txt");
        writeBytes(file, "x\r\n");
        TextFile f;
        // Stays empty if a row names an operation that no branch knows, and the comparison at the
        // end then fails.
        QString got;
        if (op == "full") {
            // /dev/full can be opened, but writes to it fail with ENOSPC. WriteLn itself must
            // raise the error, as nothing else runs inside ioError.
            QCOMPARE(f.Rewrite("/dev/full"), int(ioOK));
            got = ioError([&] { f.WriteLn("x"); });
        } else if (op == "mem") {
            // Offset 0 of a process's memory is never mapped: the read fails with EIO.
            QCOMPARE(f.Reset("/proc/self/mem"), int(ioOK));
            // The system lists this file as a regular one, so Reset takes it where /dev/zero is
            // refused, and the failure appears only with the first read.
            got = ioError([&] { f.ReadLn(); });
        } else if (op == "read closed") {
            QCOMPARE(f.Reset(file), int(ioOK));
            f.Close();
            got = ioError([&] { f.ReadLn(); });
        } else if (op == "close twice") {
            QCOMPARE(f.Reset(file), int(ioOK));
            f.Close();
            got = ioError([&] { f.Close(); });
        } else if (op == "read output" || op == "eof output") {
            QCOMPARE(f.Rewrite(file), int(ioOK));
            // Eof needs a file open for input just as ReadLn does, and both give error 104.
            got = op == "eof output" ? ioError([&] { f.Eof(); }) : ioError([&] { f.ReadLn(); });
        } else if (op == "write input") {
            QCOMPARE(f.Reset(file), int(ioOK));
            got = ioError([&] { f.WriteLn("y"); });
        }
        QCOMPARE(got, error);
    }
};

// Runs with a core application only, so these tests need no display.
QTEST_GUILESS_MAIN(TestTextFile)
#include "test_textfile.moc"
