// Today's PDFs look like the sheets of the engine that wrote them through cairo: pdftoppm of
// each page against the pictures kept in tests/data/reference/ (made by
// tests/make-reference-sheets from that engine, with the footer's clock fixed as here). Only
// edge shading may differ; every text row and every word starts where it did.
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include "Pagepairu.h"
#include "TestProgram.h"
#include "platform/Printers.h"

namespace {
const QString Data = QStringLiteral(PAGEPAIR_TEST_DATA "/reference/");

// Dark enough to be ink rather than a glyph's shaded edge.
constexpr int Ink = 128;

struct Span {
    int first, last;
};

// The runs of rows that hold ink: a page's text rows, as the eye finds them.
QList<Span> inkRows(const QImage& image) {
    QList<Span> rows;
    int start = -1;
    for (int y = 0; y <= image.height(); ++y) {
        bool ink = false;
        for (int x = 0; y < image.height() && x < image.width() && !ink; ++x)
            ink = qGray(image.pixel(x, y)) < Ink;
        if (ink && start < 0) start = y;
        if (!ink && start >= 0) {
            rows.push_back({start, y - 1});
            start = -1;
        }
    }
    return rows;
}

// How far the ink in a box of `now` lies from the same box of `before`, in whole pixels up to
// three either way: the shift that matches the darkness best, by the sum of differences, and
// clearly better than none (antialiasing alone shifts nothing).
QPoint shiftOf(const QImage& before, const QImage& now, QRect box) {
    auto cost = [&](int dx, int dy) {
        long long sum = 0;
        for (int y = box.top(); y <= box.bottom(); ++y)
            for (int x = box.left(); x <= box.right(); ++x) {
                const int a = 255 - qGray(before.pixel(x, y));
                const QPoint p(x + dx, y + dy);
                const int b = now.rect().contains(p) ? 255 - qGray(now.pixel(p)) : 0;
                sum += std::abs(a - b);
            }
        return sum;
    };
    const long long still = cost(0, 0);
    QPoint best;
    long long bestCost = still;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
            if (const long long c = cost(dx, dy); c < bestCost) {
                bestCost = c;
                best = QPoint(dx, dy);
            }
    return bestCost * 10 < still * 8 ? best : QPoint();
}

// The greys of the kept pictures (ImageMagick's -depth 4), so both sides meet the ink
// threshold alike.
QImage inSixteenGreys(QImage image) {
    image = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            line[x] = uchar((line[x] * 15 + 127) / 255 * 17);
    }
    return image;
}

bool hasInk(const QImage& image, QRect box) {
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (qGray(image.pixel(x, y)) < Ink) return true;
    return false;
}
} // namespace

class TestReferenceSheets : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support propagate).*"));
    }
    void pagesLookAsTheCairoEnginesDid_data();
    void pagesLookAsTheCairoEnginesDid();
};

void TestReferenceSheets::pagesLookAsTheCairoEnginesDid_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("twoUp");
    QTest::addColumn<QString>("input");
    QTest::addColumn<int>("page");
    QFile cases(Data + "cases");
    QVERIFY(cases.open(QIODevice::ReadOnly | QIODevice::Text));
    while (!cases.atEnd()) {
        const QStringList row = QString::fromUtf8(cases.readLine()).simplified().split(' ');
        if (row.size() != 4 || row[0].startsWith('#')) continue;
        for (int page = 1; page <= row[3].toInt(); ++page)
            QTest::addRow("%s %s page %d", qPrintable(row[0]), qPrintable(row[1]), page)
                << row[0] + "-" + row[1] << (row[1] == "twoup") << row[2] << page;
    }
}

void TestReferenceSheets::pagesLookAsTheCairoEnginesDid() {
    QFETCH(QString, name);
    QFETCH(bool, twoUp);
    QFETCH(QString, input);
    QFETCH(int, page);
    if (QStandardPaths::findExecutable("pdftoppm").isEmpty()) QSKIP("pdftoppm is missing");
    const QImage before(Data + name + "-" + QString::number(page) + ".png");
    QVERIFY(!before.isNull());

    TestProgram program;
    program.writeFile("Pagepair.txt", "help");
    QVERIFY(QFile::copy(Data + input, QString::fromStdString(program.path(input.toStdString()))));
    auto owned = std::make_unique<CairoPrinter>();
    CairoPrinter& printer = *owned;
    printer.SetPrinterName(CairoPrinter::PdfPrinterName);
    SetPrinter(std::move(owned));
    const QString pdf = QString::fromStdString(program.path("out.pdf"));
    printer.SetOutputFileName(pdf);
    program.start();
    FoPagepair->CBtwo->setChecked(twoUp);
    CurrentFile = program.path(input.toStdString());
    program.host->expectPrint(true);
    FoPagepair->BBPrint->Click();
    QCOMPARE(program.host->messages, QStringList());
    const QString number = QString::number(page);
    QCOMPARE(QProcess::execute("pdftoppm",
                               {"-r", "50", "-gray", "-png", "-singlefile", "-f", number, "-l",
                                number, pdf, QString::fromStdString(program.path("now"))}),
             0);
    const QImage now = inSixteenGreys(QImage(QString::fromStdString(program.path("now.png"))));
    QCOMPARE(now.size(), before.size());

    long long differing = 0;
    for (int y = 0; y < now.height(); ++y)
        for (int x = 0; x < now.width(); ++x)
            differing += std::abs(qGray(now.pixel(x, y)) - qGray(before.pixel(x, y))) > 64;
    const double share = double(differing) / (double(now.width()) * now.height());

    // Each text row of the old sheet, cut into pieces of a few words: each piece's ink lies
    // where it lay, within a pixel's shading.
    const QList<Span> rows = inkRows(before);
    constexpr int Piece = 40;
    int pieces = 0, moved = 0;
    for (const Span& row : rows)
        for (int x = 0; x + Piece <= before.width(); x += Piece) {
            const QRect box(x, row.first, Piece, row.last - row.first + 1);
            if (!hasInk(before, box)) continue;
            ++pieces;
            if (const QPoint shift = shiftOf(before, now, box); !shift.isNull()) {
                if (++moved <= 5)
                    qInfo("the text at (%d, %d) moved by (%d, %d) pixels", x, row.first, shift.x(),
                          shift.y());
            }
        }
    qInfo("%.5f of the pixels differ; %d of %d pieces of text rows moved", share, moved, pieces);
    QVERIFY(rows.size() >= 10);
    QCOMPARE(moved, 0);
    QVERIFY(share < 0.02);
    // The check sees a shift: the same page a pixel lower and to the right has moved.
    if (page == 1) {
        QImage lower(now.size(), now.format());
        lower.fill(Qt::white);
        QPainter(&lower).drawImage(QPoint(1, 1), now);
        const QRect box(0, rows[2].first, now.width() / 2, rows[2].last - rows[2].first + 1);
        QCOMPARE(shiftOf(before, lower, box), QPoint(1, 1));
    }
}

QTEST_MAIN(TestReferenceSheets)
#include "test_reference_sheets.moc"
