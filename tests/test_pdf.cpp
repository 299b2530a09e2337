// Real PDFs through CairoPrinter's "Print to PDF": a two-up sheet and a listing read back
// with poppler's tools, bound and separate jobs, the naming rule of the output files, copies,
// and the failure paths (a full disk, a worker that throws, an aborted job).
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QtTest>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "Pagepairu.h"
#include "PdfText.h"
#include "TestProgram.h"
#include "platform/Printers.h"
#include "platform/TextEngine.h"
#include "platform/jobs/OutputNames.h"

namespace {
QString run(const QString& program, const QStringList& args) {
    return RunProgram(program, args);
}
using Word = PdfWord;
PdfText readBoxes(const QString& pdf) {
    return ReadPdfWords(pdf);
}
QString info(const QString& pdf, const QString& key) {
    return PdfInfo(pdf, key);
}
// As pdftotext gives it, unfolded: the text layer must carry exactly the characters printed
// (ideographs, not the radicals that share their glyphs).
QString pageText(const QString& pdf, int page) {
    return PdfPageText(pdf, page);
}
QStringList pageTexts(const QString& pdf) {
    return PdfPageTexts(pdf);
}

// The folder's entries, hidden ones included, sorted.
QStringList entries(const QString& dir) {
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The fonts' names as pdffonts lists them (after the two heading lines).
QStringList fonts(const QString& pdf) {
    QStringList names;
    const QStringList lines = run("pdffonts", {pdf}).split('\n');
    for (int i = 2; i < lines.size(); ++i)
        if (!lines[i].trimmed().isEmpty())
            names << lines[i].section(' ', 0, 0, QString::SectionSkipEmpty);
    return names;
}

std::string readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<none>";
    return f.readAll().toStdString();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// One short job on the printer as it stands.
void printJob(TPrinter* printer, const std::string& text = "job") {
    printer->BeginDoc();
    printer->Canvas()->TextOut(0, 0, text);
    printer->EndDoc();
}

// A Print command of one-page sheets "sheet-1", "sheet-2", ...: its end hands the jobs over.
// Returns the failure it raised, or "".
QString printCommand(TPrinter* printer, int sheets, int lines = 1) {
    QString failure;
    try {
        for (int i = 1; i <= sheets; ++i) {
            printer->BeginDoc();
            printer->Canvas()->TextOut(0, 0, "sheet-" + std::to_string(i));
            // Filler rows that do not compress much, so a sheet takes room on disk.
            for (int row = 1; row < lines; ++row) {
                std::string filler;
                unsigned seed = unsigned(i * 1000 + row);
                for (int k = 0; k < 90; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    filler += char('a' + (seed >> 16) % 26);
                }
                printer->Canvas()->TextOut(0, row * 200, filler);
            }
            printer->EndDoc();
        }
        printer->WaitForJobs();
    } catch (const EPrinter& e) {
        failure = QString::fromStdString(e.what());
    }
    printer->EndCommand();
    return failure;
}

QStringList sheetNames(int from, int to) {
    QStringList names;
    for (int i = from; i <= to; ++i)
        names << QString("sheet-%1").arg(i);
    return names;
}

const double PointsPerPixel = 72.0 / 1200.0;
} // namespace

class TestPdf : public QObject {
    Q_OBJECT

    std::unique_ptr<TestProgram> prog;
    CairoPrinter* qt = nullptr;
    QString out; // a folder for the PDFs
    QString startDir;

    // The printable area's top-left corner on the page, in points.
    QPointF origin() const { return {qt->Margins().left(), qt->Margins().top()}; }

private slots:
    void initTestCase() { startDir = QDir::currentPath(); }

    void init() {
        prog = std::make_unique<TestProgram>();
        auto printer = std::make_unique<CairoPrinter>();
        qt = printer.get();
        // Whatever the machine's CUPS default, these tests print to PDF.
        qt->SetPrinterName(CairoPrinter::PdfPrinterName);
        SetPrinter(std::move(printer));
        prog->start();
        out = QString::fromStdString(prog->exeDir()) + "out";
        QVERIFY(QDir().mkpath(out));
    }

    void cleanup() {
        if (qEnvironmentVariableIsSet("PAGEPAIR_KEEP_PDF")) prog->dir.setAutoRemove(false);
        QDir::setCurrent(startDir);
        prog.reset();
        qt = nullptr;
    }

    void twoUpSheet() {
        QCOMPARE(Printer()->Orientation(), poLandscape);
        qt->SetOutputFileName(out + "/sheet.pdf");
        CurrentFile = "/home/user/Docs/report.txt";
        const int h = Printer()->Canvas()->TextHeight("X");
        const int n = Printer()->PageHeight() / h - 2;
        QVERIFY(n >= 10);
        std::string left[] = {
            "LEFT-1 first",
            "caf\xC3\xA9 na\xC3\xAFve \xE2\x82\xAC utf8",                       // UTF-8
            "caf\xE9 na\xEFve \x80 \x93quoted\x94 cp1252",                      // Windows-1252
            "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC " // Greek
            "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 "         // Cyrillic
            "\xE4\xB8\xAD\xE6\x96\x87\xE6\xBC\xA2\xE5\xAD\x97",                 // CJK
            std::string("TAB\tAFTERTAB NUL") + '\0' +
                "AFTERNUL SOH\x01"
                "AFTERSOH FF\f"
                "AFTERFF LF\n"
                "AFTERLF NEL\xC2\x85"
                "AFTERNEL",
            std::string(400, 'M'),                          // cut before the right column
            "EMOJI \xF0\x9F\x98\x80 MATH \xF0\x9D\x90\x80", // above U+FFFF
            "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D", // Hebrew
            "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD9\x83",         // Arabic
        };
        std::string right[] = {
            "RIGHT-1",
            "right-2",
            "right-3",
            "right-4",
            "right-5",
            std::string(20, '.'), // its white box hides the Ms behind it
            "EDGE-ascii " + std::string(3000, 'a'),
            "EDGE-cyrillic " +
                [] {
                    std::string s;
                    for (int i = 0; i < 3000; ++i)
                        s += "\xD0\x96";
                    return s;
                }(),
            "EDGE-cjk " +
                [] {
                    std::string s;
                    for (int i = 0; i < 3000; ++i)
                        s += "\xE4\xB8\xAD";
                    return s;
                }(),
            "EDGE-1252 \xE9" + std::string(3000, 'o'),
            // Right to left and far longer than the paper: laid out only as far as it can
            // reach, so its logical end never costs a layout.
            [] {
                std::string s;
                for (int i = 0; i < 3000; ++i)
                    s += "\xD7\x90";
                return s + "\xD7\x91\xD7\x91";
            }(),
        };
        for (std::size_t i = 0; i < std::size(left); ++i)
            SheetLines[i + 1] = left[i];
        for (std::size_t i = 0; i < std::size(right); ++i)
            SheetLines[std::size_t(n) + i + 1] = right[i];
        PrintSheet(n);
        QVERIFY(!Printer()->Printing());
        Printer()->WaitForJobs();
        const QString pdf = qt->LastOutputFile();
        QCOMPARE(pdf, out + "/sheet.pdf");

        QCOMPARE(info(pdf, "Pages"), QString("1"));
        QVERIFY(QStringList({"", "<none>"}).contains(info(pdf, "Title")));
        const PdfText t = readBoxes(pdf);
        QVERIFY2(t.width > t.height, "the sheet is landscape");

        // The columns start at x = 0 and x = w of the printable area, rows h apart.
        const QPointF o = origin();
        const double pitch = h * PointsPerPixel;
        const double w = Printer()->PageWidth() / 2 * PointsPerPixel;
        const Word* l1 = t.find("LEFT-1");
        const Word* r1 = t.find("RIGHT-1");
        const Word* r5 = t.find("right-5");
        QVERIFY(l1 && r1 && r5);
        QVERIFY2(qAbs(l1->xMin - o.x()) < 0.5, qPrintable(QString::number(l1->xMin)));
        QVERIFY2(qAbs(r1->xMin - (o.x() + w)) < 0.5, qPrintable(QString::number(r1->xMin)));
        QVERIFY(qAbs(l1->yMin - o.y()) < 0.5 && qAbs(r1->yMin - o.y()) < 0.5);
        QVERIFY(qAbs(r5->yMin - (o.y() + 4 * pitch)) < 0.5);

        // The footer on row n + 1, after an empty row n.
        const double footerY = o.y() + (n + 1) * pitch;
        const QString footer = t.row(footerY, pitch).join(' ');
        QVERIFY2(
            QRegularExpression(R"(^Page 1 \S+ \S+( [AP]M)? report\.txt$)").match(footer).hasMatch(),
            qPrintable(footer));
        QVERIFY(t.row(o.y() + n * pitch, pitch).isEmpty());
        QVERIFY(t.find("Page")->xMin - o.x() < 0.5);
        QVERIFY2(footerY + pitch <= o.y() + Printer()->PageHeight() * PointsPerPixel + 0.01,
                 "the footer fits the printable area");
        const QStringList faces = fonts(pdf);
        // One font a face, whatever its scripts.
        QVERIFY2(faces.filter(QRegularExpression("LiberationSans-Italic$")).size() == 1,
                 qPrintable(faces.join(',')));
        QVERIFY2(faces.filter(QRegularExpression("LiberationSans$")).size() == 1,
                 qPrintable(faces.join(',')));
        QVERIFY2(faces.filter("NotoSansCJK").size() == 1, qPrintable(faces.join(',')));

        // Both decodings, the other scripts, and nothing after a control character lost; the
        // text as printed, characters above U+FFFF included, right-to-left in logical order.
        const QString text = pageText(pdf, 1);
        QVERIFY2(text.contains(QString::fromUtf8("\xD7\x90\xD7\x90\xD7\x90")),
                 "a long right-to-left line shows");
        for (const char* s : {"café naïve € utf8", "café naïve € “quoted” cp1252", "Ελληνικά",
                              "Русский", "中文漢字", "AFTERTAB", "AFTERNUL", "AFTERSOH", "AFTERFF",
                              "AFTERLF", "AFTERNEL", "EMOJI 😀 MATH 𝐀", "שלום עולם", "مرحبا بك"})
            QVERIFY2(text.contains(QString::fromUtf8(s)), s);

        // Long lines are drawn to the paper's right edge, through the margin, whatever their
        // encoding: laying out only a part of them must not show.
        for (const char* edge : {"EDGE-ascii", "EDGE-cyrillic", "EDGE-cjk", "EDGE-1252"}) {
            const Word* start = t.find(edge);
            QVERIFY2(start, edge);
            double reach = 0;
            for (const Word& word : t.words)
                if (qAbs(word.yMin - start->yMin) < pitch / 2 && word.xMin > start->xMin)
                    reach = qMax(reach, word.xMax);
            QVERIFY2(reach > t.width - 3,
                     qPrintable(QString("%1 reaches %2 of %3").arg(edge).arg(reach).arg(t.width)));
        }

        // The long left line ends before the gutter: past the short right line on its row
        // the paper is white, and left of the gutter the Ms show.
        const Word* dots = t.find(QString(20, '.'));
        QVERIFY(dots);
        const QString png = out + "/sheet";
        run("pdftoppm", {"-r", "72", "-gray", "-png", "-singlefile", pdf, png});
        QImage image(png + ".png");
        QVERIFY(!image.isNull());
        auto ink = [&](double x0, double x1) {
            double sum = 0;
            int count = 0;
            for (int y = int(dots->yMin) + 2; y < int(dots->yMin + pitch) - 2; ++y)
                for (int x = int(x0); x < int(x1); ++x, ++count)
                    sum += 255 - qGray(image.pixel(x, y));
            return sum / qMax(1, count);
        };
        const double after = ink(dots->xMax + 3, dots->xMax + 3 + (dots->xMax - dots->xMin));
        const double before = ink(o.x() + 1, o.x() + (dots->xMax - dots->xMin));
        QVERIFY2(before > 40 && after == 0, qPrintable(QString("%1 %2").arg(before).arg(after)));
    }

    void listing() {
        const QString file = QString::fromStdString(prog->path("list.txt"));
        QByteArray input = "first line\r\n"
                           "caf\xC3\xA9 \xE2\x82\xAC utf8\r\n"
                           "caf\xE9 \x80 cp1252\r\n"
                           "\xCE\xB1\xCE\xB2\xCE\xB3 \xD0\x96\xD0\xB8 \xE4\xB8\xAD\xE6\x96\x87\r\n"
                           "ctl\x01"
                           "after-control\r\n";
        for (int i = 1; i <= 120; ++i)
            input += "line " + QByteArray::number(i) + "\r\n";
        writeAll(file, input);
        CurrentFile = file.toStdString();
        qt->SetOutputFileName(out + "/listing.pdf");
        PrintPlainListing(Printer(), "", 0, 0, 0);
        QVERIFY(!Printer()->Printing());
        Printer()->WaitForJobs();
        const QString pdf = qt->LastOutputFile();
        QCOMPARE(pdf, out + "/listing.pdf");

        QCOMPARE(Printer()->Orientation(), poPortrait);
        const int pages = info(pdf, "Pages").toInt();
        QVERIFY2(pages >= 2, qPrintable(info(pdf, "Pages")));
        const PdfText t = readBoxes(pdf);
        QVERIFY2(t.width < t.height, "listing pages are portrait");
        QVERIFY2(fonts(pdf).filter("Italic").isEmpty(), "the listing has no italic text");

        // Every page opens with a header on its second row, after one space.
        const QPointF o = origin();
        const double pitch = Printer()->Canvas()->TextHeight("X") * PointsPerPixel;
        const double space = Printer()->Canvas()->TextWidth(" ") * PointsPerPixel;
        int headers = 0;
        for (const Word& w : t.words) {
            if (w.text != "Page") continue;
            ++headers;
            QVERIFY(qAbs(w.yMin - (o.y() + pitch)) < 0.5);
            QVERIFY(qAbs(w.xMin - (o.x() + space)) < 0.5);
        }
        QCOMPARE(headers, pages);
        const Word* first = t.find("first");
        QVERIFY(first && first->page == 1);
        QVERIFY(qAbs(first->yMin - (o.y() + 3 * pitch)) < 0.5);
        QVERIFY(qAbs(first->xMin - (o.x() + space)) < 0.5);

        const QString text = pageText(pdf, 1);
        for (const char* s : {"café € utf8", "café € cp1252", "αβγ Жи 中文", "after-control"})
            QVERIFY2(text.contains(QString::fromUtf8(s)), s);
        QVERIFY(run("pdftotext", {pdf, "-"}).contains("line 120"));
    }

    // The naming rule, for a command's one job (bound) and for the jobs of each sheet: no
    // existing file is ever written to, and the first free name is taken. Unless a name is
    // chosen, the PDF is named after the printed file; a PDF for each sheet is numbered from
    // -1 in sheet order.
    void outputNames_data() {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("wanted");      // "" names the PDF after report.txt
        QTest::addColumn<QStringList>("written"); // one per job, in order
        QTest::addColumn<QStringList>("each");    // the same with a job for each sheet
        QTest::newRow("named after the printed file")
            << QStringList{} << "" << QStringList{"report.pdf", "report-2.pdf"}
            << QStringList{"report-1.pdf", "report-2.pdf"};
        QTest::newRow("existing name is kept")
            << QStringList{"report.pdf"} << "" << QStringList{"report-2.pdf", "report-3.pdf"}
            << QStringList{"report-1.pdf", "report-2.pdf"};
        QTest::newRow("first free number")
            << QStringList{"report.pdf", "report-2.pdf", "report-4.pdf"} << ""
            << QStringList{"report-3.pdf", "report-5.pdf"}
            << QStringList{"report-1.pdf", "report-3.pdf"};
        QTest::newRow("numbered names taken")
            << QStringList{"report-1.pdf"} << "" << QStringList{"report.pdf", "report-2.pdf"}
            << QStringList{"report-2.pdf", "report-3.pdf"};
        QTest::newRow("chosen name without a folder")
            << QStringList{"mine.pdf"} << "mine.pdf" << QStringList{"mine-2.pdf"}
            << QStringList{"mine-1.pdf"};
        QTest::newRow("chosen name in a folder")
            << QStringList{"sub/report.pdf"} << "@/sub/report.pdf"
            << QStringList{"sub/report-2.pdf", "sub/report-3.pdf"}
            << QStringList{"sub/report-1.pdf", "sub/report-2.pdf"};
        QTest::newRow("relative folder")
            << QStringList{} << "sub/a.b.pdf" << QStringList{"sub/a.b.pdf", "sub/a.b-2.pdf"}
            << QStringList{"sub/a.b-1.pdf", "sub/a.b-2.pdf"};
        QTest::newRow("no suffix gets .pdf")
            << QStringList{"notes"} << "notes" << QStringList{"notes.pdf", "notes-2.pdf"}
            << QStringList{"notes-1.pdf", "notes-2.pdf"};
        QTest::newRow("dangling link is not replaced")
            << QStringList{"@link report.pdf", "@link report-1.pdf"} << ""
            << QStringList{"report-2.pdf"} << QStringList{"report-2.pdf"};
    }
    void outputNames() {
        QFETCH(QStringList, existing);
        QFETCH(QString, wanted);
        QFETCH(QStringList, each);
        Printer()->Title = "report.txt";
        for (const bool perSheet : {false, true}) {
            QFETCH(QStringList, written);
            if (perSheet) written = each;
            // Bound: a command per file. Each sheet: the files are one command's sheets.
            const QString dir = out + (perSheet ? "/each" : "/bound");
            QVERIFY(QDir().mkpath(dir + "/sub"));
            QVERIFY(QDir::setCurrent(dir));
            for (const QString& name : existing) {
                if (name.startsWith("@link "))
                    QVERIFY(QFile::link(dir + "/nowhere", dir + "/" + name.mid(6)));
                else
                    writeAll(dir + "/" + name, "keep " + name.toUtf8());
            }
            qt->SetJobPerSheet(perSheet);
            qt->SetOutputFileName(QString(wanted).replace("@", dir));
            if (perSheet) QCOMPARE(printCommand(Printer(), int(written.size())), QString());
            for (int i = 0; i < written.size(); ++i) {
                if (!perSheet) {
                    QCOMPARE(printCommand(Printer(), 1), QString());
                    QCOMPARE(qt->LastOutputFile(), dir + "/" + written[i]);
                }
                QVERIFY2(readAll(dir + "/" + written[i]).starts_with("%PDF-"),
                         qPrintable(written[i]));
                QCOMPARE(pageTexts(dir + "/" + written[i]),
                         QStringList{QString("sheet-%1").arg(perSheet ? i + 1 : 1)});
            }
            if (perSheet) QCOMPARE(qt->LastOutputFile(), dir + "/" + written.last());
            for (const QString& name : existing)
                if (!name.startsWith("@"))
                    QCOMPARE(readAll(dir + "/" + name), ("keep " + name).toStdString());
            QVERIFY(!QFileInfo::exists(dir + "/nowhere"));
            QVERIFY2(QDir(dir).entryList({".*.part"}, QDir::Files | QDir::Hidden).isEmpty(),
                     "no temporary is left");
        }
    }

    // A Print command names its PDF after the printed file and gives it the file's name as
    // its /Title, in both job kinds and both modes.
    void namedAfterThePrintedFile_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("perSheet");
        QTest::addColumn<bool>("twoUp");
        QTest::addColumn<QStringList>("pdfs");
        QTest::newRow("two-up") << "report.txt" << false << true << QStringList{"report.pdf"};
        QTest::newRow("listing") << "report.txt" << false << false << QStringList{"report.pdf"};
        QTest::newRow("a job for each sheet")
            << "report.txt" << true << true << QStringList{"report-1.pdf", "report-2.pdf"};
        QTest::newRow("name beyond ASCII")
            << "café notes.txt" << false << true << QStringList{"café notes.pdf"};
        QTest::newRow("two suffixes")
            << "archive.tar.gz" << false << true << QStringList{"archive.tar.pdf"};
        QTest::newRow("no suffix") << "README" << false << true << QStringList{"README.pdf"};
        QTest::newRow("hidden file") << ".profile" << false << true << QStringList{"profile.pdf"};
    }
    void namedAfterThePrintedFile() {
        QFETCH(QString, file);
        QFETCH(bool, perSheet);
        QFETCH(bool, twoUp);
        QFETCH(QStringList, pdfs);
        // The PDF goes to the current folder.
        QVERIFY(QDir::setCurrent(out));
        qt->SetJobPerSheet(perSheet);
        const std::string path = prog->path(QFile::encodeName(file).toStdString());
        // Two sheets in the two-up mode at the fixture's font and paper.
        std::string text;
        for (int i = 1; i <= 150; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        prog->writeFile(path, text);
        CurrentFile = path;
        FoPagepair->CBtwo->setChecked(twoUp);
        prog->host->expectPrint(true);
        FoPagepair->BBPrintClick(nullptr);
        // The fixture starts without a help file; nothing else may be said.
        QCOMPARE(prog->host->messages, QStringList{"ShowMessage|pagepair|Help File not found"});
        QCOMPARE(entries(out), pdfs);
        for (const QString& pdf : pdfs)
            QCOMPARE(info(out + "/" + pdf, "Title"), file);
    }

    // A range of one sheet prints that sheet alone, its footer numbered as in the whole job,
    // in both job kinds; the listing prints the page asked for with its header.
    void sheetRangeInThePdf_data() {
        QTest::addColumn<bool>("perSheet");
        QTest::addColumn<bool>("twoUp");
        QTest::addColumn<QString>("pdf");
        QTest::newRow("bound job") << false << true << "r.pdf";
        QTest::newRow("a job for each sheet") << true << true << "r-1.pdf";
        QTest::newRow("listing") << false << false << "r.pdf";
    }
    void sheetRangeInThePdf() {
        QFETCH(bool, perSheet);
        QFETCH(bool, twoUp);
        QFETCH(QString, pdf);
        QVERIFY(QDir::setCurrent(out));
        qt->SetJobPerSheet(perSheet);
        FoPagepair->CBtwo->setChecked(twoUp);
        const int n = Printer()->PageHeight() / Printer()->Canvas()->TextHeight("X") - 2;
        std::string text;
        for (int i = 1; i <= 40 * 2 * n; ++i)
            text += "line " + std::to_string(i) + "\r\n";
        prog->writeFile("r.txt", text);
        CurrentFile = prog->path("r.txt");
        prog->host->expectPrint(true, [](TPrinter& p) { p.PrintRange = TPageRange{37, 37}; });
        FoPagepair->BBPrintClick(nullptr);
        QCOMPARE(entries(out), QStringList{pdf});
        QCOMPARE(info(out + "/" + pdf, "Pages"), QString("1"));
        const QString page = pageText(out + "/" + pdf, 1);
        QVERIFY2(page.contains(QRegularExpression("\\bPage 37\\b")), qPrintable(page));
        QVERIFY2(!page.contains(QRegularExpression("\\bPage 36\\b")), qPrintable(page));
        if (twoUp)
            QVERIFY2(page.contains(QString("line %1\n").arg(36 * 2 * n + 1)) ||
                         page.contains(QString("line %1 ").arg(36 * 2 * n + 1)),
                     qPrintable(page));
    }

    // By default a command's sheets are one job: one file, its pages in sheet order. With "A
    // print job for each sheet" every sheet is a file, in order, written in parallel. Copies
    // are drawn into each file, collated.
    void boundAndSeparateJobs_data() {
        QTest::addColumn<bool>("perSheet");
        QTest::addColumn<int>("sheets");
        QTest::addColumn<int>("copies");
        QTest::newRow("bound, one sheet") << false << 1 << 1;
        QTest::newRow("bound, 40 sheets") << false << 40 << 1;
        QTest::newRow("bound, 3 sheets, 2 copies") << false << 3 << 2;
        QTest::newRow("each sheet, 40 sheets") << true << 40 << 1;
        QTest::newRow("each sheet, 3 sheets, 2 copies") << true << 3 << 2;
    }
    void boundAndSeparateJobs() {
        QFETCH(bool, perSheet);
        QFETCH(int, sheets);
        QFETCH(int, copies);
        qt->SetJobPerSheet(perSheet);
        qt->SetOutputFileName(out + "/job.pdf");
        Printer()->SetCopies(copies);
        QCOMPARE(printCommand(Printer(), sheets), QString());
        QStringList files = entries(out);
        if (!perSheet) {
            QCOMPARE(files, QStringList{"job.pdf"});
            QStringList expected;
            for (int copy = 0; copy < copies; ++copy)
                expected += sheetNames(1, sheets);
            QCOMPARE(pageTexts(out + "/job.pdf"), expected);
            return;
        }
        QCOMPARE(files.size(), sheets);
        for (int i = 1; i <= sheets; ++i) {
            const QString name = out + QString("/job-%1.pdf").arg(i);
            QStringList expected;
            for (int copy = 0; copy < copies; ++copy)
                expected << QString("sheet-%1").arg(i);
            QCOMPARE(pageTexts(name), expected);
        }
        // The next command looks for the first free name again.
        QVERIFY(QFile::remove(out + "/job-2.pdf"));
        QCOMPARE(printCommand(Printer(), 1), QString());
        QCOMPARE(qt->LastOutputFile(), out + "/job-2.pdf");
    }

    // A bound job of several parts is joined into one file that a strict reader takes
    // without a warning, with every script's text in every part (each part embeds its own
    // subsets of the same fonts).
    void joinedPartsPassQpdf() {
        if (QStandardPaths::findExecutable("qpdf").isEmpty()) QSKIP("qpdf is not installed");
        qt->SetOutputFileName(out + "/joined.pdf");
        const std::string mixed = "caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87 \xE6\x97\xA5\xE6\x9C\xAC "
                                  "\xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D";
        const int sheets = 100; // four parts and a bit
        try {
            for (int i = 1; i <= sheets; ++i) {
                Printer()->BeginDoc();
                Printer()->Canvas()->TextOut(0, 0, "sheet-" + std::to_string(i));
                if (i % 3 != 0) Printer()->Canvas()->TextOut(0, 400, mixed);
                Printer()->EndDoc();
            }
            Printer()->WaitForJobs();
        } catch (const EPrinter& e) {
            QFAIL(e.what());
        }
        Printer()->EndCommand();
        const QString pdf = out + "/joined.pdf";
        QProcess qpdf;
        qpdf.start("qpdf", {"--check", pdf});
        QVERIFY(qpdf.waitForFinished(60000));
        // 0: sound; 2: errors; 3: warnings only.
        QVERIFY2(qpdf.exitCode() == 0, qpdf.readAllStandardOutput() + qpdf.readAllStandardError());
        QCOMPARE(pageTexts(pdf).size(), sheets);
        for (int page : {1, 32, 33, 65, 97, 100}) {
            const QString text = pageText(pdf, page);
            QVERIFY2(text.contains(QString("sheet-%1").arg(page)), qPrintable(text));
            if (page % 3 != 0)
                QVERIFY2(text.contains(QString::fromStdString(mixed).section(' ', 0, 3)),
                         qPrintable(text));
        }
    }

    // A job that cannot start raises, leaves no job open and no file, and the next works.
    void failedJob_data() {
        QTest::addColumn<QString>("bad");
        QTest::addColumn<QString>("reason");
        QTest::newRow("folder missing") << "missing/x.pdf"
                                        << "No such file or directory";
        QTest::newRow("folder is a file") << "plain/x.pdf"
                                          << "Not a directory";
    }
    void failedJob() {
        QFETCH(QString, bad);
        QFETCH(QString, reason);
        writeAll(out + "/plain", "a file");
        qt->SetOutputFileName(out + "/" + bad);
        try {
            Printer()->BeginDoc();
            QFAIL("BeginDoc did not raise");
        } catch (const EPrinter& e) {
            const QString message = QString::fromStdString(e.what());
            QVERIFY2(message.contains(out + "/" + bad) && message.contains(reason), e.what());
        }
        QVERIFY(!Printer()->Printing());
        Printer()->EndCommand();
        qt->SetOutputFileName(out + "/good.pdf");
        CurrentFile = "good.txt";
        SheetLines[1] = "after the failure";
        PrintSheet(5);
        Printer()->WaitForJobs();
        QCOMPARE(qt->LastOutputFile(), out + "/good.pdf");
        QVERIFY(pageText(qt->LastOutputFile(), 1).contains("after the failure"));
    }

    // A full disk stops the command at the sheet that did not fit: every file published is
    // whole, none after it (no holes), no temporary is left, and the message names what was
    // printed. The next command is not touched by it.
    // The real font engine's heights keep growing with the size (no wrap, no clamp to a
    // tiny height), so a font too big for the page is named as such by the Print command.
    void fontSizeAgainstThePage_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QStringList>("messages");
        const QStringList tooBig{
            "MessageDlg|Warning|Font size too big - set smaller font|mtWarning|mbOK"};
        QTest::newRow("9 points") << 9 << 1 << QStringList();
        QTest::newRow("100 points: a row still fits") << 100 << 1 << QStringList();
        QTest::newRow("1086 points, where Qt's ascent wrapped") << 1086 << 0 << tooBig;
        QTest::newRow("2000 points") << 2000 << 0 << tooBig;
        QTest::newRow("largest size") << 2147483647 << 0 << tooBig;
    }
    void fontSizeAgainstThePage() {
        QFETCH(int, size);
        QFETCH(int, pages);
        QFETCH(QStringList, messages);
        qt->SetOutputFileName(out + "/size.pdf");
        prog->writeFile("f.txt", "one\r\ntwo\r\n");
        CurrentFile = prog->path("f.txt");
        Printer()->Canvas()->Font.SetSize(size);
        prog->host->expectPrint(true);
        FoPagepair->BBPrintClick(nullptr);
        QCOMPARE(prog->host->messages.filter("MessageDlg"), messages);
        QCOMPARE(QFileInfo::exists(out + "/size.pdf"), pages > 0);
        if (pages > 0) QCOMPARE(pageTexts(out + "/size.pdf").size(), pages);
        QCOMPARE(Printer()->Canvas()->Font.Size(), size);
    }

    void fullDisk_data() {
        QTest::addColumn<bool>("perSheet");
        QTest::newRow("bound") << false;
        QTest::newRow("each sheet") << true;
    }
    void fullDisk() {
        QFETCH(bool, perSheet);
        const QString full = out + "/small";
        QVERIFY(QDir().mkpath(full));
        if (QProcess::execute("mount", {"-t", "tmpfs", "-o", "size=256k", "tmpfs", full}) != 0)
            QSKIP("cannot mount a small file system here");
        auto unmount = qScopeGuard([&] { QProcess::execute("umount", {full}); });
        qt->SetJobPerSheet(perSheet);
        qt->SetOutputFileName(full + "/full.pdf");
        const QString failure = printCommand(Printer(), 150, 40);
        QVERIFY(!Printer()->Printing());
        QStringList files = entries(full);
        if (!perSheet) {
            QCOMPARE(failure, "Cannot write " + full +
                                  "/full.pdf: No space left on device. No sheet was printed.");
            QCOMPARE(files, QStringList());
        } else {
            // Sheets are written side by side, so which one the disk refuses first varies.
            const int printed = int(files.size());
            QVERIFY2(printed < 150, qPrintable(files.join(' ')));
            const QString range = printed == 0 ? QString("No sheet was printed.")
                                  : printed == 1
                                      ? QString("Sheet 1 was printed.")
                                      : QString("Sheets 1 to %1 were printed.").arg(printed);
            QCOMPARE(failure, QString("Cannot write %1/full-%2.pdf: No space left on device. %3")
                                  .arg(full)
                                  .arg(printed + 1)
                                  .arg(range));
            for (int i = 1; i <= printed; ++i) {
                const QString name = QString("full-%1.pdf").arg(i);
                QVERIFY2(files.contains(name), qPrintable(files.join(' ')));
                QCOMPARE(pageTexts(full + "/" + name).value(0).section('\n', 0, 0).trimmed(),
                         QString("sheet-%1").arg(i));
            }
        }
        qt->SetOutputFileName(out + "/after.pdf");
        QCOMPARE(printCommand(Printer(), 2), QString());
        QCOMPARE(pageTexts(out + (perSheet ? "/after-1.pdf" : "/after.pdf")),
                 perSheet ? QStringList{"sheet-1"} : sheetNames(1, 2));
    }

    // An exception in a worker comes back to its command as that command's failure: the
    // sheets before it print, none after it; nothing hangs, and the next command prints.
    void workerThrows_data() {
        QTest::addColumn<bool>("perSheet");
        QTest::addColumn<int>("failing");
        QTest::newRow("bound, third sheet") << false << 3;
        QTest::newRow("bound, first sheet") << false << 1;
        QTest::newRow("each sheet, third sheet") << true << 3;
        QTest::newRow("each sheet, first sheet") << true << 1;
    }
    void workerThrows() {
        QFETCH(bool, perSheet);
        QFETCH(int, failing);
        qt->SetJobPerSheet(perSheet);
        qt->SetOutputFileName(out + "/w.pdf");
        qt->SetPageHookForTests([failing](int sheet) {
            if (sheet == failing) throw std::runtime_error("worker fault");
        });
        const QString failure = printCommand(Printer(), 6);
        const QString printed = failing == 1
                                    ? "No sheet was printed."
                                    : QString("Sheets 1 to %1 were printed.").arg(failing - 1);
        QCOMPARE(failure, "worker fault. " + printed);
        QStringList files = entries(out);
        if (failing == 1) {
            QCOMPARE(files, QStringList());
        } else if (!perSheet) {
            QCOMPARE(files, QStringList{"w.pdf"});
            QCOMPARE(pageTexts(out + "/w.pdf"), sheetNames(1, failing - 1));
        } else {
            QCOMPARE(files, (QStringList{"w-1.pdf", "w-2.pdf"}));
        }
        qt->SetPageHookForTests({});
        qt->SetOutputFileName(out + "/sound.pdf");
        QCOMPARE(printCommand(Printer(), 2), QString());
        QCOMPARE(pageTexts(out + (perSheet ? "/sound-1.pdf" : "/sound.pdf")),
                 perSheet ? QStringList{"sheet-1"} : sheetNames(1, 2));
    }

    // A long job streams into its file past its first pages: every page still arrives in
    // order, and an aborted long job leaves no file, whatever the mode.
    void longJob_data() {
        QTest::addColumn<bool>("perSheet");
        QTest::newRow("bound") << false;
        QTest::newRow("each sheet") << true;
    }
    void longJob() {
        QFETCH(bool, perSheet);
        qt->SetJobPerSheet(perSheet);
        qt->SetOutputFileName(out + "/long.pdf");
        const int pages = 30;
        Printer()->BeginDoc();
        for (int page = 1; page <= pages; ++page) {
            if (page > 1) Printer()->NewPage();
            Printer()->Canvas()->TextOut(0, 0, "page-" + std::to_string(page));
        }
        Printer()->EndDoc();
        Printer()->WaitForJobs();
        QStringList expected;
        for (int page = 1; page <= pages; ++page)
            expected << QString("page-%1").arg(page);
        const QString longPdf = perSheet ? "long-1.pdf" : "long.pdf";
        QCOMPARE(pageTexts(out + "/" + longPdf), expected);

        qt->SetOutputFileName(out + "/dropped.pdf");
        Printer()->BeginDoc();
        for (int page = 1; page <= 20; ++page) {
            Printer()->Canvas()->TextOut(0, 0, "dropped");
            Printer()->NewPage();
        }
        Printer()->Abort();
        Printer()->WaitForJobs();
        QCOMPARE(entries(out), QStringList{longPdf});
    }

    // An aborted sheet leaves nothing behind, and the printer takes the next job.
    void abortedJobLeavesNoFile() {
        for (const bool perSheet : {false, true}) {
            qt->SetJobPerSheet(perSheet);
            qt->SetOutputFileName(out + "/aborted.pdf");
            Printer()->BeginDoc();
            Printer()->Canvas()->TextOut(0, 0, "never printed");
            Printer()->Abort();
            QVERIFY(!Printer()->Printing());
            Printer()->WaitForJobs();
            QCOMPARE(entries(out), QStringList());
            QCOMPARE(printCommand(Printer(), 1), QString());
            const QString file = out + (perSheet ? "/aborted-1.pdf" : "/aborted.pdf");
            QCOMPARE(qt->LastOutputFile(), file);
            QVERIFY(QFile::remove(file));
        }
    }

    // A job's temporary becomes its file only when whole, under the planned name or, where a
    // file took that name meanwhile, the next number, never replacing one: an unnamed one
    // (where the file system makes them) linked from its descriptor, a named one renamed.
    void temporariesArePublishedWithoutReplacing_data() {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<bool>("taken");
        QTest::newRow("unnamed, the name free") << true << false;
        QTest::newRow("unnamed, the name taken meanwhile") << true << true;
        QTest::newRow("named, the name free") << false << false;
        QTest::newRow("named, the name taken meanwhile") << false << true;
    }
    void temporariesArePublishedWithoutReplacing() {
        QFETCH(bool, unnamed);
        QFETCH(bool, taken);
        const std::string dir = LocalPath(out);
        std::string temporary;
        int fd = -1;
        if (unnamed) {
            fd = CreateJobTemporary(dir, temporary, true);
            QVERIFY2(temporary.empty(), "the test folder's file system makes unnamed files");
        } else {
            temporary = dir + "/.pagepair-TEST12.pdf.part";
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        QVERIFY(fd >= 0);
        auto closeFd = qScopeGuard([&] {
            if (fd >= 0) ::close(fd);
        });
        QCOMPARE(::write(fd, "whole", 5), ssize_t(5));
        QCOMPARE(entries(out), unnamed ? QStringList() : QStringList{".pagepair-TEST12.pdf.part"});
        const QString planned = out + "/doc.pdf";
        if (taken) writeAll(planned, "someone else's");
        if (!unnamed) {
            ::close(fd);
            fd = -1;
        }
        const QString published =
            QString::fromStdString(PublishTemporary(temporary, fd, planned, 1, planned, false));
        const QString expected = out + (taken ? "/doc-2.pdf" : "/doc.pdf");
        QCOMPARE(published, expected);
        QCOMPARE(readAll(expected), std::string("whole"));
        if (taken) QCOMPARE(readAll(planned), std::string("someone else's"));
        QCOMPARE(entries(out),
                 taken ? (QStringList{"doc-2.pdf", "doc.pdf"}) : QStringList{"doc.pdf"});
    }

    // A temporary of ours that a killed run left is removed by a later job in that folder
    // once it is old; a fresh one (a job running now) and other files are left alone.
    void staleTemporariesAreRemoved() {
        const QStringList names{".pagepair-OLD123.pdf.part", ".pagepair-NEW123.pdf.part",
                                ".someone-else.pdf.part"};
        for (const QString& name : names)
            writeAll(out + "/" + name, "partial");
        const timeval old[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        for (const QString& name : {names[0], names[2]})
            QCOMPARE(::utimes(QFile::encodeName(out + "/" + name).constData(), old), 0);
        qt->SetOutputFileName(out + "/stale.pdf");
        QCOMPARE(printCommand(Printer(), 1), QString());
        QCOMPARE(entries(out),
                 (QStringList{".pagepair-NEW123.pdf.part", ".someone-else.pdf.part", "stale.pdf"}));
    }

    // A signal's AbortAll drops every job not yet handed over, and the printer takes none
    // after it.
    void abortAllDropsEverything() {
        qt->SetOutputFileName(out + "/all.pdf");
        for (int i = 0; i < 3; ++i)
            printJob(Printer(), "never");
        qt->AbortAll();
        QCOMPARE(entries(out), QStringList());
        try {
            Printer()->BeginDoc();
            QFAIL("BeginDoc did not raise");
        } catch (const EPrinter&) {
        }
    }

    // A preview is the page as it prints: the paper's shape, white, the text at the printable
    // area's corner.
    void preview() {
        const int width = 600;
        const QImage image = qt->Preview(
            [](TPrinter& p) {
                p.BeginDoc();
                p.Canvas()->TextOut(0, 0, std::string(40, 'X'));
                p.EndDoc();
            },
            width);
        QCOMPARE(image.width(), width);
        // A4 landscape.
        QVERIFY2(qAbs(image.height() - width * 210.0 / 297.0) <= 1,
                 qPrintable(QString::number(image.height())));
        const double scale = width / (297.0 / 25.4 * 72);
        const QPoint corner(qRound(qt->Margins().left() * scale),
                            qRound(qt->Margins().top() * scale));
        auto dark = [&](QRect r) {
            int n = 0;
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x)
                    n += qGray(image.pixel(x, y)) < 128;
            return n;
        };
        QVERIFY(dark(QRect(corner, QSize(100, 8))) > 20);
        QCOMPARE(dark(QRect(0, 0, corner.x(), image.height())), 0);
        QCOMPARE(dark(QRect(0, image.height() / 2, width, image.height() / 2)), 0);
    }

    void unknownQueueIsRefused() {
        try {
            qt->SetPrinterName("no such queue here");
            QFAIL("SetPrinterName did not raise");
        } catch (const EPrinter& e) {
            QCOMPARE(QString(e.what()), QString("Printer selected is not valid"));
        }
        QVERIFY(qt->IsPdf());
        qt->SetOutputFileName(out + "/still.pdf");
        QCOMPARE(printCommand(Printer(), 1), QString());
        QVERIFY(QFileInfo::exists(out + "/still.pdf"));
    }
};

QTEST_MAIN(TestPdf)
#include "test_pdf.moc"
