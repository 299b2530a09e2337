// The main window's commands Open, Font, About and Close, the real dialog host's dialogs and
// message boxes, and the program's pictures.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFontDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>
#include <functional>
#include <memory>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/Printers.h"
#include "platform/QtDialogHost.h"

namespace {
// Runs `act` on the next modal dialog once it is up. Whatever happens, every modal window is
// rejected after five seconds, so a test can fail but never hang.
void whenDialogShows(std::function<void(QWidget*)> act) {
    // Owned by the application, so a timer still pending when the tests end is freed.
    auto* timer = new QTimer(qApp);
    // Shared because this function returns before the timer first fires; the lambda's copies keep
    // the clock and the flag alive.
    auto clock = std::make_shared<QElapsedTimer>();
    auto acted = std::make_shared<bool>(false);
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, acted, act] {
        QWidget* modal = QApplication::activeModalWidget();
        // Counted from the call, not from the moment a dialog appears, and tested first, so it
        // also ends a dialog that act has handled but left open.
        if (clock->elapsed() >= 5000) {
            // Modal windows can be stacked. Each pass closes the topmost one, until none is left
            // to block the test.
            while (QWidget* open = QApplication::activeModalWidget()) {
                if (auto* d = qobject_cast<QDialog*>(open))
                    d->reject();
                else
                    open->close();
            }
        } else if (!*acted && modal && modal->isVisible()) {
            *acted = true;
            // The flag is set before the call because act may enter an event loop of its own,
            // where this timer fires again. The timer is kept running afterwards so that the time
            // limit still covers the dialog.
            act(modal);
            return;
        } else if (!*acted || modal) {
            // Keeps polling while no dialog has come yet, or while the one acted on is still up.
            return;
        }
        // Reached in two cases: the dialog was handled and has closed, or the time limit has
        // passed.
        timer->stop();
        timer->deleteLater();
    });
    timer->start(10);
}

// A key as the user presses it: to the widget that has the focus.
void press(QWidget* dialog, Qt::Key key) {
    // A dialog in which no child has the focus gets the key itself.
    QWidget* target = dialog->focusWidget() ? dialog->focusWidget() : dialog;
    QTest::keyClick(target, key);
}

TFont font(const std::string& name, int size, TFontStyles style = 0) {
    TFont f;
    f.SetName(name);
    f.SetSize(size);
    f.SetStyle(style);
    return f;
}
} // namespace

// Two kinds of test share this class. Those on the main window's commands run in a TestProgram
// with scripted answers, so no dialog opens; those on the dialogs themselves create a QtDialogHost
// and drive its windows through whenDialogShows. Slots ending in _data supply the rows for the
// slot of the same name.
class TestCommands : public QObject {
    Q_OBJECT
private slots:
    void open_data();
    void open();
    void openStartFolder_data();
    void openStartFolder();
    void fontOk();
    void fontCancelChangesNothing();
    void fontDialogReopensAtLastAcceptedFont();
    void chosenFontFamily_data();
    void chosenFontFamily();
    void realFontDialog_data();
    void realFontDialog();
    void aboutShowsOneWindow();
    void close_data();
    void close();
    void messageBoxes_data();
    void messageBoxes();
    void printerDialogs_data();
    void printerDialogs();
    void glyphs_data();
    void glyphs();
    void icon();
};

void TestCommands::open_data() {
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("currentFile");
    QTest::addColumn<bool>("printEnabled");
    QTest::addColumn<QString>("status");
    // The status text is two spaces and the name without its folder, so "/docs/report.txt" shows
    // as "  report.txt".
    QTest::newRow("ok") << true << "/docs/report.txt"
                        << "/docs/report.txt" << true << "  report.txt";
    QTest::newRow("cancel") << false << ""
                            << "" << false << "";
    // The chosen name is taken as it is, with no test that the file exists; Print is enabled all
    // the same.
    QTest::newRow("name of no existing file")
        << true << "/nowhere/new file.txt"
        << "/nowhere/new file.txt" << true << "  new file.txt";
    QTest::newRow("name without a folder") << true << "plain"
                                           << "plain" << true << "  plain";
}

void TestCommands::open() {
    QFETCH(bool, ok);
    QFETCH(QString, chosen);
    TestProgram program;
    // Without a help file, start-up reports "Help File not found", and the check below for no
    // messages would fail.
    program.writeFile("Pagepair.txt", "help");
    program.start();
    // Queued before the click, because the click runs the dialog at once; an answer added later
    // would leave that dialog unexpected and cancelled.
    program.host->expectOpen(ok, chosen.toStdString());
    FoPagepair->BitBtnOpen->click();
    QTEST(QString::fromStdString(CurrentFile), "currentFile");
    QTEST(FoPagepair->BBPrint->isEnabled(), "printEnabled");
    QTEST(FoPagepair->StatusBar1->SimpleText(), "status");
    QCOMPARE(program.host->unexpected, QStringList());
    QCOMPARE(program.host->messages, QStringList());
    // The file is neither read nor written by Open.
    QCOMPARE(program.settings(), std::string("<none>"));
}

void TestCommands::openStartFolder_data() {
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QString>("earlierChoice");
    QTest::addColumn<QString>("expected");
    // An empty settings column means that no settings file is written at all, not that an empty
    // one is.
    QTest::newRow("first run") << ""
                               << ""
                               << "Open start= name=";
    // The first line of the settings is the start folder; the font's name and size follow. No file
    // name is offered, since none has been chosen in this run.
    QTest::newRow("after a settings file") << "/home/me/texts/\r\nArial\r\n9\r\n"
                                           << ""
                                           << "Open start=/home/me/texts/ name=";
    // A choice made in this run wins over the settings. From "/srv/a/notes.txt" the dialog gets
    // the folder "/srv/a/" and the full path as its name.
    QTest::newRow("after an earlier Open") << "/home/me/texts/\r\nArial\r\n9\r\n"
                                           << "/srv/a/notes.txt"
                                           << "Open start=/srv/a/ name=/srv/a/notes.txt";
}

void TestCommands::openStartFolder() {
    QFETCH(QString, settings);
    QFETCH(QString, earlierChoice);
    QFETCH(QString, expected);
    TestProgram program;
    if (!settings.isEmpty()) program.writeFile("Pagepair.cfg", settings.toStdString());
    program.start();
    if (!earlierChoice.isEmpty()) {
        program.host->expectOpen(true, earlierChoice.toStdString());
        FoPagepair->BitBtnOpen->click();
    }
    // Cancelling is enough here: the host logs the folder and name it was given before it takes
    // the answer.
    program.host->expectOpen(false);
    FoPagepair->BitBtnOpen->click();
    // The last entry is the one under test, as the row with an earlier choice has logged a first
    // Open as well.
    QCOMPARE(program.host->dialogs.last(), expected);
    QCOMPARE(program.host->unexpected, QStringList());
}

void TestCommands::fontOk() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    // A reference, so the checks after the click read the printer's live font and not a copy made
    // before it.
    TFont& printerFont = program.printer->Canvas()->Font;
    // The printer's style belongs to the printing routines; the Font command leaves it be.
    printerFont.SetStyle(fsUnderline);
    const QColor labelColor = FoPagepair->LabFont->palette().color(QPalette::WindowText);
    // Italic and strike-out are in neither the printer's style nor the label's before the click,
    // so the checks below would show it if the chosen style leaked into one of them.
    program.host->expectFont(true, font("Courier New", 10, fsItalic | fsStrikeOut));
    FoPagepair->BBFont->click();

    QCOMPARE(printerFont.Name(), std::string("Courier New"));
    QCOMPARE(printerFont.Size(), 10);
    QCOMPARE(printerFont.Style(), TFontStyles(fsUnderline));
    const QFont label = FoPagepair->LabFont->font();
    QCOMPARE(label.family(), QString("Courier New"));
    QCOMPARE(label.pointSize(), 10);
    // The label stays bold although the chosen font is not: it takes over family and size but
    // keeps its own style.
    QVERIFY(label.bold());
    QVERIFY(!label.italic());
    QVERIFY(!label.strikeOut());
    QCOMPARE(FoPagepair->LabFont->palette().color(QPalette::WindowText), labelColor);
    QCOMPARE(FoPagepair->LabFont->text(), QString("Font:Courier New\n  Size:10"));
    // The label grows with its text.
    QVERIFY(FoPagepair->LabFont->width() >= FoPagepair->LabFont->sizeHint().width());
    // Nothing is saved until Print runs.
    QCOMPARE(program.settings(), std::string("<none>"));
    QCOMPARE(program.host->messages, QStringList());
}

void TestCommands::fontCancelChangesNothing() {
    TestProgram program;
    program.start();
    const QString caption = FoPagepair->LabFont->text();
    const QFont label = FoPagepair->LabFont->font();
    // A copy on purpose. Through a reference, the comparison after the click would hold the font
    // against itself and could not fail.
    const TFont before = program.printer->Canvas()->Font;
    program.host->expectFont(false);
    FoPagepair->BBFont->click();
    QCOMPARE(program.printer->Canvas()->Font, before);
    QCOMPARE(FoPagepair->LabFont->text(), caption);
    QCOMPARE(FoPagepair->LabFont->font(), label);
    // The dialog's font still equals a default TFont, which is the Arial 9 that the log below
    // shows.
    QCOMPARE(FoPagepair->FontDialog1.Font, TFont());
    QCOMPARE(program.host->dialogs, QStringList({"Font Arial 9"}));
}

void TestCommands::fontDialogReopensAtLastAcceptedFont() {
    // The settings name another printer font; the dialog still starts at its own Arial 9.
    TestProgram program;
    program.writeFile("Pagepair.cfg", "/tmp/\r\nCourier New\r\n14\r\n");
    program.start();
    // Style is given here too, because the dialog's own font keeps all that was accepted, unlike
    // the printer's font, whose style is left alone.
    program.host->expectFont(true, font("Liberation Serif", 12, fsBold | fsItalic));
    FoPagepair->BBFont->click();
    program.host->expectFont(false);
    FoPagepair->BBFont->click();
    // The second entry is logged as the dialog opens, so it shows the font accepted in the first
    // one. The 14 point Courier New of the settings appears in neither.
    QCOMPARE(program.host->dialogs, QStringList({"Font Arial 9", "Font Liberation Serif 12"}));
    QCOMPARE(FoPagepair->FontDialog1.Font, font("Liberation Serif", 12, fsBold | fsItalic));
    // A cancelled dialog keeps the printer font of the last OK.
    QCOMPARE(program.printer->Canvas()->Font.Name(), std::string("Liberation Serif"));
}

void TestCommands::chosenFontFamily_data() {
    QTest::addColumn<QString>("requested");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("kept");
    // A requested name may stand for another installed family. If the user leaves the dialog on
    // that real family, the requested name is kept, so "Arial" is not turned into "Liberation
    // Sans" by merely pressing OK.
    QTest::newRow("Arial kept as its real family") << "Arial"
                                                   << "Liberation Sans"
                                                   << "Arial";
    QTest::newRow("Courier New kept") << "Courier New"
                                      << "Liberation Mono"
                                      << "Courier New";
    // Family names are compared without regard to case, so "liberation sans" still counts as the
    // family behind Arial.
    QTest::newRow("case of the family") << "Arial"
                                        << "liberation sans"
                                        << "Arial";
    QTest::newRow("another family picked") << "Arial"
                                           << "DejaVu Serif"
                                           << "DejaVu Serif";
    QTest::newRow("a real family stays") << "Liberation Sans"
                                         << "Liberation Sans"
                                         << "Liberation Sans";
    // Courier New stands for Liberation Mono, as an earlier row shows, so Liberation Sans is a
    // real change. It is kept under its own name and not turned back into Arial, which was not
    // requested.
    QTest::newRow("from another alias to Liberation Sans") << "Courier New"
                                                           << "Liberation Sans"
                                                           << "Liberation Sans";
}

void TestCommands::chosenFontFamily() {
    QFETCH(QString, requested);
    QFETCH(QString, chosen);
    QFETCH(QString, kept);
    // The rows rest on this mapping of the installed fonts. Where it differs, the test stops here
    // and not at a puzzling result below.
    QCOMPARE(RealFontFamily("Arial"), QString("Liberation Sans"));
    QCOMPARE(QString::fromStdString(ChosenFontFamily(requested.toStdString(), chosen)), kept);
}

void TestCommands::realFontDialog_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<uint>("style");
    QTest::addColumn<uint>("color");
    QTest::newRow("Return keeps Arial") << "return" << true << "Arial" << 9 << 0u << clWindowText;
    // The colour number holds red in its lowest byte, so the choice "Red" is expected as 0x0000FF.
    // The name stays Arial even though the callback picks Liberation Sans, the real family behind
    // it.
    QTest::newRow("bold red 12") << "bold red 12" << true << "Arial" << 12 << uint(fsBold)
                                 << 0x0000FFu;
    // This action matches no branch in the callback, which just presses Return; the style is put
    // into the dialog's font before it opens and has to come back unchanged.
    QTest::newRow("style kept") << "style kept" << true << "Arial" << 9 << uint(fsBold | fsItalic)
                                << clWindowText;
    QTest::newRow("another family")
        << "mono" << true << "Liberation Mono" << 9 << 0u << clWindowText;
    QTest::newRow("Escape cancels") << "escape" << false << "Arial" << 9 << 0u << clWindowText;
}

void TestCommands::realFontDialog() {
    QFETCH(QString, action);
    QtDialogHost host;
    TFontDialog dialog;
    if (action == "style kept") dialog.Font.SetStyle(fsBold | fsItalic);
    // Has to be arranged first, since the call to host.font returns only once the dialog is
    // closed.
    whenDialogShows([action](QWidget* box) {
        auto* fonts = box->findChild<QFontDialog*>("FontChooser");
        auto* color = box->findChild<QComboBox*>("Color");
        // With a control missing no key is sent, and the time limit of whenDialogShows ends the
        // dialog.
        if (!fonts || !color) return;
        if (action == "bold red 12") {
            fonts->setCurrentFont(QFont("Liberation Sans", 12, QFont::Bold));
            color->setCurrentText("Red");
        } else if (action == "mono") {
            fonts->setCurrentFont(QFont("Liberation Mono", 9));
        }
        press(box, action == "escape" ? Qt::Key_Escape : Qt::Key_Return);
    });
    QTEST(host.font(dialog), "accepted");
    QTEST(QString::fromStdString(dialog.Font.Name()), "name");
    QTEST(dialog.Font.Size(), "size");
    QTEST(uint(dialog.Font.Style()), "style");
    QTEST(uint(dialog.Color), "color");
}

void TestCommands::aboutShowsOneWindow() {
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    FoPagepair->BBAbout->click();
    FoPagepair->BBAbout->click();
    int aboutWindows = 0;
    // Goes through all top-level widgets, hidden ones included, so a second About window would be
    // counted even if it were not on screen.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TForAbout*>(w)) ++aboutWindows;
    QCOMPARE(aboutWindows, 1);
    QVERIFY(ForAbout->isVisible());
    // Modeless: the main window still takes commands.
    QVERIFY(!ForAbout->isModal());
    QCOMPARE(program.host->messages, QStringList());
}

void TestCommands::close_data() {
    QTest::addColumn<bool>("titleBar");
    QTest::addColumn<bool>("aboutOpen");
    QTest::newRow("Close button") << false << false;
    QTest::newRow("Close button, About open") << false << true;
    QTest::newRow("title bar, About open") << true << true;
}

void TestCommands::close() {
    QFETCH(bool, titleBar);
    QFETCH(bool, aboutOpen);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    if (aboutOpen) FoPagepair->BBAbout->click();
    // Shows that start-up and opening About leave the program running, so the later check can only
    // be met by the closing itself.
    QVERIFY(!program.app->Terminated());
    if (titleBar)
        FoPagepair->close();
    else
        FoPagepair->BitBtnClose->click();
    QVERIFY(program.app->Terminated());
    QVERIFY(!FoPagepair->isVisible());
    // No question asked, nothing saved.
    QCOMPARE(program.host->messages, QStringList());
    QCOMPARE(program.host->unexpected, QStringList());
    QCOMPARE(program.settings(), std::string("<none>"));
    // The loop ends at once and takes the About window with it.
    program.app->Run();
    // Turns null when the window is deleted, which is how the test sees that DestroyForms reaches
    // the About window too. TestProgram's destructor calls DestroyForms again, so a second call
    // has to be acceptable.
    QPointer<TForAbout> about = ForAbout;
    program.app->DestroyForms();
    QVERIFY(about.isNull());
}

void TestCommands::messageBoxes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    // The icon is stored as a number because the table column is an int; ShowMessage is expected
    // without any icon.
    QTest::newRow("ShowMessage") << "message"
                                 << "pagepair" << int(QMessageBox::NoIcon);
    QTest::newRow("MessageDlg warning") << "warning"
                                        << "Warning" << int(QMessageBox::Warning);
    QTest::newRow("error box") << "error"
                               << "pagepair" << int(QMessageBox::Critical);
}

void TestCommands::messageBoxes() {
    QFETCH(QString, kind);
    QtDialogHost host;
    // Filled in by the callback while the box is up and checked after the host call has returned.
    // They start empty, and the icon at -1, so a box that did not appear cannot pass as a match.
    QString title, text;
    int icon = -1;
    QList<QAbstractButton*> buttons;
    whenDialogShows([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return;
        title = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons();
        // Clicks only if OK is the sole button. A box with other buttons is left to the time
        // limit, and the count below then fails.
        if (buttons.size() == 1 && box->standardButton(buttons.first()) == QMessageBox::Ok)
            buttons.first()->click();
    });
    if (kind == "message")
        host.showMessage("pagepair", "Help File not found");
    else if (kind == "warning")
        host.messageDlg(MessageDlgCaption(mtWarning), "Help File not found", mtWarning, mbOK);
    else
        host.errorBox("pagepair", "Help File not found");
    QTEST(title, "title");
    QTEST(icon, "icon");
    QCOMPARE(text, QString("Help File not found"));
    // Only the number is read: the box has closed by now, and the pointers in the list may no
    // longer be valid.
    QCOMPARE(buttons.size(), 1);
}

void TestCommands::printerDialogs_data() {
    QTest::addColumn<bool>("forPrinting");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("paper");
    QTest::addColumn<int>("copies");
    QTest::addColumn<QString>("outputFile");
    QTest::addColumn<bool>("jobPerSheet");
    // The name offered (after the printed file) is kept as "follow the printed file".
    QTest::newRow("set-up, Return keeps all")
        << false << "return" << true << int(poLandscape) << "A4" << 1 << "" << false;
    // Copies stays at 1 although the callback sets the first spin box it finds to 3; only the row
    // that changes the print dialog expects 3 copies.
    QTest::newRow("set-up, changes applied")
        << false << "change" << true << int(poPortrait) << "A5" << 1 << "/tmp/out.pdf" << true;
    // The changes are made in the dialog before Escape is pressed, so this row shows that they
    // reach the printer on acceptance and not while they are being entered.
    QTest::newRow("set-up, Escape cancels")
        << false << "change escape" << false << int(poLandscape) << "A4" << 1 << "" << false;
    QTest::newRow("print, copies applied")
        << true << "change" << true << int(poPortrait) << "A5" << 3 << "/tmp/out.pdf" << true;
    QTest::newRow("print, Escape cancels")
        << true << "change escape" << false << int(poLandscape) << "A4" << 1 << "" << false;
}

void TestCommands::printerDialogs() {
    QFETCH(bool, forPrinting);
    QFETCH(QString, action);
    QtDialogHost host;
    CairoPrinter printer;
    // Together with A4 and landscape, this is the starting state that the cancelled rows expect to
    // find again. Landscape and A4 differ from the portrait and A5 chosen in the dialog, so a
    // change is visible.
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    printer.SetPageSize(QPageSize(QPageSize::A4));
    printer.SetOrientation(poLandscape);
    QString title, offered;
    // A range chosen before is not offered again.
    printer.PrintRange = TPageRange{7, 7};
    whenDialogShows([&](QWidget* box) {
        QVERIFY(box->findChild<QRadioButton*>("AllSheets")->isChecked());
        title = box->windowTitle();
        // Read before the callback types another name, so it is the name the dialog itself
        // proposed.
        offered = box->findChild<QLineEdit*>("OutputFile")->text();
        if (action.startsWith("change")) {
            // The button is found by its caption, in which "&" marks the shortcut letter; a
            // changed caption would leave landscape selected and fail the orientation check.
            for (auto* radio : box->findChildren<QRadioButton*>())
                if (radio->text() == "P&ortrait") radio->setChecked(true);
            // The paper list is recognised by its contents: findText gives -1 in a list without
            // A5, and that list is left alone.
            for (auto* combo : box->findChildren<QComboBox*>()) {
                const int a5 = combo->findText(QPageSize(QPageSize::A5).name());
                if (a5 >= 0) combo->setCurrentIndex(a5);
            }
            if (auto* copies = box->findChild<QSpinBox*>()) copies->setValue(3);
            if (auto* file = box->findChild<QLineEdit*>("OutputFile"))
                file->setText("/tmp/out.pdf");
            if (auto* perSheet = box->findChild<QCheckBox*>("JobPerSheet"))
                perSheet->setChecked(true);
            // A range that runs backwards is turned round as it is typed.
            box->findChild<QRadioButton*>("SomeSheets")->setChecked(true);
            box->findChild<QSpinBox*>("ToSheet")->setValue(5);
            box->findChild<QSpinBox*>("FromSheet")->setValue(3);
        }
        // One action text carries two choices: its start decides whether values are changed, its
        // end which key closes the dialog. "change escape" does both.
        press(box, action.endsWith("escape") ? Qt::Key_Escape : Qt::Key_Return);
    });
    const bool accepted = forPrinting ? host.print(printer, "/docs/report.txt")
                                      : host.printerSetup(printer, "/docs/report.txt");
    // The set-up title names the file without its folder, so "/docs/report.txt" gives
    // "report.txt"; the print title names no file.
    QCOMPARE(title, QString(forPrinting ? "Print" : "Print Setup - report.txt"));
    // The PDF is offered under the printed file's name.
    QCOMPARE(offered, QDir::currentPath() + "/report.pdf");
    QTEST(accepted, "accepted");
    QCOMPARE(printer.PrinterName(), CairoPrinter::PdfPrinterName);
    QTEST(int(printer.Orientation()), "orientation");
    QFETCH(QString, paper);
    // Page sizes are compared by name, so a mismatch is reported as readable text.
    QCOMPARE(printer.PageSize().name(),
             QPageSize(paper == "A5" ? QPageSize::A5 : QPageSize::A4).name());
    QTEST(printer.Copies(), "copies");
    // An accepted dialog gives the PDF its full path, in the current folder here.
    QFETCH(QString, outputFile);
    QCOMPARE(printer.OutputFileName(), QString(outputFile).replace("<cwd>", QDir::currentPath()));
    QTEST(printer.JobPerSheet(), "jobPerSheet");
    // Sheets 3 to 5 when changed and accepted; every dialog starts from all sheets, and a
    // dialog cancelled leaves the range as it was.
    const bool ranged = accepted && action.startsWith("change");
    // Three outcomes: changed and accepted gives 3 to 5, accepted unchanged gives the default
    // range, and cancelled gives back the 7 to 7 set before the dialog.
    const TPageRange range = ranged ? TPageRange{3, 5} : accepted ? TPageRange{} : TPageRange{7, 7};
    QVERIFY(printer.PrintRange == range);
}

void TestCommands::glyphs_data() {
    QTest::addColumn<QString>("resource");
    QTest::addColumn<int>("face");
    for (const char* name : {"open", "font", "about", "print", "close"})
        QTest::newRow(name) << QString(":/resources/%1.xpm").arg(name) << 16;
    // The face is the side of one square picture in pixels: 18 for the OK button, 16 for the main
    // window's five commands.
    QTest::newRow("ok") << ":/resources/ok.xpm" << 18;
}

void TestCommands::glyphs() {
    QFETCH(QString, resource);
    QFETCH(int, face);
    QImage image(resource);
    QVERIFY(!image.isNull());
    // A picture holds two faces side by side, the enabled one on the left and the disabled one on
    // the right. For a face of 16 the image is therefore 32 by 16.
    QCOMPARE(image.size(), QSize(2 * face, face));
    // The bottom left pixel has the colour that stands for transparent. The last check of this
    // test looks at the same spot in the finished icon.
    QCOMPARE(image.pixel(0, face - 1), qRgb(0x80, 0x80, 0x00));
    // In this format each pixel reads as fully opaque, so the values can be compared directly with
    // those qRgb makes.
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    QSet<QRgb> enabled, disabled;
    for (int y = 0; y < face; ++y)
        for (int x = 0; x < face; ++x) {
            enabled << rgb.pixel(x, y);
            // The same row in the right half: for a face of 16, x = 0 reads column 16.
            disabled << rgb.pixel(face + x, y);
        }
    // The disabled face is grey and white on the transparent colour only.
    QCOMPARE(disabled,
             QSet<QRgb>({qRgb(0x80, 0x80, 0), qRgb(0x80, 0x80, 0x80), qRgb(255, 255, 255)}));
    // A picture of its own, at most sixteen colours.
    QVERIFY(enabled != disabled);
    // The transparent colour is one of them, so the enabled face has to be drawn in at least two
    // others.
    QVERIFY(enabled.size() >= 3);
    QVERIFY(enabled.size() <= 16);
    QIcon icon = GlyphIcon(resource);
    // The icon offers the size of a single face, 16 by 16 for "open", and not the double width of
    // the image.
    QCOMPARE(icon.availableSizes().value(0), QSize(face, face));
    QImage normal = icon.pixmap(face, face).toImage();
    // The corner that was olive in the image has become fully transparent in the icon.
    QCOMPARE(qAlpha(normal.pixel(0, face - 1)), 0);
}

void TestCommands::icon() {
    QImage image(":/resources/pagepair.xpm");
    QCOMPARE(image.size(), QSize(32, 32));
    QVERIFY(image.hasAlphaChannel());
    // A corner is clear and a pixel near the middle is solid, so the alpha channel is really used
    // and the picture is not blank.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(16, 16)), 255);
    TestProgram program;
    program.start();
    QVERIFY(!FoPagepair->windowIcon().isNull());
}

QTEST_MAIN(TestCommands)
#include "test_commands.moc"
