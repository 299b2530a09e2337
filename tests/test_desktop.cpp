// What a desktop user expects of the windows: Return presses the focused button, the About
// text lets the focus go, outside text is shown as plain text in every widget and message
// box, running out of memory says what it stopped, and the file dialog's names stay bytes.
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <new>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/QtDialogHost.h"
#include "platform/TextCodec.h"

namespace {
std::unique_ptr<TestProgram> startProgram(const std::string& settings = {},
                                          const std::string& help = "help") {
    auto program = std::make_unique<TestProgram>();
    program->writeFile("Pagepair.txt", help);
    if (!settings.empty()) program->writeFile("Pagepair.cfg", settings);
    program->start();
    return program;
}

TBitBtn* mainButton(const QString& name) {
    return FoPagepair->findChild<TBitBtn*>(name);
}

struct ShownBox {
    QString text;
    QString informative;
    Qt::TextFormat informativeFormat = Qt::AutoText;
    Qt::TextFormat labelFormat = Qt::AutoText;
    Qt::TextFormat boxFormat = Qt::AutoText;
    QString title;
    bool seen = false;
};

// Runs `show` with the real Qt host and reads the message box while it is up, then closes
// it. A box that never shows fails the test instead of waiting for ever.
ShownBox showThroughQt(const std::function<void(QtDialogHost&)>& show) {
    QtDialogHost host;
    ShownBox shown;
    int tries = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            if (++tries > 300)
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (auto* dialog = qobject_cast<QDialog*>(w)) dialog->reject();
            return;
        }
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label")) {
            shown.text = label->text();
            shown.labelFormat = label->textFormat();
        }
        shown.boxFormat = box->textFormat();
        shown.informative = box->informativeText();
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
            shown.informativeFormat = label->textFormat();
        shown.title = box->windowTitle();
        shown.seen = true;
        box->accept();
    });
    poll.start();
    show(host);
    return shown;
}

// Each is taken for rich text by Qt's guess, and each would do harm there: load a file as
// an image, fake big or coloured text, or offer a link.
const char* const HtmlPayloads[][2] = {
    {"image", "<img src=\"dev-zero.png\">"},      {"heading", "<h1>BIG"},
    {"red text", "<font color=red size=7>ALERT"}, {"link", "<a href=file:etc>click"},
    {"entity and bold", "<b>&lt;b&gt;"},
};
} // namespace

class TestDesktop : public QObject {
    Q_OBJECT
private slots:
    // The offscreen platform warns that it cannot size a message box to its hints or raise
    // a window; every other warning fails the test.
    void init() {
        QTest::failOnWarning(QRegularExpression(
            R"(^(?!This plugin does not support (propagateSizeHints|raise)\(\)).*)"));
    }

    // Return and Enter press the focused button of the main window, as Space does; a
    // disabled button stays still and a held key presses once.
    void returnPressesTheFocusedButton_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Return on Open") << "BitBtnOpen" << int(Qt::Key_Return) << 0 << true << 1;
        QTest::newRow("keypad Enter on Font")
            << "BBFont" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 1;
        QTest::newRow("Return on About") << "BBAbout" << int(Qt::Key_Return) << 0 << true << 1;
        QTest::newRow("Return on Print") << "BBPrint" << int(Qt::Key_Return) << 0 << true << 1;
        QTest::newRow("Space on Print") << "BBPrint" << int(Qt::Key_Space) << 0 << true << 1;
        QTest::newRow("Return on a disabled Print")
            << "BBPrint" << int(Qt::Key_Return) << 0 << false << 0;
        QTest::newRow("Ctrl+Return is not a press")
            << "BBAbout" << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << 0;
    }
    void returnPressesTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, enabled);
        QFETCH(int, clicks);
        auto program = startProgram();
        TBitBtn* b = mainButton(button);
        QVERIFY(b);
        int clicked = 0;
        b->OnClick = [&] { ++clicked; };
        b->setEnabled(enabled);
        FoPagepair->show();
        QVERIFY(QTest::qWaitForWindowExposed(FoPagepair));
        b->setFocus();
        QTest::keyClick(b, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicked, clicks);
        // The key's auto-repeat while it is held down does not press again.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::KeyboardModifiers(modifiers), QString(), true);
        QApplication::sendEvent(b, &repeat);
        QCOMPARE(clicked, clicks);
    }

    // Return on the focused Close button ends the program like a click.
    void returnOnClose() {
        auto program = startProgram();
        FoPagepair->show();
        QTest::keyClick(FoPagepair->BitBtnClose, Qt::Key_Return);
        QVERIFY(program->app->Terminated());
        QVERIFY(!FoPagepair->isVisible());
    }

    // Tab and Shift+Tab move the focus out of the help text instead of inserting a tab; the
    // text stays editable, and Escape closes the window.
    void tabLeavesTheAboutText() {
        auto program = startProgram({}, "help");
        ForAbout->Show();
        QVERIFY(QTest::qWaitForWindowActive(ForAbout));
        QPlainTextEdit* memo = ForAbout->Memo1;
        for (Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
            memo->setFocus();
            QVERIFY(memo->hasFocus());
            QTest::keyClick(memo, Qt::Key_Tab, modifiers);
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(ForAbout->BBOK));
            QCOMPARE(memo->toPlainText(), QString("help"));
        }
        memo->setFocus();
        memo->moveCursor(QTextCursor::End);
        QTest::keyClicks(memo, "!");
        QCOMPARE(memo->toPlainText(), QString("help!"));
        // From the button, Return answers it.
        ForAbout->BBOK->setFocus();
        QTest::keyClick(ForAbout->BBOK, Qt::Key_Return);
        QVERIFY(!ForAbout->isVisible());
        ForAbout->Show();
        QTest::keyClick(memo, Qt::Key_Escape);
        QVERIFY(!ForAbout->isVisible());
        QCOMPARE(memo->toPlainText(), QString("help!"));
        QVERIFY(!program->app->Terminated());
    }

    // The message boxes of the real host, the font label, the status line and the About
    // text show each payload as it is, never rendered.
    void htmlIsShownAsPlainText_data() {
        QTest::addColumn<QString>("payload");
        for (const auto& row : HtmlPayloads)
            QTest::newRow(row[0]) << QString(row[1]);
    }
    void htmlIsShownAsPlainText() {
        QFETCH(QString, payload);
        QVERIFY2(Qt::mightBeRichText(payload), "Qt would not take this for rich text anyway");
        const std::string bytes = payload.toStdString();

        const std::vector<std::pair<const char*, std::function<void(QtDialogHost&)>>> boxes = {
            {"ShowMessage", [&](QtDialogHost& h) { h.showMessage("pagepair", bytes); }},
            {"MessageDlg",
             [&](QtDialogHost& h) { h.messageDlg("Warning", bytes, mtWarning, mbOK); }},
            {"error box", [&](QtDialogHost& h) { h.errorBox("pagepair", bytes); }},
        };
        for (const auto& [name, show] : boxes) {
            const ShownBox box = showThroughQt(show);
            QVERIFY2(box.seen, name);
            QCOMPARE(box.text, payload);
            QCOMPARE(box.labelFormat, Qt::PlainText);
            QCOMPARE(box.boxFormat, Qt::PlainText);
        }
        // A file's name beneath "File Error" is outside text too.
        const std::vector<std::pair<const char*, std::function<void(QtDialogHost&)>>> details = {
            {"ShowMessage",
             [&](QtDialogHost& h) { h.showMessage("pagepair", "File Error", bytes); }},
            {"error box",
             [&](QtDialogHost& h) { h.errorBox("pagepair", "File not found.", bytes); }},
        };
        for (const auto& [name, show] : details) {
            const ShownBox box = showThroughQt(show);
            QVERIFY2(box.seen, name);
            QCOMPARE(box.informative, payload);
            QCOMPARE(box.informativeFormat, Qt::PlainText);
        }

        // The face name from the settings file, the file name from Open, the help text.
        auto program = startProgram("/d/\r\n" + bytes + "\r\n9\r\n", bytes + "\r\nmore");
        QLabel* label = FoPagepair->LabFont;
        QCOMPARE(label->text(), "Font:" + payload + "\n  Size:9");
        QVERIFY(Qt::mightBeRichText(label->text()));
        QCOMPARE(label->textFormat(), Qt::PlainText);

        program->host->expectOpen(true, program->path(bytes));
        FoPagepair->BitBtnOpen->Click();
        QCOMPARE(FoPagepair->StatusBar1->SimpleText(), "  " + payload);
        auto* status = FoPagepair->StatusBar1->findChild<QLabel*>();
        QVERIFY(Qt::mightBeRichText(status->text()));
        QCOMPARE(status->textFormat(), Qt::PlainText);

        QCOMPARE(ForAbout->Memo1->toPlainText(), payload + "\nmore");
        QCOMPARE(program->host->unexpected, QStringList());
    }

    // std::bad_alloc from a command, from start-up or from a job says what could not be done.
    void outOfMemorySaysWhat_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("message");
        QTest::newRow("Open") << "BitBtnOpen"
                              << "Not enough memory to choose the file to print.";
        QTest::newRow("Font") << "BBFont"
                              << "Not enough memory to choose the printer font.";
        QTest::newRow("About") << "BBAbout"
                               << "Not enough memory to show the About window.";
        QTest::newRow("Print") << "BBPrint"
                               << "Not enough memory to print.";
        QTest::newRow("a sheet of the print job") << "TextOut"
                                                  << "Not enough memory to print.";
        QTest::newRow("the unattended job") << "unattended"
                                            << "Not enough memory to print.";
        QTest::newRow("start-up") << "Orientation"
                                  << "Not enough memory to start.";
    }
    void outOfMemorySaysWhat() {
        QFETCH(QString, where);
        QFETCH(QString, message);
        TestProgram program;
        program.writeFile("Pagepair.txt", "help");
        program.writeFile("f.txt", "one\r\ntwo\r\n");
        const std::string op = where == "unattended" ? "TextOut" : where.toStdString();
        program.printer->beforeCall = [op](const std::string& call) {
            if (call == op) throw std::bad_alloc();
        };
        if (where == "unattended") {
            SetCommandLine({program.app->ExeName(), program.path("f.txt")});
            program.host->expectPrinterSetup(true);
        }
        program.start();
        if (where.startsWith("B")) {
            TBitBtn* b = mainButton(where);
            b->OnClick = [] { throw std::bad_alloc(); };
            b->Click();
        } else if (where == "TextOut") {
            program.host->expectOpen(true, program.path("f.txt"));
            FoPagepair->BitBtnOpen->Click();
            program.host->expectPrint(true);
            FoPagepair->BBPrint->Click();
        }
        QCOMPARE(program.host->messages, QStringList{"Error|pagepair|" + message});
        QCOMPARE(program.host->unexpected, QStringList());
        // The program goes on: the windows are there and nothing was left printing.
        QCOMPARE(program.printer->Printing(), false);
        QVERIFY(Application->MainForm() == FoPagepair);
    }

    // Qt's own dialog (no platform theme runs offscreen) shows no file-type list and hands
    // back the name typed into it, a name that need not exist.
    void qtFileDialog() {
        QTemporaryDir folder;
        const QString name = QString::fromUtf8("not there yet, na\u00efve #1.txt");
        TOpenDialog dialog;
        dialog.InitialDir = folder.path().toStdString() + "/";
        bool seen = false, typeListShown = true;
        int tries = 0;
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* edit = box ? box->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            if (!edit) {
                if (++tries > 250)
                    for (QWidget* w : QApplication::topLevelWidgets())
                        if (auto* other = qobject_cast<QDialog*>(w)) other->reject();
                return;
            }
            seen = true;
            typeListShown = box->findChild<QWidget*>("fileTypeCombo")->isVisible();
            edit->setText(name);
            static_cast<QDialog*>(box)->accept();
        });
        poll.start();
        QtDialogHost host;
        QVERIFY(host.open(dialog));
        QVERIFY(seen);
        QVERIFY(!typeListShown);
        QCOMPARE(QString::fromStdString(dialog.FileName), folder.filePath(name));
    }

    // The name a file dialog hands back as a URL is the file's bytes, in any encoding.
    void dialogUrlsKeepTheBytes_data() {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Windows-1252 byte from the portal")
            << QUrl("file:///home/ann/caf%E9.txt") << QByteArray("/home/ann/caf\xE9.txt");
        QTest::newRow("UTF-8 name") << QUrl::fromLocalFile(QString::fromUtf8("/d/na\u00efve.txt"))
                                    << QByteArray("/d/na\xC3\xAFve.txt");
        QTest::newRow("blanks, percent and hash")
            << QUrl::fromLocalFile("/d/a b%20#1?.txt") << QByteArray("/d/a b%20#1?.txt");
        QTest::newRow("line feed in a name")
            << QUrl("file:///d/a%0Ab.txt") << QByteArray("/d/a\nb.txt");
    }
    void dialogUrlsKeepTheBytes() {
        QFETCH(QUrl, url);
        QFETCH(QByteArray, bytes);
        QCOMPARE(QByteArray::fromStdString(LocalFileBytes(url)), bytes);
    }

    // The one line printed when no display can be opened says why.
    void noDisplayReason_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("display"); // "<unset>" for none
        QTest::addColumn<QStringList>("plugin");
        QTest::addColumn<QStringList>("loader");
        QTest::addColumn<QString>("reason");
        const QStringList loaderSays{"Could not load the Qt platform plugin \"xcb\" in \"\" even "
                                     "though it was found."};
        QTest::newRow("no DISPLAY")
            << ""
            << "<unset>" << QStringList() << loaderSays << "DISPLAY is not set";
        QTest::newRow("empty DISPLAY, xcb asked for")
            << "xcb"
            << "" << QStringList() << loaderSays << "DISPLAY is not set";
        QTest::newRow("no X server there")
            << ""
            << ":987" << QStringList{"could not connect to display :987"} << loaderSays
            << "could not connect to display :987";
        QTest::newRow("a plugin that is not installed")
            << "wayland"
            << "<unset>" << QStringList()
            << QStringList{"Could not find the Qt platform plugin \"wayland\" in \"\""}
            << "Could not find the Qt platform plugin \"wayland\" in \"\"";
        QTest::newRow("nothing said") << "eglfs"
                                      << ":0" << QStringList() << QStringList()
                                      << "the platform \"eglfs\" could not be started";
        QTest::newRow("a long message is cut")
            << ""
            << ":1" << QStringList{QString(200, 'x') + "\nsecond line"} << QStringList()
            << QString(80, 'x') + "...";
    }
    void noDisplayReason() {
        QFETCH(QString, platform);
        QFETCH(QString, display);
        QFETCH(QStringList, plugin);
        QFETCH(QStringList, loader);
        QFETCH(QString, reason);
        auto toVector = [](const QStringList& list) {
            std::vector<std::string> out;
            for (const QString& s : list)
                out.push_back(s.toStdString());
            return out;
        };
        const std::string displayBytes = display.toStdString();
        QCOMPARE(QString::fromStdString(NoDisplayReason(
                     platform.toStdString(), display == "<unset>" ? nullptr : displayBytes.c_str(),
                     toVector(plugin), toVector(loader))),
                 reason);
    }
};

QTEST_MAIN(TestDesktop)
#include "test_desktop.moc"
