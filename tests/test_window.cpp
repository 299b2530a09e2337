// The main window as stored in its form description, and its label after start-up.
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/TextEngine.h"

namespace {
// The files are written before start, so that they are there when the program comes up. Empty
// settings mean no Pagepair.cfg at all, not an empty one. The tests keep the returned pointer to
// their end, while they use the global FoPagepair.
std::unique_ptr<TestProgram> startProgram(const std::string& settings = {}) {
    auto program = std::make_unique<TestProgram>();
    program->writeFile("Pagepair.txt", "help\r\n");
    if (!settings.empty()) program->writeFile("Pagepair.cfg", settings);
    program->start();
    return program;
}
} // namespace

// Each test, and each row of a table, starts a program of its own, so a changed handler or enabled
// state does not reach the next one.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void components_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("cls");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("checked"); // -1: not a check box
        QTest::addColumn<int>("tab");     // place in the window's tab order, -1: none
        // The component's name serves both as the row's label and as the value looked up in the
        // window.
        auto row = [](const char* name, const char* cls, const char* parent, QRect geometry,
                      const char* caption, bool enabled, int checked, int tab) {
            QTest::newRow(name) << name << cls << parent << geometry << caption << enabled
                                << checked << tab;
        };
        row("Panel1", "QFrame", "FoPagepair", {0, 0, 378, 49}, "", true, -1, -1);
        row("BitBtnOpen", "TBitBtn", "Panel1", {0, 0, 97, 49}, "&Open...", true, -1, 0);
        row("BitBtnClose", "TBitBtn", "Panel1", {97, 0, 96, 49}, "&Close", true, -1, 1);
        // Positions are relative to the parent. BitBtnClose covers columns 97 to 192 and this
        // button starts at 192, so the two share one column; the stored numbers are checked as
        // they are.
        row("BBFont", "TBitBtn", "Panel1", {192, 0, 89, 49}, "&Font", true, -1, 2);
        row("BBAbout", "TBitBtn", "Panel1", {280, 0, 97, 49}, "&About", true, -1, 3);
        row("Panel2", "QFrame", "FoPagepair", {0, 49, 378, 49}, "", true, -1, -1);
        row("CBStrip", "QCheckBox", "Panel2", {9, 12, 113, 25}, "Strip Blank Lines", true, 1, 4);
        row("CBtwo", "QCheckBox", "Panel2", {241, 12, 113, 25}, "Print 2 Pages on 1", true, 1, 5);
        row("Panel3", "QFrame", "FoPagepair", {0, 98, 378, 49}, "", true, -1, -1);
        // Disabled at start, yet it keeps place 6: the focus chain holds disabled controls too.
        row("BBPrint", "TBitBtn", "Panel3", {136, 0, 97, 49}, "&Print", false, -1, 6);
        // 261 + 19 = 280, so the bar ends at the window's lower edge.
        row("StatusBar1", "TStatusBar", "FoPagepair", {0, 261, 378, 19}, "", true, -1, -1);
    }
    void components() {
        QFETCH(QString, name);
        QFETCH(QString, cls);
        QFETCH(QString, parent);
        QFETCH(QRect, geometry);
        QFETCH(QString, caption);
        QFETCH(bool, enabled);
        QFETCH(int, checked);
        QFETCH(int, tab);
        auto program = startProgram();
        auto* w = FoPagepair->findChild<QWidget*>(name);
        // Leaves the test when the name is not found, before the pointer is used below.
        QVERIFY(w);
        QCOMPARE(QString(w->metaObject()->className()), cls);
        QCOMPARE(w->parentWidget()->objectName(), parent);
        QCOMPARE(w->geometry(), geometry);
        QCOMPARE(w->isEnabled(), enabled);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QCOMPARE(button->text(), caption);
            // For the rows with -1 this expects an unchecked button, since only 1 compares as
            // checked.
            QCOMPARE(button->isChecked(), checked == 1);
            // The caption's ampersand is the access key.
            QCOMPARE(button->shortcut(), QKeySequence::mnemonic(caption));
            if (checked < 0) QVERIFY(!button->icon().isNull());
        }
        if (auto* panel = qobject_cast<QFrame*>(w); panel && cls == "QFrame") {
            QCOMPARE(panel->frameShape(), QFrame::Panel);
            QCOMPARE(panel->frameShadow(), QFrame::Raised);
        }
        // The window's focus chain, controls that take focus only.
        QStringList order;
        QWidget* start = FoPagepair->BitBtnOpen;
        QWidget* it = start;
        // The chain is a ring, so the walk ends when it is back at its start. Starting from
        // BitBtnOpen makes that button place 0; a panel takes no tab focus, is not in the list,
        // and indexOf gives the -1 of its row.
        do {
            if (it->focusPolicy() & Qt::TabFocus) order << it->objectName();
            it = it->nextInFocusChain();
        } while (it != start);
        QCOMPARE(order.indexOf(name), tab);
    }

    void window() {
        auto program = startProgram();
        TFoPagepair* w = FoPagepair;
        QCOMPARE(w->windowTitle(), "Pagepair+");
        QCOMPARE(w->pos(), QPoint(211, 122));
        QCOMPARE(w->size(), QSize(378, 280));
        // A fixed single border: the frame cannot be dragged.
        QCOMPARE(w->minimumSize(), QSize(378, 280));
        QCOMPARE(w->maximumSize(), QSize(378, 280));
        QVERIFY(w->windowFlags() & Qt::WindowMinimizeButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowMaximizeButtonHint);
        QVERIFY(w->windowFlags() & Qt::WindowSystemMenuHint);
        // QFont returns the name that was asked for, while QFontInfo below tells the family really
        // used, so the two may differ.
        QCOMPARE(w->font().family(), "MS Sans Serif");
        QCOMPARE(w->font().pointSize(), 8);
        // Drawn in Liberation Sans, which Qt finds under that name without a fallback search.
        QCOMPARE(QFontInfo(w->font()).family(), "Liberation Sans");
        // hasFamily also accepts aliases, while families lists real families only. Together the
        // two lines show that the name is an alias and not an installed font.
        QVERIFY(QFontDatabase::hasFamily("MS Sans Serif"));
        QVERIFY(!QFontDatabase::families().contains("MS Sans Serif"));
        QVERIFY(!w->windowIcon().isNull());
        // Starting the program leaves the window hidden; a test that needs it on screen has to
        // show it.
        QVERIFY(!w->isVisible());
        // Hints are kept but never shown.
        QCOMPARE(w->BitBtnOpen->hint(), "Select the file to Process.");
        QCOMPARE(w->BitBtnClose->hint(), "Ends the Program.");
        for (TBitBtn* b : {w->BBFont, w->BBAbout, w->BBPrint})
            QCOMPARE(b->hint(), QString());
        for (QWidget* child : w->findChildren<QWidget*>())
            QCOMPARE(child->toolTip(), QString());
        QCOMPARE(w->BitBtnClose->Kind(), bkClose);
        for (TBitBtn* b : {w->BitBtnOpen, w->BBFont, w->BBAbout, w->BBPrint})
            QCOMPARE(b->Kind(), bkCustom);
        // Simple mode: one text across the bar, empty at start.
        QCOMPARE(w->StatusBar1->SimpleText(), QString());
        // A second label would mean that the bar is split into several texts.
        QCOMPARE(w->StatusBar1->findChildren<QLabel*>().size(), 1);
        QCOMPARE(w->StatusBar1->isSizeGripEnabled(), false);
        // The dialogs' stored settings.
        QCOMPARE(w->FontDialog1.Font, TFont());
        QCOMPARE(w->FontDialog1.Color, clWindowText);
        QCOMPARE(w->OpenDialog1.InitialDir, std::string());
        QCOMPARE(w->OpenDialog1.FileName, std::string());
    }

    // Every caption fits the room the style leaves it in the stored geometry (the glyph
    // and its gap included), so none is cut.
    void captionsFit() {
        auto program = startProgram();
        for (QAbstractButton* b : FoPagepair->findChildren<QAbstractButton*>()) {
            QStyleOptionButton option;
            option.initFrom(b);
            option.rect = b->rect();
            option.text = b->text();
            // Check boxes and push buttons need different room: the style's check box contents
            // leave out the box itself, but the push button contents include the glyph.
            const bool box = qobject_cast<QCheckBox*>(b);
            const QRect room = b->style()->subElementRect(
                box ? QStyle::SE_CheckBoxContents : QStyle::SE_PushButtonContents, &option, b);
            // The ampersand marks the access key and is not drawn, so "&Print" is measured as
            // "Print". The copy keeps the button's own caption unchanged.
            int needed = b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&'));
            // The glyph's width and a gap of 4 pixels come out of the same room as the caption.
            if (!box) needed += b->iconSize().width() + 4;
            QVERIFY2(needed <= room.width(),
                     qPrintable(b->objectName() + " needs " + QString::number(needed) + ", has " +
                                QString::number(room.width())));
            QVERIFY(b->fontMetrics().height() <= room.height());
        }
        QVERIFY(FoPagepair->LabFont->width() >= FoPagepair->LabFont->sizeHint().width());
    }

    // A font database that Qt builds anew (here: an application font removed) forgets
    // aliases; the windows' family is given its name again.
    void windowFamilyAfterFontsChange() {
        auto program = startProgram();
        const int id = QFontDatabase::addApplicationFont(
            "/usr/share/fonts/truetype/liberation/LiberationSerif-Regular.ttf");
        // The id is -1 if the font file could not be loaded; then there would be nothing to remove
        // and no rebuild to test.
        QVERIFY(id >= 0);
        QVERIFY(QFontDatabase::removeApplicationFont(id));
        QVERIFY(QFontDatabase::hasFamily("MS Sans Serif"));
        // Having the name is not enough: it must lead to the same family as before the rebuild.
        QCOMPARE(QFontInfo(QFont("MS Sans Serif", 8)).family(), "Liberation Sans");
    }

    // The label names the printer font but is drawn in the font dialog's font, bold.
    void labelAfterStartUp_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("text");
        QTest::newRow("no settings file") << QByteArray() << "Font:Arial\n  Size:9";
        // The second line gives the face and the third the size; the first does not show in the
        // label.
        QTest::newRow("Courier New 10 in the settings")
            << QByteArray("/home/ann/\r\nCourier New\r\n10\r\n") << "Font:Courier New\n  Size:10";
        // Byte 0xE9 is é in windows-1252 but not valid UTF-8 on its own here, so the name comes
        // out right only if it is decoded from the code page.
        QTest::newRow("windows-1252 face")
            << QByteArray("/d/\r\nCaf\xE9\r\n10\r\n") << "Font:Caf\u00E9\n  Size:10";
        // "x" is not a number, and then the valid face is not shown either: the label keeps its
        // design text and, as checked below, the window's font.
        QTest::newRow("bad third line keeps the design caption")
            << QByteArray("/d/\r\nCourier New\r\nx\r\n") << "LabFont";
    }
    void labelAfterStartUp() {
        QFETCH(QByteArray, settings);
        QFETCH(QString, text);
        auto program = startProgram(settings.toStdString());
        QLabel* label = FoPagepair->LabFont;
        QCOMPARE(label->text(), text);
        QCOMPARE(label->pos(), QPoint(16, 160));
        QVERIFY(label->font().bold());
        if (text == "LabFont") {
            QCOMPARE(label->font().family(), "MS Sans Serif");
            QCOMPARE(label->font().pointSize(), 8);
            QCOMPARE(QFontInfo(label->font()).family(), "Liberation Sans");
        } else {
            // Holds for the Courier New rows as well: the settings change the label's words, not
            // the font it is drawn in.
            QCOMPARE(label->font().family(), "Arial");
            QCOMPARE(label->font().pointSize(), 9);
            // Drawn in the family that the printer draws Arial in, Liberation Sans here.
            const text::Font& printed = TextEngine::FontOf(FoPagepair->FontDialog1.Font);
            QCOMPARE(QString::fromStdString(printed.primary->family), "Liberation Sans");
            QCOMPARE(QFontInfo(label->font()).family(), "Liberation Sans");
            QVERIFY(QFontDatabase::hasFamily("Arial"));
        }
        // Sized to its text: both lines shown whole.
        QCOMPARE(label->size(), label->sizeHint());
        const QFontMetrics metrics(label->font());
        // One line's height for each line break and one more for the last line: "Font:Arial\n
        // Size:9" has one break and needs two.
        QVERIFY(label->height() >= metrics.height() * text.count('\n') + metrics.height());
        for (const QString& line : text.split('\n'))
            QVERIFY(label->width() >= metrics.horizontalAdvance(line));
    }

    // Click runs OnClick even on a disabled button; the mouse cannot click one.
    void clickOfDisabledButton() {
        auto program = startProgram();
        int clicks = 0;
        TBitBtn* print = FoPagepair->BBPrint;
        // Takes the place of the program's own handler, so the clicks are counted and nothing is
        // printed.
        print->OnClick = [&] { ++clicks; };
        FoPagepair->show();
        QVERIFY(!print->isEnabled());
        // Qt gives no mouse clicks to a disabled widget, so the count stays 0.
        QTest::mouseClick(print, Qt::LeftButton);
        QCOMPARE(clicks, 0);
        print->Click();
        QCOMPARE(clicks, 1);
        print->setEnabled(true);
        // The same mouse click now gets through, which shows that the disabled state held back the
        // first one. The count goes from 1, left by Click, to 2.
        QTest::mouseClick(print, Qt::LeftButton);
        QCOMPARE(clicks, 2);
    }
};

// Widgets need a full application object, unlike the text file tests, so this main creates one.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
