// Start-up: the application object's order and error trap, FormCreate and the unattended
// run with their outcomes, and how the program ends.
#include <QtTest>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/TextFile.h"

namespace {
// A bare window whose FormCreate runs what the test put here.
std::function<void(TForm*)> onCreate;
// It keeps no state of its own: the behaviour comes from the shared onCreate, so two forms built
// in one test run the same callback unless the test changes it in between.
class ProbeForm : public TForm {
public:
    void FormCreate() override {
        // Calling an empty std::function throws std::bad_function_call, so a test that sets
        // nothing still gets a form that builds quietly.
        if (onCreate) onCreate(this);
    }
};

// Lets events run; a test must never wait for ever on the loop.
void runBounded(TApplication& app, bool& timedOut) {
    timedOut = false;
    // The timer is local, so it dies with this call and cannot fire into a later test. If Run
    // returns by itself, timedOut stays false; callers check the flag to tell a real end from a
    // forced one.
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&] {
        timedOut = true;
        app.Terminate();
    });
    // Started before Run, because Run blocks until the program ends. The limit is 5000 ms.
    guard.start(5000);
    app.Run();
}

// Builds the text the fake host records for an error box, its parts joined by "|". The caller
// supplies the closing full stop: errorBox("Disk full.") gives "Error|pagepair|Disk full.".
QString errorBox(const QString& text) {
    return "Error|pagepair|" + text;
}

QStringList lines(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QString("line %1").arg(i);
    return out;
}
} // namespace

// Each test builds its own TestProgram, sets files, printer faults and expected dialogs on it,
// then starts it and compares what the fakes recorded. The windows, CurrentFile and Unattended are
// globals, so they are read after start() and while that TestProgram is still alive.
class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this after each test and each data row, even when a failed check returned
    // early. The callbacks capture locals of the test by reference, so one left behind would point
    // at dead variables.
    void cleanup() { onCreate = {}; }

    // The first window becomes the main window only once its FormCreate has returned.
    void createFormOrder() {
        TestProgram program;
        QStringList seen;
        // Records the state from inside FormCreate, the one moment when IsCreating should be true.
        // The booleans are formatted as 1 or 0.
        onCreate = [&](TForm* form) {
            seen << QString("main=%1 creating=%2 visible=%3")
                        .arg(program.app->MainForm() ? "set" : "none")
                        .arg(program.app->IsCreating(form))
                        .arg(form->isVisible());
        };
        ProbeForm* first = nullptr;
        ProbeForm* second = nullptr;
        program.app->CreateForm(first);
        program.app->CreateForm(second);
        QCOMPARE(seen,
                 (QStringList{"main=none creating=1 visible=0", "main=set creating=1 visible=0"}));
        QCOMPARE(program.app->MainForm(), first);
    }

    // An error escaping FormCreate is shown and start-up carries on.
    void createFormTrapsErrors_data() {
        // The kind column picks what FormCreate throws: 0 a conversion error, 1 an Exception whose
        // text already ends in a full stop, which must not be doubled, 2 a plain int, which
        // carries no text and so gives an empty box.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("shown");
        QTest::newRow("conversion error") << 0 << errorBox("'x' is not a valid integer value.");
        QTest::newRow("message ending in a full stop") << 1 << errorBox("Stopped.");
        QTest::newRow("not a std::exception") << 2 << errorBox("");
    }
    void createFormTrapsErrors() {
        QFETCH(int, kind);
        QFETCH(QString, shown);
        TestProgram program;
        onCreate = [kind](TForm*) {
            // StrToInt must throw here. If it returned, control would fall through to the throw of
            // 42 and the box would be empty instead of naming 'x'.
            if (kind == 0) StrToInt("x");
            if (kind == 1) throw Exception("Stopped.");
            throw 42;
        };
        ProbeForm* form = nullptr;
        program.app->CreateForm(form);
        QCOMPARE(program.host->messages, QStringList{shown});
        // The form whose FormCreate failed is kept and still becomes the main window.
        QCOMPARE(program.app->MainForm(), form);
        QVERIFY(!program.app->Terminated());
    }

    // Closing the main window while it is built ends the program once start-up is done.
    void closeDuringCreate() {
        TestProgram program;
        // Starts as true so that the later check also fails if the callback never ran.
        bool terminatedInside = true;
        onCreate = [&](TForm* form) {
            form->Close();
            // Read straight after Close: the request must not count yet, since the form is still
            // being created. It takes effect by the time CreateForm returns.
            terminatedInside = program.app->Terminated();
        };
        ProbeForm* main = nullptr;
        program.app->CreateForm(main);
        QVERIFY(!terminatedInside);
        QVERIFY(program.app->Terminated());
        // Without this the second form would run the same callback and close itself too.
        onCreate = {};
        ProbeForm* other = nullptr;
        // Windows can still be created after the program has been told to end; start-up code that
        // builds several forms relies on it.
        program.app->CreateForm(other);
        QVERIFY(other);
        bool timedOut = false;
        runBounded(*program.app, timedOut);
        QVERIFY(!timedOut);
        QVERIFY(!main->isVisible());
    }

    // A Terminate that comes before Run must be remembered: Run returns without waiting for the
    // guard timer and never leaves the main window showing.
    void terminateBeforeRun() {
        TestProgram program;
        ProbeForm* form = nullptr;
        program.app->CreateForm(form);
        program.app->Terminate();
        bool timedOut = false;
        runBounded(*program.app, timedOut);
        QVERIFY(!timedOut);
        QVERIFY(!form->isVisible());
    }

    // Each way of closing the main window ends Run with exit status 0; closing another
    // window only hides it.
    void closingTheWindow_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("ends");
        QTest::newRow("Close button") << "button" << true;
        QTest::newRow("Alt+C") << "alt+c" << true;
        QTest::newRow("title bar") << "title bar" << true;
        QTest::newRow("About window closed") << "about" << false;
    }
    void closingTheWindow() {
        QFETCH(QString, how);
        QFETCH(bool, ends);
        TestProgram program;
        program.writeFile("Pagepair.txt", "help\r\n");
        program.start();
        // Queued before Run and executed by its loop. A QVERIFY that fails in here leaves just the
        // lambda, so the loop then goes on until something ends it, at worst the guard timer.
        QTimer::singleShot(0, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(FoPagepair));
            if (how == "button") QTest::mouseClick(FoPagepair->BitBtnClose, Qt::LeftButton);
            if (how == "alt+c") {
                // The shortcut needs an active window, so the key is sent once activation has been
                // confirmed.
                FoPagepair->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(FoPagepair));
                QTest::keyClick(FoPagepair, Qt::Key_C, Qt::AltModifier);
            }
            if (how == "title bar") FoPagepair->close();
            if (how == "about") {
                ForAbout->Show();
                ForAbout->close();
                // Gives events posted by the close a chance to run; a wrongly queued end of the
                // program would show in the check of Terminated below.
                QCoreApplication::processEvents();
                QVERIFY(!ForAbout->isVisible());
                QVERIFY(!program.app->Terminated());
                // Nothing else ends the loop in this row, so the test does it itself, well before
                // the guard's 5000 ms would mark a time-out.
                QTimer::singleShot(100, [&] { program.app->Terminate(); });
            }
        });
        bool timedOut = false;
        runBounded(*program.app, timedOut);
        QVERIFY(!timedOut);
        QCOMPARE(program.app->ExitCode, 0);
        if (ends) QVERIFY(!FoPagepair->isVisible());
        QCOMPARE(program.host->messages, QStringList());
    }

    // No error of a handler crosses the event loop: a click, or any event at all.
    void handlersAreGuarded() {
        TestProgram program;
        program.writeFile("Pagepair.txt", "help\r\n");
        program.start();
        // Replaces the button's real handler, so the click raises an I/O error and nothing else.
        FoPagepair->BBFont->OnClick = [] { RaiseInOutError(ioDiskFull); };
        FoPagepair->show();
        QVERIFY(QTest::qWaitForWindowExposed(FoPagepair));
        QTest::mouseClick(FoPagepair->BBFont, Qt::LeftButton);
        // Throws from event() itself, a route that passes through no OnClick handler, so it shows
        // that the trap covers event delivery as a whole.
        struct Thrower : QObject {
            bool event(QEvent* e) override {
                if (e->type() == QEvent::User) throw EPrinter("Printing in progress");
                return QObject::event(e);
            }
        } thrower;
        // The event must be on the heap because the queue takes ownership and deletes it. It is
        // processed at once, while thrower still exists.
        QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
        QCoreApplication::processEvents();
        QCOMPARE(program.host->messages,
                 (QStringList{errorBox("Disk full."), errorBox("Printing in progress.")}));
    }

    // FormCreate and the unattended run, by outcome. "$DIR" stands for the executable's
    // folder, where the input files live.
    void formCreate_data() {
        // Settings are three CRLF lines: folder, font name, size; an empty value means that no
        // file is written. The sheets column counts finished print documents. The ends column
        // tells whether the program is already terminated when start() returns, which is separate
        // from exitCode: a missing file gives 1 and yet leaves the window open.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("setup"); // the set-up dialog's answer, "" when none is expected
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("unattended");
        QTest::addColumn<QString>("currentFile");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<bool>("ends");
        QTest::addColumn<int>("exitCode");
        const QByteArray sound = "/home/ann/\r\nCourier New\r\n10\r\n";
        const QString arial = "Font:Arial\n  Size:9";
        const QString courier = "Font:Courier New\n  Size:10";
        const QStringList none;
        const QStringList in{"$DIR/in.txt"};
        QTest::newRow("no settings file") << QByteArray() << none << ""
                                          << "" << none << arial << false << "" << 0 << false << 0;
        QTest::newRow("sound settings file")
            << sound << none << ""
            << "" << none << courier << false << "/home/ann/" << 0 << false << 0;
        // The lines take effect in order: the folder "/d/" is already in CurrentFile when the size
        // "x" fails. The label keeps the text "LabFont", and the argument is not printed.
        QTest::newRow("bad third line, command line ignored")
            << QByteArray("/d/\r\nCourier New\r\nx\r\n") << in << ""
            << "" << QStringList{errorBox("'x' is not a valid integer value.")} << "LabFont"
            << false << "/d/" << 0 << false << 0;
        QTest::newRow("read error in the settings")
            << QByteArray() << in << ""
            << "read error" << QStringList{errorBox("Disk read error.")} << "LabFont" << false << ""
            << 0 << false << 0;
        // The printer is needed before the settings are read, so CurrentFile stays empty although
        // a sound file is there.
        QTest::newRow("no printer, settings not read")
            << sound << in << ""
            << "no printer"
            << QStringList{errorBox("There is no default printer currently selected.")} << "LabFont"
            << false << "" << 0 << false << 0;
        QTest::newRow("unattended, two sheets")
            << sound << in << "ok"
            << "" << none << courier << true << "$DIR/in.txt" << 2 << true << 0;
        QTest::newRow("quoted argument with blanks")
            << QByteArray() << QStringList{"$DIR/my folder/my report.txt"} << "ok"
            << "" << none << arial << true << "$DIR/my folder/my report.txt" << 2 << true << 0;
        QTest::newRow("second argument ignored")
            << QByteArray() << QStringList{"$DIR/in.txt", "/nonexistent/other.txt"} << "ok"
            << "" << none << arial << true << "$DIR/in.txt" << 2 << true << 0;
        // Cancelling leaves CurrentFile at the folder from the settings: the argument is taken
        // over only after the set-up is accepted.
        QTest::newRow("set-up cancelled")
            << sound << in << "cancel"
            << "" << none << courier << true << "/home/ann/" << 0 << false << 0;
        QTest::newRow("empty file ends the program")
            << QByteArray() << QStringList{"$DIR/empty.txt"} << "ok"
            << "" << none << arial << true << "$DIR/empty.txt" << 0 << true << 0;
        QTest::newRow("missing file")
            << QByteArray() << QStringList{"$DIR/missing.txt"} << "ok"
            << ""
            << QStringList{"ShowMessage|pagepair|File Error|missing.txt: " +
                           QString(std::strerror(ENOENT))}
            << arial << true << "$DIR/missing.txt" << 0 << false << 1;
        QTest::newRow("font too small") << QByteArray() << in << "ok"
                                        << "small font"
                                        << QStringList{"MessageDlg|Warning|Font size too small - "
                                                       "set bigger font|mtWarning|mbOK"}
                                        << arial << true << "$DIR/in.txt" << 0 << false << 1;
        // The first sheet was finished before the failure, hence one sheet together with exit code
        // 1, and the program still ends.
        QTest::newRow("printer fails on the second sheet")
            << QByteArray() << in << "ok"
            << "second sheet fails" << QStringList{errorBox("Out of paper.")} << arial << true
            << "$DIR/in.txt" << 1 << true << 1;
    }
    void formCreate() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, args);
        QFETCH(QString, setup);
        QFETCH(QString, fault);
        QFETCH(QStringList, messages);
        QFETCH(QString, label);
        QFETCH(bool, unattended);
        QFETCH(QString, currentFile);
        QFETCH(int, sheets);
        QFETCH(bool, ends);
        QFETCH(int, exitCode);
        // Declared before the program, so the folder outlives it. Its path replaces "$DIR" in the
        // arguments and in the expected CurrentFile.
        QTemporaryDir inputs;
        const QString dir = inputs.path();
        std::vector<std::string> argv;
        for (const QString& a : args)
            argv.push_back(QString(a).replace("$DIR", dir).toStdString());
        TestProgram program(argv);
        program.writeFile("Pagepair.txt", "help\r\n");
        if (!settings.isEmpty()) program.writeFile("Pagepair.cfg", settings.toStdString());
        // 100 lines, one blank line after each: two sheets of 2 x 33 rows once blanks are dropped.
        QDir().mkpath(dir + "/my folder");
        // The separator line holds a tab and a blank, so it tests that white space counts as
        // blank. The file has 199 lines, 100 of them with text: 66 fill the first sheet and 34 go
        // on the second. If blank lines were kept, 199 lines would need four sheets.
        const std::string text = lines(100).join("\r\n\t \r\n").toStdString() + "\r\n";
        program.writeFile((dir + "/in.txt").toStdString(), text);
        program.writeFile((dir + "/my folder/my report.txt").toStdString(), text);
        program.writeFile((dir + "/empty.txt").toStdString(), "");
        // On Linux this link can be opened, but reading from offset 0 fails because nothing is
        // mapped there. The row must have empty settings, or the link's name would already be
        // taken.
        if (fault == "read error")
            QCOMPARE(::symlink("/proc/self/mem", program.path("Pagepair.cfg").c_str()), 0);
        if (fault == "no printer") program.printer->present = false;
        if (fault == "small font") program.printer->textHeight = 4;
        int docs = 0;
        if (fault == "second sheet fails")
            program.printer->beforeCall = [&](const std::string& op) {
                // The counter moves on BeginDoc alone, thanks to the short-circuit, so the error
                // comes as the second sheet is opened and that sheet never reaches EndDoc.
                if (op == "BeginDoc" && ++docs == 2) throw EPrinter("Out of paper");
            };
        // The answer must be in place before start(), which shows the dialog itself.
        if (!setup.isEmpty()) program.host->expectPrinterSetup(setup == "ok");

        program.start();

        QCOMPARE(program.host->messages, messages);
        // Catches dialogs that no expectation was set for, for example a set-up dialog in a row
        // whose setup is "".
        QCOMPARE(program.host->unexpected, QStringList());
        QCOMPARE(program.host->dialogs,
                 setup.isEmpty() ? QStringList() : QStringList{"PrinterSetup"});
        QCOMPARE(FoPagepair->LabFont->text(), label);
        QCOMPARE(Unattended, unattended);
        QCOMPARE(QString::fromStdString(CurrentFile), QString(currentFile).replace("$DIR", dir));
        QCOMPARE(program.printer->count("EndDoc"), sheets);
        QCOMPARE(program.app->Terminated(), ends);
        QCOMPARE(program.app->ExitCode, exitCode);
        // Start-up always completes: the main window is set and the About window built.
        QCOMPARE(program.app->MainForm(), FoPagepair);
        QVERIFY(ForAbout);
        QVERIFY(!FoPagepair->BBPrint->isEnabled());
        if (setup != "ok") QCOMPARE(FoPagepair->StatusBar1->SimpleText(), QString());
        QCOMPARE(program.printer->orientation, poLandscape);
        // Landscape is the first thing asked of the printer, ahead of any document. Without a
        // printer the log is not checked.
        if (fault != "no printer") QCOMPARE(program.printer->log.value(0), "Orientation landscape");
        // The job saved the argument's folder before it opened the file.
        if (setup == "ok")
            QCOMPARE(QString::fromStdString(program.settings()).section("\r\n", 0, 0),
                     QFileInfo(QString::fromStdString(CurrentFile)).path() + "/");
        bool timedOut = false;
        // Rows that stay open are ended by hand; the others must leave Run on their own.
        if (!ends) program.app->Terminate();
        runBounded(*program.app, timedOut);
        QVERIFY(!timedOut);
    }

    // What the unattended run prints: the first argument, its lines two pages to a sheet.
    void unattendedRunPrintsTheArgument() {
        QTemporaryDir inputs;
        const std::string file = inputs.path().toStdString() + "/short report.txt";
        TestProgram program({file, "ignored"});
        program.writeFile("Pagepair.txt", "help\r\n");
        // Covers an empty line, a tab that must be kept, and a last line without a line end that
        // must still print.
        program.writeFile(file, "first\r\n\r\n\tsecond\r\nthird");
        program.host->expectPrinterSetup(true);
        program.start();
        const QStringList log = program.printer->log;
        // Rows are 20 units apart: "second" stands at 20, not 40, because the empty line takes up
        // no row.
        QCOMPARE(log.mid(0, 5),
                 (QStringList{"Orientation landscape", "BeginDoc", "TextOut 0 0 [to 490] first",
                              "TextOut 0 20 [to 490] \tsecond", "TextOut 0 40 [to 490] third"}));
        QCOMPARE(log.size(), 7);
        // The footer is at 680, which is 34 rows of 20, so one row stays free below the 33 text
        // rows. The middle of the text is matched by its shape and not by its value.
        QVERIFY2(
            QRegularExpression(R"(^TextOut 0 680 \[italic\] Page 1   \S+  \S.* short report\.txt$)")
                .match(log[5])
                .hasMatch(),
            qPrintable(log[5]));
        QCOMPARE(log[6], "EndDoc");
        // No settings file was written, so Arial and 9 are the defaults, saved along with the
        // argument's folder.
        QCOMPARE(program.settings(), inputs.path().toStdString() + "/\r\nArial\r\n9\r\n");
        QVERIFY(program.app->Terminated());
    }

    // After a cancelled set-up the run stays unattended: no print dialog, and the program
    // ends after the next two-up job.
    void cancelledSetupStaysUnattended() {
        QTemporaryDir inputs;
        const std::string file = inputs.path().toStdString() + "/a.txt";
        TestProgram program({file});
        program.writeFile("Pagepair.txt", "help\r\n");
        program.writeFile(file, "a\r\n");
        // Both answers are set up front: the set-up dialog is cancelled during start(), and the
        // open dialog is answered later by the click on BitBtnOpen.
        program.host->expectPrinterSetup(false);
        program.host->expectOpen(true, file);
        program.start();
        QVERIFY(!program.app->Terminated());
        FoPagepair->BitBtnOpen->Click();
        FoPagepair->BBPrint->Click();
        // The two are the cancelled set-up and the open dialog; a third would mean that printing
        // had asked again.
        QCOMPARE(program.host->dialogs.size(), 2);
        QCOMPARE(program.host->unexpected, QStringList());
        QCOMPARE(program.printer->count("EndDoc"), 1);
        QVERIFY(program.app->Terminated());
    }
};

// Written out rather than left to QTEST_MAIN, because the tests need GuardedApplication as the
// application object, and it must exist before any window does. The result of qExec is the exit
// status, zero when all tests pass.
int main(int argc, char** argv) {
    GuardedApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_startup.moc"
