// The preview: the sheets drawn on demand for pictures are the job's own sheets, the preview
// window shows any of them, and a huge file opens it at the cost of the sheets shown.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <fstream>
#include <random>
#include <unistd.h>

#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/PreviewWindow.h"
#include "platform/PrinterDialog.h"
#include "platform/Printers.h"

namespace {
// Lines of lengths that vary from line to line, so no two sheets look alike.
std::string raggedLines(int count) {
    std::string bytes;
    for (int i = 1; i <= count; ++i)
        bytes += std::to_string(i) + " " + std::string(std::size_t(i * 13 % 53), 'm') + "\r\n";
    return bytes;
}

std::string numberedLines(int count, const char* end = "\r\n") {
    std::string bytes;
    for (int i = 1; i <= count; ++i)
        bytes += "line " + std::to_string(i) + " of the text" + end;
    return bytes;
}

// Lines of every length with every kind of line end, enough of them that line ends fall
// across the reader's buffer ends; blank lines among them.
std::string mixedLines(std::size_t bytes) {
    std::mt19937 random(7);
    const char* ends[] = {"\r\n", "\n", "\r", "\r\n", " \t\r\n"};
    std::string out;
    for (int i = 1; out.size() < bytes; ++i) {
        const std::size_t length = random() % 160;
        out += std::to_string(i) + std::string(length, char('a' + i % 26)) + ends[random() % 5];
        if (random() % 7 == 0) out += "\r\n";
    }
    return out;
}

// Bytes this process has read so far.
long long bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

long long residentBytes() {
    std::ifstream statm("/proc/self/statm");
    long long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

// The share of pixels whose grey differs by more than a sixth of the scale, at a quarter of
// the size: the two renderers shade glyph edges their own ways, up to a pixel apart.
double differing(const QImage& fullA, const QImage& fullB) {
    const QImage a =
        fullA.scaled(fullA.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage b =
        fullB.scaled(fullB.size() / 4, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (std::abs(a.width() - b.width()) > 1 || std::abs(a.height() - b.height()) > 1) return 1.0;
    const QSize common = a.size().boundedTo(b.size());
    const QImage ga = a.copy(QRect(QPoint(), common)).convertToFormat(QImage::Format_Grayscale8);
    const QImage gb = b.copy(QRect(QPoint(), common)).convertToFormat(QImage::Format_Grayscale8);
    long long diff = 0;
    for (int y = 0; y < ga.height(); ++y)
        for (int x = 0; x < ga.width(); ++x)
            diff += std::abs(qGray(ga.pixel(x, y)) - qGray(gb.pixel(x, y))) > 42;
    return double(diff) / (double(ga.width()) * ga.height());
}

// The job's texts page by page: a two-up job's sheets are documents of their own, a
// listing's pages are split by NewPage.
QList<QStringList> pagesOf(const QStringList& log) {
    QList<QStringList> pages;
    for (const QString& entry : log) {
        if (entry == "BeginDoc" || entry == "NewPage") pages << QStringList();
        if (entry.startsWith("TextOut") && !pages.isEmpty()) pages.last() << entry;
    }
    return pages;
}

// A picture printer's settings as the job's PDF printer has them.
std::unique_ptr<CairoPrinter> pdfPrinter(TPrinterOrientation orientation) {
    auto printer = std::make_unique<CairoPrinter>();
    printer->SetPrinterName(CairoPrinter::PdfPrinterName);
    printer->SetPageSize(QPageSize(QPageSize::A4));
    printer->SetOrientation(orientation);
    return printer;
}

std::unique_ptr<PreviewWindow> windowFor(const std::string& file, TPrinterOrientation o) {
    auto printer = pdfPrinter(o);
    auto source = SheetPreview()(*printer, file);
    return std::make_unique<PreviewWindow>(std::move(printer), std::move(source), file);
}
} // namespace

class TestPreview : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support propagate).*"));
    }
    void sheetsAreTheJobsSheets_data();
    void sheetsAreTheJobsSheets();
    void windowSheetIsThePdfsPage_data();
    void windowSheetIsThePdfsPage();
    void windowMoves_data();
    void windowMoves();
    void hugeFileOpensAtTheCostOfTheSheetShown();
    void dialogOpensTheWindow_data();
    void dialogOpensTheWindow();
    void dialogPictureShowsTheMode_data();
    void dialogPictureShowsTheMode();
};

void TestPreview::sheetsAreTheJobsSheets_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("strip");
    QTest::addColumn<QByteArray>("text");
    const QByteArray numbered = QByteArray::fromStdString(numberedLines(300));
    const QByteArray mixed = QByteArray::fromStdString(mixedLines(300 * 1024));
    std::string longLines;
    for (int i = 1; i <= 90; ++i)
        longLines += std::to_string(i) + std::string(std::size_t(i * 7 % 330), 'w') + "\r\n";
    QTest::newRow("two-up, numbered lines") << true << true << numbered;
    QTest::newRow("two-up, mixed line ends, stripped") << true << true << mixed;
    QTest::newRow("two-up, mixed line ends, blank lines kept") << true << false << mixed;
    QTest::newRow("two-up, text after Ctrl-Z left out")
        << true << true << QByteArray::fromStdString(numberedLines(250) + "\x1a" + "hidden\r\n");
    QTest::newRow("listing, numbered lines") << false << true << numbered;
    QTest::newRow("listing, mixed line ends") << false << true << mixed;
    // Lines wider than the page run on, onto pages that open with no header.
    QTest::newRow("listing, lines that run on to the next page")
        << false << true << QByteArray::fromStdString(longLines);
    QTest::newRow("two-up, empty file") << true << true << QByteArray();
}

// Every sheet drawn for a picture, in any order, is the job's sheet of that number, texts
// and positions exactly; the count is the job's.
void TestPreview::sheetsAreTheJobsSheets() {
    QFETCH(bool, twoUp);
    QFETCH(bool, strip);
    QFETCH(QByteArray, text);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", text.toStdString());
    program.start();
    RecordingPrinter& printer = *program.printer;
    FoPagepair->CBtwo->setChecked(twoUp);
    FoPagepair->CBStrip->setChecked(strip);
    CurrentFile = program.path("f.txt");
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    const QList<QStringList> job = pagesOf(printer.log);
    // An empty file prints nothing; its picture is one empty sheet with the footer.
    const int expected = std::max<int>(1, job.size());
    QVERIFY(text.isEmpty() || job.size() >= 3);

    printer.orientation = twoUp ? poLandscape : poPortrait;
    auto source = SheetPreview()(printer, CurrentFile);
    QCOMPARE(QString::fromStdString(source->Unit()), twoUp ? "Sheet" : "Page");
    std::vector<int> order;
    for (int k = expected; k >= 1; --k)
        order.push_back(k);
    std::vector<int> shuffled = order;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(3));
    order.insert(order.end(), shuffled.begin(), shuffled.end());
    for (int k : order) {
        printer.log.clear();
        QVERIFY2(source->Draw(printer, k), qPrintable(QString("sheet %1").arg(k)));
        if (!job.isEmpty()) QCOMPARE(printer.texts(), job[k - 1]);
    }
    QCOMPARE(source->Count(), std::optional<int>(expected));
    QVERIFY(!source->Draw(printer, expected + 1));
    // Counted afresh in steps, as the window's idle time does.
    auto counted = SheetPreview()(printer, CurrentFile);
    int steps = 0;
    while (!counted->CountStep(printer))
        QVERIFY(++steps < 100000);
    QCOMPARE(counted->Count(), std::optional<int>(expected));
}

void TestPreview::windowSheetIsThePdfsPage_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<int>("sheet");
    QTest::newRow("two-up sheet 1") << true << 1;
    QTest::newRow("two-up sheet 3") << true << 3;
    QTest::newRow("listing page 1, portrait with its header") << false << 1;
    QTest::newRow("listing page 3, portrait with its header") << false << 3;
}

// The window's sheet at 100% is the PDF job's page of that number, rendered at the window's
// resolution, but for edge shading; its second sheet is not (the first one, for sheet 2).
void TestPreview::windowSheetIsThePdfsPage() {
    QFETCH(bool, twoUp);
    QFETCH(int, sheet);
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) QSKIP("pdftoppm is missing");
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", raggedLines(600));
    auto owned = pdfPrinter(poLandscape);
    CairoPrinter& printer = *owned;
    SetPrinter(std::move(owned));
    printer.SetOutputFileName(QString::fromStdString(program.path("out.pdf")));
    program.start();
    printer.SetOrientation(poLandscape);
    FoPagepair->CBtwo->setChecked(twoUp);
    CurrentFile = program.path("f.txt");
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages.filter("Error"), QStringList());

    // The window as the dialog opens it, on the orientation chosen there.
    auto window = windowFor(CurrentFile, poLandscape);
    window->setFitted(false);
    window->showSheet(sheet);
    QCOMPARE(window->sheet(), sheet);
    const QImage shown = window->picture();
    QCOMPARE(shown.width() > shown.height(), twoUp);
    const QString dpi = QString::number(window->actualDpi());
    const QString pdf = QString::fromStdString(program.path("out.pdf"));
    const QString number = QString::number(sheet);
    QCOMPARE(
        QProcess::execute("pdftoppm", {"-r", dpi, "-png", "-singlefile", "-f", number, "-l", number,
                                       pdf, QString::fromStdString(program.path("page"))}),
        0);
    const QImage page(QString::fromStdString(program.path("page.png")));
    QVERIFY(!page.isNull());
    const int neighbour = sheet == 1 ? 2 : sheet - 1;
    window->showSheet(neighbour);
    QCOMPARE(window->sheet(), neighbour);
    const QImage other = window->picture();
    const double same = differing(shown, page), wrong = differing(other, page);
    qInfo("pixels differing from the PDF's page %d: %.4f for sheet %d, %.4f for sheet %d", sheet,
          same, sheet, wrong, neighbour);
    QVERIFY(same < 0.01);
    QVERIFY(wrong > 5 * same + 0.002);
}

void TestPreview::windowMoves_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<bool>("counted");
    QTest::addColumn<int>("sheet");
    using K = QList<int>;
    QTest::newRow("PageDown twice") << K{Qt::Key_PageDown, Qt::Key_PageDown} << false << 3;
    QTest::newRow("arrows on and back")
        << K{Qt::Key_Right, Qt::Key_Down, Qt::Key_Left} << false << 2;
    QTest::newRow("PageUp at the first") << K{Qt::Key_PageUp, Qt::Key_Up} << false << 1;
    QTest::newRow("past the last") << K(8, Qt::Key_PageDown) << false << 5;
    QTest::newRow("End once counted") << K{Qt::Key_End} << true << 5;
    QTest::newRow("Home after End") << K{Qt::Key_End, Qt::Key_Home} << true << 1;
    QTest::newRow("back from the last") << K{Qt::Key_End, Qt::Key_PageUp} << true << 4;
}

// The keys move between the sheets, within the file's; the label says where, with the count
// once it is known.
void TestPreview::windowMoves() {
    QFETCH(QList<int>, keys);
    QFETCH(bool, counted);
    QFETCH(int, sheet);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    // Five sheets on the window's paper, the last one half full.
    auto metrics = pdfPrinter(poLandscape);
    const int n = metrics->PageHeight() / metrics->Canvas()->TextHeight("X") - 2;
    program.writeFile("f.txt", numberedLines(4 * 2 * n + n));
    program.start();
    auto window = windowFor(program.path("f.txt"), poLandscape);
    if (counted) {
        window->countToTheEnd();
        QCOMPARE(window->count(), std::optional<int>(5));
    }
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    for (int key : keys)
        QTest::keyClick(window.get(), Qt::Key(key));
    QCOMPARE(window->sheet(), sheet);
    auto* label = window->findChild<QLabel*>("SheetNumber");
    QCOMPARE(label->textFormat(), Qt::PlainText);
    if (counted)
        QCOMPARE(label->text(), QString("Sheet %1 of %2").arg(sheet).arg(*window->count()));
    else if (!window->count())
        QCOMPARE(label->text(), QString("Sheet %1 (counting...)").arg(sheet));
    // The idle time finds the count on its own, and the label shows it.
    QTRY_VERIFY(window->count().has_value());
    QVERIFY(label->text().endsWith(" of " + QString::number(*window->count())));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QVERIFY(!window->isVisible());
}

// A file of 600 MB opens the window and shows its first sheets at the cost of what they hold:
// reading, memory and the source's own count of bytes stay small.
void TestPreview::hugeFileOpensAtTheCostOfTheSheetShown() {
    QTemporaryDir dir(QDir::tempPath() + "/pagepair-preview-XXXXXX");
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("huge.txt").toStdString();
    {
        std::string chunk;
        for (int i = 0; chunk.size() < 4 * 1024 * 1024; ++i)
            chunk += "a line of the huge file, number " + std::to_string(i) + "\r\n";
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 150; ++i)
            out << chunk;
    }
    QVERIFY(QFileInfo(QString::fromStdString(path)).size() >= 600LL * 1024 * 1024);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.start();
    const long long readBefore = bytesRead(), residentBefore = residentBytes();
    auto window = windowFor(path, poLandscape);
    for (int i = 0; i < 4; ++i)
        window->next();
    window->previous();
    QCOMPARE(window->sheet(), 4);
    const long long read = bytesRead() - readBefore;
    const long long grown = residentBytes() - residentBefore;
    qInfo("sheets 1 to 5 of a %lld-byte file: %llu bytes taken by the source, %lld read, "
          "%lld bytes more resident",
          QFileInfo(QString::fromStdString(path)).size(),
          static_cast<unsigned long long>(window->source().BytesRead()), read, grown);
    QVERIFY(!window->count().has_value());
    QVERIFY(window->source().BytesRead() < 64 * 1024);
    QVERIFY(read < 1024 * 1024);
    QVERIFY(grown < 64 * 1024 * 1024);
    // End waits for the count.
    window->last();
    QCOMPARE(window->sheet(), 4);
    // The idle time counts on, in steps that leave the window live.
    const std::uint64_t before = window->source().BytesRead();
    QTest::qWait(100);
    QVERIFY(window->source().BytesRead() > before + 1024 * 1024);
    // Closed while counting: nothing of it goes on (the reader takes 64 KiB at a time).
    window.reset();
    const long long afterClose = bytesRead();
    QTest::qWait(100);
    QVERIFY(bytesRead() - afterClose < 4096);
}

void TestPreview::dialogOpensTheWindow_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("byButton");
    QTest::newRow("two-up, the Preview button") << true << true;
    QTest::newRow("two-up, a click on the picture") << true << false;
    QTest::newRow("listing, the Preview button") << false << true;
}

// The print dialog opens the window on the paper, orientation and mode chosen; Escape closes
// it and the dialog goes on.
void TestPreview::dialogOpensTheWindow() {
    QFETCH(bool, twoUp);
    QFETCH(bool, byButton);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", numberedLines(600));
    program.start();
    FoPagepair->CBtwo->setChecked(twoUp);
    auto printer = pdfPrinter(poLandscape);
    QString title, number;
    QSize picture;
    bool dialogStayed = false;
    WhenDialogShows([&](QDialog* dialog) {
        WhenDialogShows([&](QDialog* window) {
            title = window->windowTitle();
            auto* preview = dynamic_cast<PreviewWindow*>(window);
            if (preview) {
                preview->setFitted(false);
                picture = preview->picture().size();
            }
            // Its keys are the window's shortcuts: they act once it is the active window,
            // which may come a moment after it shows, and the dialog the click came from can
            // take the activation back in between; a key that found another window active did
            // nothing, so it is sent again.
            auto* label = window->findChild<QLabel*>("SheetNumber");
            const QString first = label->text();
            for (int attempt = 0; attempt < 5 && label->text() == first; ++attempt) {
                window->activateWindow();
                if (!QTest::qWaitForWindowActive(window))
                    qWarning("the preview never became active");
                QTest::keyClick(window, Qt::Key_PageDown);
                if (label->text() == first) QTest::qWait(100);
            }
            number = label->text();
            QTest::keyClick(window, Qt::Key_Escape);
        });
        if (byButton)
            dialog->findChild<QPushButton*>("PreviewButton")->click();
        else
            QTest::mouseClick(dialog->findChild<QLabel*>("Preview"), Qt::LeftButton);
        dialogStayed = dialog->isVisible();
        dialog->reject();
    });
    QVERIFY(!RunPrinterDialog(*printer, true, program.path("f.txt"), nullptr));
    QCOMPARE(title, QString("Preview - f.txt"));
    QVERIFY2(number.startsWith(twoUp ? "Sheet 2" : "Page 2"), qPrintable(number));
    QVERIFY(!picture.isEmpty());
    QCOMPARE(picture.width() > picture.height(), twoUp);
    QVERIFY(dialogStayed);
    QCOMPARE(printer->Orientation(), poLandscape);
}

void TestPreview::dialogPictureShowsTheMode_data() {
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<bool>("landscapeChosen");
    QTest::addColumn<bool>("landscapeShown");
    QTest::newRow("two-up, landscape") << true << true << true;
    QTest::newRow("two-up, portrait") << true << false << false;
    QTest::newRow("listing, landscape chosen") << false << true << false;
    QTest::newRow("listing, portrait chosen") << false << false << false;
}

// Without "Print 2 Pages on 1" the dialog's picture is the listing's portrait page, whatever
// orientation is chosen for the sheets; with it, the sheet in the orientation chosen.
void TestPreview::dialogPictureShowsTheMode() {
    QFETCH(bool, twoUp);
    QFETCH(bool, landscapeChosen);
    QFETCH(bool, landscapeShown);
    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    program.writeFile("f.txt", numberedLines(600));
    program.start();
    FoPagepair->CBtwo->setChecked(twoUp);
    auto printer = pdfPrinter(landscapeChosen ? poLandscape : poPortrait);
    QSize shown;
    WhenDialogShows([&](QDialog* dialog) {
        shown = dialog->findChild<QLabel*>("Preview")->pixmap().size();
        dialog->reject();
    });
    QVERIFY(!RunPrinterDialog(*printer, true, program.path("f.txt"), nullptr));
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.width() > shown.height(), landscapeShown);
    // The printer keeps the orientation it had: the dialog was cancelled.
    QCOMPARE(printer->Orientation(), landscapeChosen ? poLandscape : poPortrait);
}

QTEST_MAIN(TestPreview)
#include "test_preview.moc"
