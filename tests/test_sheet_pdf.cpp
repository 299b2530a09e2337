// What the sheet shows, in real PDFs of "Print to PDF" read back with poppler and MuPDF: rare
// characters, tabs, the gutter between the columns, exact column starts, characters that no
// font has.
#include <QImage>
#include <QRegularExpression>
#include <QtTest>
#include <fontconfig/fontconfig.h>

#include "Pagepairu.h"
#include "PdfText.h"
#include "TestProgram.h"
#include "platform/Printers.h"
#include "platform/TextEngine.h"

namespace {
const double PointsPerPixel = 72.0 / 1200.0;

enum Mode { TwoUp, Listing };

struct Rare {
    const char* name;
    QByteArray bytes;
    QString text; // what the text layer gives back
};

// Noncharacters are carried as U+FFFD (cairo takes no other), the rest as themselves.
const QList<Rare>& rareCharacters() {
    static const QString replacement = QString(QChar(0xFFFD));
    static const QList<Rare> list{
        {"U+FFFE", "\xEF\xBF\xBE", replacement},
        {"U+FFFF", "\xEF\xBF\xBF", replacement},
        {"U+FDD0", "\xEF\xB7\x90", replacement},
        {"U+FDEF", "\xEF\xB7\xAF", replacement},
        {"U+1FFFE", "\xF0\x9F\xBF\xBE", replacement},
        {"U+10FFFF", "\xF4\x8F\xBF\xBF", replacement},
        {"private use U+E000", "\xEE\x80\x80", QString(QChar(0xE000))},
        {"private use U+F0000", "\xF3\xB0\x80\x80", QString::fromUcs4(U"\U000F0000")},
        {"U+FEFF", "\xEF\xBB\xBF", QString(QChar(0xFEFF))},
        {"soft hyphen", "\xC2\xAD", QString(QChar(0xAD))},
        {"lone combining mark", "\xCC\x81", QString(QChar(0x301))},
        {"unassigned U+0378", "\xCD\xB8", QString(QChar(0x378))},
        {"unassigned U+2FFFD", "\xF0\xAF\xBF\xBD", QString::fromUcs4(U"\U0002FFFD")},
    };
    return list;
}

// Recent left-to-right scripts that no installed font covers: each one's name and first
// letter.
struct Unfonted {
    QString name;
    char32_t first;
    // So many of its letters from the first, as UTF-8.
    QByteArray letters(int count) const {
        std::u32string s;
        for (int k = 0; k < count; ++k)
            s += first + char32_t(k);
        return QString::fromStdU32String(s).toUtf8();
    }
};
QList<Unfonted> scriptsWithoutFont() {
    const Unfonted candidates[] = {
        {"Vithkuqi", 0x10570}, {"Toto", 0x1E290}, {"Tangsa", 0x16A70}, {"Dives Akuru", 0x11900}};
    QList<Unfonted> out;
    FcInit();
    for (const Unfonted& c : candidates) {
        FcCharSet* set = FcCharSetCreate();
        for (char32_t k = 0; k < 3; ++k)
            FcCharSetAddChar(set, c.first + k);
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddCharSet(pattern, FC_CHARSET, set);
        FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
        FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
        const bool covered = fonts && fonts->nfont > 0;
        if (fonts) FcFontSetDestroy(fonts);
        FcObjectSetDestroy(objects);
        FcPatternDestroy(pattern);
        FcCharSetDestroy(set);
        if (!covered) out.push_back(c);
    }
    return out;
}

QStringList words(const PdfText& t) {
    QStringList out;
    for (const PdfWord& w : t.words)
        out << w.text;
    return out;
}

// Numbered lines "L001" .. that say which are printed.
QByteArray numberedLines(int count) {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += "L" + QByteArray::number(i).rightJustified(3, '0') + "\r\n";
    return out;
}
} // namespace

Q_DECLARE_METATYPE(Mode)

class TestSheetPdf : public QObject {
    Q_OBJECT

    std::unique_ptr<TestProgram> prog;
    CairoPrinter* pdf = nullptr;
    QString out;

    QPointF origin() const { return {pdf->Margins().left(), pdf->Margins().top()}; }
    double pitch() { return Printer()->Canvas()->TextHeight("X") * PointsPerPixel; }
    double pt(int pixels) const { return pixels * PointsPerPixel; }
    // The two-up sheet's rows a column.
    int rows() { return Printer()->PageHeight() / Printer()->Canvas()->TextHeight("X") - 2; }

    // The Print command on the file, its dialog confirmed: the status line it leaves.
    QString print(const QByteArray& bytes, Mode mode, bool strip = true) {
        prog->writeFile("notes.txt", bytes.toStdString());
        CurrentFile = prog->path("notes.txt");
        FoPagepair->CBtwo->setChecked(mode == TwoUp);
        FoPagepair->CBStrip->setChecked(strip);
        prog->host->expectPrint(true);
        try {
            FoPagepair->BBPrintClick(nullptr);
        } catch (const std::exception& e) {
            return QString("raised: ") + e.what();
        }
        return FoPagepair->StatusBar1->SimpleText();
    }

    // One two-up sheet of these rows (left, right) through the real printer.
    QString printRows(const QList<QPair<std::string, std::string>>& rowTexts) {
        const int n = rows();
        for (int i = 0; i < rowTexts.size(); ++i) {
            SheetLines[std::size_t(i + 1)] = rowTexts[i].first;
            SheetLines[std::size_t(n + i + 1)] = rowTexts[i].second;
        }
        pdf->SetOutputFileName(out + "/rows.pdf");
        PrintSheet(n);
        Printer()->WaitForJobs();
        Printer()->EndCommand();
        return pdf->LastOutputFile();
    }

private slots:
    void init() {
        prog = std::make_unique<TestProgram>();
        auto printer = std::make_unique<CairoPrinter>();
        pdf = printer.get();
        pdf->SetPrinterName(CairoPrinter::PdfPrinterName);
        SetPrinter(std::move(printer));
        prog->start();
        out = QString::fromStdString(prog->exeDir()) + "out";
        QVERIFY(QDir().mkpath(out));
        pdf->SetOutputFileName(out + "/notes.pdf");
    }

    void cleanup() {
        if (qEnvironmentVariableIsSet("PAGEPAIR_KEEP_PDF")) prog->dir.setAutoRemove(false);
        prog.reset();
        pdf = nullptr;
    }

    // No character fails a job: a line of rare characters on the second sheet of three, in
    // both modes and both kinds of job. Every sheet prints, every line with it, and the text
    // layer carries each character.
    void rareCharactersPrint_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("perSheet");
        QTest::newRow("two-up, bound") << TwoUp << false;
        QTest::newRow("two-up, a job for each sheet") << TwoUp << true;
        QTest::newRow("listing, bound") << Listing << false;
        QTest::newRow("listing, a job for each sheet") << Listing << true;
    }
    void rareCharactersPrint() {
        QFETCH(Mode, mode);
        QFETCH(bool, perSheet);
        pdf->SetJobPerSheet(perSheet);
        const int perSheetLines = 2 * rows();
        const int count = 2 * perSheetLines + 10;
        QList<QByteArray> lines = numberedLines(count).split('\n');
        // Two lines of them, so each fits its column.
        QByteArray first, second;
        const QList<Rare>& rare = rareCharacters();
        for (int i = 0; i < rare.size(); ++i) {
            const QByteArray tag = "k" + QByteArray::number(i).rightJustified(2, '0');
            (i < rare.size() / 2 ? first : second) += " " + tag + rare[i].bytes + tag;
        }
        const int at = perSheetLines + 5; // on the second sheet
        lines[at - 1] = lines[at - 1].chopped(1) + first + "\r";
        lines[at] = lines[at].chopped(1) + second + "\r";
        const QString status = print(lines.join('\n'), mode);
        QVERIFY2(status.startsWith("  notes.txt  Printed to "), qPrintable(status));

        // A job for each sheet numbers every file, from 1.
        QStringList files;
        if (!perSheet)
            files << out + "/notes.pdf";
        else
            for (int n = 1; n <= (mode == TwoUp ? 3 : 1); ++n)
                files << out + "/notes-" + QString::number(n) + ".pdf";
        QStringList all;
        QString text;
        int pages = 0;
        for (const QString& file : files) {
            QVERIFY2(QFileInfo::exists(file), qPrintable(file));
            pages += PdfInfo(file, "Pages").toInt();
            all += words(ReadPdfWords(file));
            text += RunProgram("pdftotext", {file, "-"});
        }
        QVERIFY(!QFileInfo::exists(out + "/notes-" + QString::number(files.size() + 1) + ".pdf"));
        if (mode == TwoUp) QCOMPARE(pages, 3);
        for (int i = 1; i <= count; ++i) {
            const QString tag = QString("L%1").arg(i, 3, 10, QChar('0'));
            QVERIFY2(all.contains(tag) || text.contains(tag + " k"), qPrintable(tag));
        }
        for (int i = 0; i < rare.size(); ++i) {
            const QString tag = QString("k%1").arg(i, 2, 10, QChar('0'));
            QVERIFY2(text.contains(tag + rare[i].text + tag),
                     qPrintable(QString("%1: %2").arg(rare[i].name, text.section(tag, 1, 1))));
        }
    }

    // A tab-indented line starts where the line indented with as many spaces (eight a tab)
    // does, in both modes, with "Strip Blank Lines" set and cleared: a kept line keeps its
    // tabs, and stops lie every eight spaces from the line's start.
    void tabsLineUpWithSpaces_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("strip");
        QTest::newRow("two-up, stripping") << TwoUp << true;
        QTest::newRow("two-up, not stripping") << TwoUp << false;
        QTest::newRow("listing") << Listing << true;
        QTest::newRow("listing, option cleared") << Listing << false;
    }
    void tabsLineUpWithSpaces() {
        QFETCH(Mode, mode);
        QFETCH(bool, strip);
        const QString status = print("TOP\r\n"
                                     "\tTAB1\r\n"
                                     " \t \r\n"
                                     "        SPC1\r\n"
                                     "    \tMIX1\r\n"
                                     "\t\tTAB2\r\n"
                                     "                SPC2\r\n"
                                     "\t\t\r\n"
                                     "\t        MIX2\r\n"
                                     "\t\t\tTAB3\r\n"
                                     "                        SPC3\r\n",
                                     mode, strip);
        QVERIFY2(status.contains("Printed to"), qPrintable(status));
        const PdfText t = ReadPdfWords(out + "/notes.pdf");
        const double stop =
            8 * TextEngine::TextWidth(Printer()->Canvas()->Font, 1200, " ") * PointsPerPixel;
        const PdfWord* top = t.find("TOP");
        QVERIFY(top);
        // The sheet's text starts at the column, the listing's after its margin of a space.
        const double start =
            origin().x() + (mode == Listing ? pt(Printer()->Canvas()->TextWidth(" ")) : 0);
        QVERIFY2(qAbs(top->xMin - start) < 0.05, qPrintable(QString::number(top->xMin - start)));
        // A tab's text is placed where it is; after spaces, cairo's PDF advances each by its
        // width cut to a thousandth of an em: 24 spaces fall 0.18 to 0.21 points short.
        for (const auto& [depth, names] :
             QList<QPair<int, QStringList>>{{1, {"TAB1", "SPC1", "MIX1"}},
                                            {2, {"TAB2", "SPC2", "MIX2"}},
                                            {3, {"TAB3", "SPC3"}}}) {
            for (const QString& name : names) {
                const PdfWord* w = t.find(name);
                QVERIFY2(w, qPrintable(name));
                const double tolerance = name.startsWith("TAB") ? 0.05 : 0.25;
                QVERIFY2(qAbs(w->xMin - (start + depth * stop)) < tolerance,
                         qPrintable(QString("%1 at %2, its stop at %3")
                                        .arg(name)
                                        .arg(w->xMin)
                                        .arg(start + depth * stop)));
            }
        }
    }

    // A left line ends a space before the right column, whatever stands beside it: nothing
    // of it shows right of that, on the paper or in its text, which holds only what shows.
    void leftLineEndsAtTheGutter_data() {
        QTest::addColumn<QByteArray>("left");
        QTest::addColumn<QByteArray>("right");
        QByteArray words, wide, right;
        for (int i = 1; i <= 300; ++i) {
            words += "w" + QByteArray::number(i).rightJustified(3, '0') + " ";
            wide += "\xE6\xBC\xA2"; // 漢
            right += "r" + QByteArray::number(i).rightJustified(3, '0') + " ";
        }
        QTest::newRow("long left line, short right line") << words << QByteArray("rshort");
        QTest::newRow("long left line, empty right slot") << words << QByteArray();
        QTest::newRow("long left line, long right line") << words << right;
        QTest::newRow("wide characters") << wide << QByteArray("rshort");
        // "@1": tabs to the first stop past the gutter, then a word; "@2": to the second.
        QTest::newRow("tabs to the first stop past the gutter")
            << QByteArray("@1") << QByteArray("rshort");
        QTest::newRow("tabs into the right column") << QByteArray("@2") << QByteArray();
    }
    void leftLineEndsAtTheGutter() {
        QFETCH(QByteArray, left);
        QFETCH(QByteArray, right);
        if (left.startsWith('@')) {
            const double stop = 8 * TextEngine::TextWidth(Printer()->Canvas()->Font, 1200, " ");
            const int gutterPixels =
                Printer()->PageWidth() / 2 - Printer()->Canvas()->TextWidth(" ");
            const int tabs = int(std::ceil(gutterPixels / stop)) + left.mid(1).toInt() - 1;
            left = "w001" + QByteArray(tabs, '\t') + "wtail";
        }
        const QString file = printRows({{left.toStdString(), right.toStdString()}});
        const PdfText t = ReadPdfWords(file);
        const QPointF o = origin();
        const double column = o.x() + pt(Printer()->PageWidth() / 2);
        const double gutter = column - pt(Printer()->Canvas()->TextWidth(" "));
        const double rowTop = o.y();
        QStringList leftWords, rightWords;
        double rightEnd = column;
        for (const PdfWord& w : t.words) {
            if (qAbs(w.yMin - rowTop) > pitch() / 2) continue;
            if (w.xMin < column - 0.05) {
                leftWords << w.text;
                QVERIFY2(w.xMax <= gutter + 0.05,
                         qPrintable(QString("%1 ends at %2, the gutter at %3")
                                        .arg(w.text)
                                        .arg(w.xMax)
                                        .arg(gutter)));
            } else {
                rightWords << w.text;
                rightEnd = qMax(rightEnd, w.xMax);
            }
        }
        // The left text is the line's start, cut at a character, and fills the column.
        const QString leftText = QString::fromUtf8(left).simplified();
        QVERIFY2(!leftWords.isEmpty() && leftText.startsWith(leftWords.join(' ')),
                 qPrintable(leftWords.join(' ')));
        QVERIFY(leftWords.join(' ').size() < leftText.size());
        if (!left.contains('\t')) {
            const PdfWord* last = nullptr;
            for (const PdfWord& w : t.words)
                if (qAbs(w.yMin - rowTop) < pitch() / 2 && w.xMin < column - 0.05) last = &w;
            QVERIFY2(last->xMax > gutter - 3 * pt(Printer()->Canvas()->TextWidth("w")),
                     qPrintable(QString::number(last->xMax)));
        }
        // Right of the gutter, only the right line.
        QCOMPARE(rightWords.join(' '),
                 QString::fromUtf8(right).simplified().left(rightWords.join(' ').size()));
        QVERIFY(right.isEmpty() == rightWords.isEmpty());

        // No ink between the gutter and the right column, nor past the right line's end.
        const int dpi = 144;
        const double scale = dpi / 72.0;
        RunProgram("pdftoppm", {"-r", QString::number(dpi), "-gray", "-png", "-singlefile", file,
                                out + "/rows"});
        const QImage image(out + "/rows.png");
        QVERIFY(!image.isNull());
        auto inkBetween = [&](double x0, double x1) {
            int dark = 0;
            for (int y = int(rowTop * scale); y < int((rowTop + pitch()) * scale); ++y)
                for (int x = int(std::ceil(x0 * scale)); x < int(x1 * scale) && x < image.width();
                     ++x)
                    dark += qGray(image.pixel(x, y)) < 250;
            return dark;
        };
        QVERIFY(inkBetween(o.x(), gutter) > 0);
        QCOMPARE(inkBetween(gutter + 0.5, column - 0.5), 0);
        if (rightWords.isEmpty() || rightEnd < t.width - 5)
            QCOMPARE(inkBetween(rightEnd + 1, t.width), 0);
    }

    // Every row starts at its column's x, whatever came before it on the row: cairo placed a
    // right line from the end of a long left one, by widths the PDF cuts to thousandths of
    // an em.
    void rowsStartAtTheirColumn_data() {
        QTest::addColumn<QByteArray>("left");
        const QByteArray sentence = "The quick brown fox jumps over the lazy dog; ";
        QTest::newRow("long left line") << sentence.repeated(20);
        QTest::newRow("left line ending short of the gutter")
            << sentence.repeated(4) + "The quick brown fox";
        QTest::newRow("short left line") << QByteArray("ab");
        QTest::newRow("empty left slot") << QByteArray();
        QTest::newRow("long left line in two fonts")
            << ("caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 " + sentence).repeated(10);
        QTest::newRow("long left line with tabs") << ("a\tbc\tdef\tghij\t" + sentence).repeated(6);
    }
    void rowsStartAtTheirColumn() {
        QFETCH(QByteArray, left);
        // Rows of right lines of different lengths beside left lines cut at different places.
        QList<QPair<std::string, std::string>> texts;
        for (int i = 0; i < 12; ++i)
            texts.push_back({left.mid(i).toStdString(),
                             QByteArray("R" + QByteArray::number(i) + "right").toStdString()});
        const PdfText t = ReadPdfWords(printRows(texts));
        const QPointF o = origin();
        const double column = o.x() + pt(Printer()->PageWidth() / 2);
        for (int i = 0; i < texts.size(); ++i) {
            const PdfWord* r = t.find(QString("R%1right").arg(i));
            QVERIFY2(r, qPrintable(QString::number(i)));
            QVERIFY2(qAbs(r->xMin - column) < 0.05,
                     qPrintable(QString("row %1 starts %2 pt off").arg(i).arg(r->xMin - column)));
            QVERIFY(qAbs(r->yMin - (o.y() + i * pitch())) < 0.5);
        }
        for (const PdfWord& w : t.words)
            if (w.xMin < column - 0.05 && w.text.startsWith("The") && qAbs(w.xMin - o.x()) < 1)
                QVERIFY2(qAbs(w.xMin - o.x()) < 0.05, qPrintable(QString::number(w.xMin - o.x())));
    }

    // Characters of a script that no installed font covers print as the font's boxes; the
    // status line after the job names the script and counts them, and the text layer gives
    // them back to poppler and to MuPDF.
    void missingFontsNamed_data() {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("scripts");
        QTest::newRow("two-up, one script") << TwoUp << 1;
        QTest::newRow("listing, one script") << Listing << 1;
        QTest::newRow("two-up, two scripts") << TwoUp << 2;
    }
    void missingFontsNamed() {
        QFETCH(Mode, mode);
        QFETCH(int, scripts);
        const QList<Unfonted> unfonted = scriptsWithoutFont();
        if (unfonted.size() < scripts) QSKIP("every candidate script has a font here");
        // Three of the first script's letters four times (12), two of the second's.
        QByteArray file = "plain latin\r\n";
        const QByteArray first = unfonted[0].letters(3);
        file += "a " + first + " b " + first + "\r\n" + first + " " + first + "\r\n";
        QString expected = "12 characters had no font: " + unfonted[0].name;
        QByteArray second;
        if (scripts == 2) {
            second = unfonted[1].letters(2);
            file += "c " + second + "\r\n";
            expected = "14 characters had no font: " + unfonted[0].name + ", " + unfonted[1].name;
        }
        const QString status = print(file, mode);
        QCOMPARE(status,
                 "  notes.txt  Printed to " + HomeRelative(out + "/notes.pdf") + "; " + expected);

        const QString poppler = RunProgram("pdftotext", {out + "/notes.pdf", "-"});
        const QString mupdf = MuPdfText(out + "/notes.pdf");
        for (const QByteArray& letters : {first, second}) {
            if (letters.isEmpty()) continue;
            const QString s = QString::fromUtf8(letters);
            QVERIFY2(poppler.contains(s), qPrintable(poppler));
            if (mupdf == "<no mutool>") QSKIP("mutool is not installed");
            QEXPECT_FAIL("",
                         "cairo maps every box to the one text of its first character; "
                         "readers that follow ActualText (poppler) read them right",
                         Continue);
            QVERIFY2(mupdf.contains(s), qPrintable(mupdf));
        }
        // A later command with no such characters says nothing of them.
        QCOMPARE(print("plain\r\n", mode),
                 "  notes.txt  Printed to " + HomeRelative(out + "/notes-2.pdf"));
    }
};

QTEST_MAIN(TestSheetPdf)
#include "test_sheet_pdf.moc"
