// The About window: the help text read at start-up, showing and hiding, and its keys.
#include <QApplication>
#include <QPointer>
#include <QtTest>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"

// Each test builds its own TestProgram, so files, windows and settings do not carry over. A slot
// ending in _data fills the table for the slot of the same name, which then runs once per row and
// reads the columns by name.
class TestAbout : public QObject {
    Q_OBJECT
private slots:
    void helpText_data();
    void helpText();
    void unreadableHelpFile_data();
    void unreadableHelpFile();
    void tooLargeHelpFile();
    void missingHelpFileReportedAtStartOnly();
    void editsSurviveHiding_data();
    void editsSurviveHiding();
    void showTwiceIsOneWindow();
    void keys();
    void window();
};

void TestAbout::helpText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("memo");
    QTest::newRow("empty") << QByteArray("") << "";
    QTest::newRow("LF only") << QByteArray("one\ntwo\n\nfour") << "one\ntwo\n\nfour";
    QTest::newRow("CR only") << QByteArray("one\rtwo\r\rfour") << "one\ntwo\n\nfour";
    QTest::newRow("CR LF") << QByteArray("one\r\ntwo\r\n\r\nfour\r\n") << "one\ntwo\n\nfour\n";
    // Only CR followed by LF counts as one line end. In the reverse order each byte ends a line,
    // which leaves an empty line between the words.
    QTest::newRow("LF CR is two line ends") << QByteArray("one\n\rtwo") << "one\n\ntwo";
    // The first line holds a lone E9, which is not valid UTF-8, and is expected as the Latin-1
    // letter. The second holds C3 AF, valid UTF-8 for one letter. Decoding the whole file in one
    // way would spoil one of the two.
    QTest::newRow("lines decoded one by one")
        << QByteArray("caf\xe9\r\nna\xc3\xafve") << QString::fromUtf8("caf\u00e9\nna\u00efve");
    QTest::newRow("tab kept") << QByteArray("a\tb") << "a\tb";
    // The length is given because the literal contains NUL bytes; without it the array would end
    // after "b". Its 8 bytes become 7 characters, as CR LF turns into one line feed.
    QTest::newRow("NUL bytes kept")
        << QByteArray("b\0y\r\n\0\x01\xff", 8)
        << QString("b") + QChar(0) + "y\n" + QChar(0) + QChar(1) + QChar(0xFF);
}

void TestAbout::helpText() {
    QFETCH(QByteArray, bytes);
    TestProgram program;
    // Must be written before start, because the text is read while the forms are created.
    program.writeFile("Pagepair.txt", bytes.toStdString());
    program.start();
    QCOMPARE(ForAbout->HelpFile, program.path("Pagepair.txt"));
    QTEST(ForAbout->Memo1->toPlainText(), "memo");
    QCOMPARE(program.host->messages, QStringList());
    QVERIFY(!ForAbout->isVisible());
}

void TestAbout::unreadableHelpFile_data() {
    QTest::addColumn<QString>("kind");
    // Root reads any plain file whatever its mode: a socket cannot be opened by anyone, and a
    // pipe with no writer would block start-up for good if it were read.
    QTest::newRow("socket") << "socket";
    QTest::newRow("pipe") << "pipe";
    // The message quotes at most 80 characters of the path.
    QTest::newRow("pipe in a folder with a long name") << "long";
}

void TestAbout::unreadableHelpFile() {
    QFETCH(QString, kind);
    TestProgram program;
    if (kind == "long") {
        // The folder name alone has 150 characters, so the full path is sure to pass the 80 that
        // the message quotes.
        const std::string folder = program.path(std::string(150, 'f'));
        QCOMPARE(::mkdir(folder.c_str(), 0755), 0);
        program.app->SetExeName(folder + "/pagepair");
    }
    // Worked out from the executable's name rather than from program.path, since the "long" row
    // has just moved the executable into a subfolder.
    const std::string path = ExtractFilePath(program.app->ExeName()) + "Pagepair.txt";
    int sock = -1;
    if (kind == "socket") {
        sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to fit the fixed array with room for a final NUL, which the zeroed
        // structure supplies.
        QVERIFY(path.size() < sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        // Binding is what creates the socket's entry in the folder, and it stays there after the
        // descriptor is closed.
        QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    } else {
        QCOMPARE(::mkfifo(path.c_str(), 0644), 0);
    }
    program.start();
    if (sock >= 0) ::close(sock);
    // A cut path ends in "...", so the error box adds no full stop.
    const std::string shown = kind == "long" ? path.substr(0, 80) + "..." : path + ".";
    QCOMPARE(program.host->messages,
             QStringList({QString::fromStdString("Error|pagepair|Cannot open file " + shown)}));
    // "Memo1" is what the memo holds as long as no help text has been loaded into it.
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("Memo1"));
    QCOMPARE(ForAbout->HelpFile, path);
    // Start-up went on: both windows exist and the program runs.
    QVERIFY(Application->MainForm() == FoPagepair);
    QVERIFY(!program.app->Terminated());
}

void TestAbout::tooLargeHelpFile() {
    TestProgram program;
    // The smallest size over the limit. Such a file is refused whole: the memo keeps its initial
    // text rather than the part that would fit.
    program.writeFile("Pagepair.txt", std::string(MemoCapacity + 1, 'a'));
    program.start();
    QCOMPARE(program.host->messages, QStringList({"Error|pagepair|Text exceeds memo capacity."}));
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("Memo1"));
}

void TestAbout::missingHelpFileReportedAtStartOnly() {
    TestProgram program;
    program.start();
    QCOMPARE(program.host->messages, QStringList({"ShowMessage|pagepair|Help File not found"}));
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("Memo1"));
    // Drops the start-up message, so the last check sees only what the click on About causes.
    program.host->messages.clear();
    // A file added later is seen at the next start only.
    program.writeFile("Pagepair.txt", "late");
    FoPagepair->BBAbout->click();
    QVERIFY(ForAbout->isVisible());
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("Memo1"));
    QCOMPARE(program.host->messages, QStringList());
}

void TestAbout::editsSurviveHiding_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("OK") << false;
    QTest::newRow("close box") << true;
}

void TestAbout::editsSurviveHiding() {
    QFETCH(bool, closeBox);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help\n");
    program.start();
    FoPagepair->BBAbout->click();
    ForAbout->Memo1->setPlainText("edited");
    // Becomes null if the window is destroyed, which the plain global pointer could not show. This
    // tells hiding from closing for good.
    QPointer<TForAbout> about = ForAbout;
    if (closeBox)
        ForAbout->close();
    else
        ForAbout->BBOK->click();
    QVERIFY(!about.isNull());
    QVERIFY(!ForAbout->isVisible());
    // Hiding the About window never ends the program.
    QVERIFY(!program.app->Terminated());
    FoPagepair->BBAbout->click();
    QVERIFY(ForAbout->isVisible());
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("edited"));
    // The edit lives in the memo alone; the file on disk keeps its text.
    QCOMPARE(program.readFile("Pagepair.txt"), std::string("help\n"));
}

void TestAbout::showTwiceIsOneWindow() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    // Counted after start, when the About window exists but is hidden. Show must reuse it, so the
    // number may not grow even on the first call.
    const int before = QApplication::topLevelWidgets().size();
    ForAbout->Show();
    ForAbout->Show();
    QCOMPARE(QApplication::topLevelWidgets().size(), before);
    QVERIFY(ForAbout->isVisible());
}

void TestAbout::keys() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    ForAbout->Show();
    // F1 has no help behind it.
    QTest::keyClick(ForAbout->Memo1, Qt::Key_F1);
    QTest::keyClick(ForAbout, Qt::Key_F1);
    QVERIFY(ForAbout->isVisible());
    QCOMPARE(program.host->messages, QStringList());
    // Return in the memo is a line break; elsewhere it presses the default button.
    ForAbout->Memo1->moveCursor(QTextCursor::End);
    // The same key is sent to two widgets: the memo takes it as text and the window stays open,
    // while the button closes the window.
    QTest::keyClick(ForAbout->Memo1, Qt::Key_Return);
    QCOMPARE(ForAbout->Memo1->toPlainText(), QString("help\n"));
    QVERIFY(ForAbout->isVisible());
    QTest::keyClick(ForAbout->BBOK, Qt::Key_Return);
    QVERIFY(!ForAbout->isVisible());
}

void TestAbout::window() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    QCOMPARE(ForAbout->windowTitle(), QString("ForAbout"));
    QCOMPARE(ForAbout->pos(), QPoint(200, 112));
    QCOMPARE(ForAbout->size(), QSize(532, 321));
    QVERIFY(ForAbout->isWindow());
    QVERIFY(!ForAbout->isModal());
    QVERIFY(!ForAbout->Memo1->isReadOnly());
    QCOMPARE(ForAbout->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(ForAbout->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(ForAbout->BBOK->text(), QString("OK"));
    QCOMPARE(ForAbout->BBOK->Kind(), bkOK);
    // The button's picture is 18 pixels square, the size of one face of the "ok" picture.
    QCOMPARE(ForAbout->BBOK->icon().availableSizes().value(0), QSize(18, 18));
    // First in the tab order: it takes the focus when the window opens.
    QCOMPARE(ForAbout->nextInFocusChain(), static_cast<QWidget*>(ForAbout->BBOK));
    // Its controls keep their places when the window is resized.
    const QRect memo = ForAbout->Memo1->geometry(), ok = ForAbout->BBOK->geometry();
    // Larger than the 532 by 321 checked above in both directions, so a control that stretched or
    // followed an edge would show a different geometry.
    ForAbout->resize(800, 600);
    QCOMPARE(ForAbout->Memo1->geometry(), memo);
    QCOMPARE(ForAbout->BBOK->geometry(), ok);
}

QTEST_MAIN(TestAbout)
#include "test_about.moc"
