// The PDF writer on its own: lines laid out with HarfBuzz, written, and read back by
// independent readers (qpdf, MuPDF, Ghostscript, poppler), none of which may warn.
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <fcntl.h>
#include <hb.h>
#include <map>
#include <numeric>
#include <thread>
#include <unistd.h>

#include "HbLines.h"
#include "platform/pdf/CidCff.h"
#include "platform/pdf/Deflate.h"
#include "platform/pdf/Document.h"
#include "platform/pdf/FaceData.h"
#include "platform/pdf/Format.h"
#include "platform/pdf/Subset.h"

namespace {

struct Ran {
    int code = -1;
    QString out, err;
};

Ran run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    Ran r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = "<timeout>";
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// What every reader said that was not plain success; empty when all took the file quietly.
QString readersComplain(const QString& pdf) {
    QStringList problems;
    const auto expect = [&](const QString& tool, const Ran& r, const QString& noise = {}) {
        QString err = r.err;
        if (!noise.isEmpty()) err.remove(QRegularExpression(noise));
        if (r.code != 0 || !err.trimmed().isEmpty())
            problems << tool + " (" + QString::number(r.code) + "): " + err.left(600);
    };
    const Ran qpdf = run("qpdf", {"--check", pdf});
    if (qpdf.code != 0 || qpdf.out.contains("WARNING") || !qpdf.err.isEmpty())
        problems << "qpdf: " + qpdf.out.left(600) + qpdf.err.left(600);
    expect("mutool info", run("mutool", {"info", pdf}));
    // Debian's MuPDF is built without colour management and says so on every file.
    expect("mutool draw", run("mutool", {"draw", "-q", "-o", "/dev/null", "-r", "36", pdf}),
           "warning: ICC support is not available\n");
    const Ran gs = run("gs", {"-q", "-dPDFSTOPONERROR", "-dNOPAUSE", "-dBATCH", "-dSAFER",
                              "-sDEVICE=nullpage", pdf});
    if (gs.code != 0 || !gs.out.trimmed().isEmpty() || !gs.err.trimmed().isEmpty())
        problems << "gs: " + gs.out.left(600) + gs.err.left(600);
    expect("pdftotext", run("pdftotext", {pdf, "/dev/null"}));
    expect("pdffonts", run("pdffonts", {pdf}));
    expect("pdftoppm",
           run("pdftoppm", {"-r", "36", "-png", pdf, QDir::tempPath() + "/pdfwriter-ppm"}));
    return problems.join("\n");
}

// The file's bytes with its object streams inflated after them: the dictionaries as written.
QByteArray withObjectStreams(const QString& pdf) {
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QByteArray out = bytes;
    for (qsizetype at = 0; (at = bytes.indexOf("/Type/ObjStm", at)) >= 0; ++at) {
        const qsizetype length = bytes.lastIndexOf("/Length ", at);
        const qsizetype data = bytes.indexOf("stream\n", at) + 7;
        const int n = bytes.mid(length + 8, 12).split('/')[0].trimmed().toInt();
        out += '\n';
        out += QByteArray::fromStdString(
            pdf::inflate(std::string_view(bytes.constData() + data, std::size_t(n)), 1 << 26));
    }
    return out;
}

QString pdftotext(const QString& pdf, const QStringList& extra = {}) {
    return run("pdftotext", extra + QStringList{pdf, "-"}).out;
}

QString mutoolText(const QString& pdf) {
    return run("mutool", {"draw", "-q", "-F", "txt", "-o", "-", pdf}).out;
}

struct FontRow {
    QString name, type;
    bool embedded, subset, unicode;
    int object;
};

QList<FontRow> pdffonts(const QString& pdf) {
    QList<FontRow> rows;
    const QStringList lines = run("pdffonts", {pdf}).out.split('\n');
    for (int i = 2; i < lines.size(); ++i) {
        const QStringList f = lines[i].split(' ', Qt::SkipEmptyParts);
        if (f.size() < 7) continue;
        // name type... encoding emb sub uni object ID
        const int n = int(f.size());
        rows.push_back({f[0], f.mid(1, n - 7).join(' '), f[n - 5] == "yes", f[n - 4] == "yes",
                        f[n - 3] == "yes", f[n - 2].toInt()});
    }
    return rows;
}

constexpr double ppem = 150; // 9 pt at 1200 dpi

std::vector<const text::FaceInfo*> sansFaces() {
    return {&hblines::face("Liberation Sans"), &hblines::face("DejaVu Sans"),
            &hblines::face("Noto Sans CJK JP"), &hblines::face("Noto Color Emoji")};
}

// A page of A4 landscape at 1200 dpi with the rows one under the other.
pdf::PreparedPage page(const std::vector<const text::FaceInfo*>& faces, const QStringList& rows,
                       double size = ppem) {
    pdf::PageContent content(14031, 9921);
    double baseline = 400;
    for (const QString& row : rows) {
        content.draw(hblines::layOut(faces, row.toStdString(), size), 300, baseline);
        baseline += size * 1.3;
    }
    return content.finish();
}

void writeFile(const QString& path, const std::vector<pdf::PreparedPage>& pages,
               pdf::DocumentInfo info = {}) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    QVERIFY(fd >= 0);
    pdf::FdSink sink(fd);
    {
        pdf::Document doc(sink, info);
        for (const pdf::PreparedPage& p : pages)
            doc.add(p);
        doc.finish();
    }
    ::close(fd);
}

// pdftotext's lines without its form feeds and the blank lines between blocks, and without the
// embedding marks it puts around right-to-left lines.
QStringList lines(const QString& text) {
    QStringList out;
    for (QString l : text.split('\n')) {
        l.remove('\f').remove(QChar(0x202A)).remove(QChar(0x202B)).remove(QChar(0x202C));
        if (!l.trimmed().isEmpty()) out << l;
    }
    return out;
}

} // namespace

class TestPdfWriter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // PDFWRITER_KEEP=1 keeps the files made, to look at them.
        if (qEnvironmentVariableIsSet("PDFWRITER_KEEP")) {
            dir_.setAutoRemove(false);
            qInfo() << "files in" << dir_.path();
        }
    }
    void textComesBackExactly_data();
    void textComesBackExactly();
    void spansOnlyWhereTheCMapCannotSay_data();
    void spansOnlyWhereTheCMapCannotSay();
    void joiningFormsStandForTheirOwnLetter_data();
    void joiningFormsStandForTheirOwnLetter();
    void runsOfALineGoOnWhereAMoveWouldPutThem();
    void oneFontProgramPerFaceAndFile();
    void namesPassThroughUntouched_data();
    void namesPassThroughUntouched();
    void copiesRepeatThePagesWithTheSameContent();
    void deepPageTreeKeepsThePagesInOrder();
    void pagesPreparedSideBySideMakeTheSameFile();
    void emojiPicturesAreStoredOncePerFile();
    void syntheticStylesDrawSlantedAndBold();
    void titleAndDatesInTheInformation_data();
    void titleAndDatesInTheInformation();
    void aFailedSubsetEmbedsTheWholeFont();
    void theSameGlyphsReuseOneSubset();
    void filesSideBySideMakeOneSubsetOfTheirGlyphs();
    void smallStreamsInflateBack_data();
    void smallStreamsInflateBack();
    void aSinkThatFailsStopsTheDocument_data();
    void aSinkThatFailsStopsTheDocument();
    void aFullDiskIsReportedWithTheSystemsMessage();
    void glyphsSitWhereTheLayoutPutThem();
    void codesOnBothSidesOfTheirLengthsComeBack();
    void simpleFontsShareAToUnicodeWhereTheyAgree_data();
    void simpleFontsShareAToUnicodeWhereTheyAgree();
    void pagesOfTheirOwnSizeAndFontsAmongInheritingOnes();
    void numbersAreSpelledShortAndExact_data();
    void numbersAreSpelledShortAndExact();
    void cidKeyedSubsetsDrawTheWholeFontsGlyphs_data();
    void cidKeyedSubsetsDrawTheWholeFontsGlyphs();
    void cidKeyedSubsetsGiveTheSourcesGlyphIdsAsCids();
    void cff2FacesAreDrawnIntoACff();
    void eachKindOfFontProgramReadsBack_data();
    void eachKindOfFontProgramReadsBack();
    void eachGlyphStandsForTheCharacterHarfBuzzMapsToIt_data();
    void eachGlyphStandsForTheCharacterHarfBuzzMapsToIt();

private:
    QTemporaryDir dir_;
};

void TestPdfWriter::textComesBackExactly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // MuPDF reads no ActualText (where a span carries the text, its output may differ), and
    // gives right-to-left text in visual order.
    QTest::addColumn<bool>("mupdfToo");
    QTest::newRow("accents") << "Crème brûlée, façade, Ångström, naïve" << QString() << true;
    QTest::newRow("greek") << "Καλημέρα κόσμε, ΑΒΓΔ" << QString() << true;
    QTest::newRow("cyrillic") << "Съешь же ещё этих мягких булок" << QString() << true;
    QTest::newRow("cjk") << "日本語のテキスト、中文字符、한국어" << QString() << true;
    QTest::newRow("math letters") << "𝐀𝐁𝐂 𝔄𝔅ℭ 𝟘𝟙𝟚" << QString() << true;
    QTest::newRow("ligatures") << "office affluent fjord" << QString() << true;
    QTest::newRow("combining marks") << "q̣̇ ẹ́ n̈ Å" << QString() << false;
    QTest::newRow("hebrew") << "שלום עולם" << QString() << false;
    QTest::newRow("hebrew points") << "שָׁלוֹם עולם" << QString() << false;
    QTest::newRow("arabic") << "مرحبا بالعالم" << QString() << false;
    QTest::newRow("emoji") << "😀 👍🏽 👨‍👩‍👧 🏳️‍🌈 ❤️" << QString()
                           << true;
    QTest::newRow("no font: boxes") << "a\U00013000b\U0001F8B0c\uE000d" << QString() << true;
    QTest::newRow("noncharacters") << "x\uFFFEy\uFDD0z\U0001FFFF"
                                   << "x\uFFFDy\uFFFDz\uFFFD" << true;
    QTest::newRow("format characters") << "soft\u00ADhyphen \uFEFFbom" << QString() << true;
}

void TestPdfWriter::textComesBackExactly() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(bool, mupdfToo);
    if (expected.isEmpty()) expected = text;
    const QString pdf = dir_.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + ".pdf");
    writeFile(pdf, {page(sansFaces(), {text})});
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(lines(pdftotext(pdf)), QStringList{expected});
    if (mupdfToo) QCOMPARE(lines(mutoolText(pdf)), QStringList{expected});
}

void TestPdfWriter::spansOnlyWhereTheCMapCannotSay_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("spans");
    // MuPDF reads no ActualText and gives right-to-left text in visual order: where no span is
    // needed, it gives the same characters as poppler, reversed for right to left.
    QTest::addColumn<bool>("backward");
    // Joining forms are mapped to their letters by the CMap.
    QTest::newRow("arabic") << "مرحبا بالعالم" << 0 << true;
    QTest::newRow("arabic, other letters") << "كتب عليه شيء قصير ثم ظهر" << 0 << true;
    QTest::newRow("persian") << "دنیای کوچک" << 0 << true;
    QTest::newRow("hebrew") << "שלום עולם" << 0 << true;
    // One glyph for two letters: the span carries them.
    QTest::newRow("lam-alef") << "لا بيت" << 1 << true;
    // An Arabic presentation form typed as such: its glyph is mapped to the letter, so the form
    // itself needs a span.
    QTest::newRow("presentation form") << "\uFEE3" << 1 << false;
}

void TestPdfWriter::spansOnlyWhereTheCMapCannotSay() {
    QFETCH(QString, text);
    QFETCH(int, spans);
    QFETCH(bool, backward);
    const pdf::PreparedPage p = page(sansFaces(), {text});
    const QByteArray content = QByteArray::fromStdString(pdf::inflate(p.content, 1 << 24));
    QCOMPARE(int(content.count("/ActualText")), spans);
    const QString pdf = dir_.filePath(QString(QTest::currentDataTag()).replace(' ', '_') + ".pdf");
    writeFile(pdf, {p});
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(lines(pdftotext(pdf)), QStringList{text});
    if (spans == 0) {
        QString expected = text;
        if (backward) std::reverse(expected.begin(), expected.end());
        QCOMPARE(lines(mutoolText(pdf)), QStringList{expected});
    }
}

void TestPdfWriter::joiningFormsStandForTheirOwnLetter_data() {
    QTest::addColumn<QString>("family");
    for (const char* family : {"DejaVu Sans", "Noto Sans Arabic", "Noto Naskh Arabic"})
        QTest::newRow(family) << family;
}

// Each letter of the Arabic block shaped initial, medial and final: a form that is not the
// letter's own glyph stands for that letter or, shared, for none; never for another letter.
void TestPdfWriter::joiningFormsStandForTheirOwnLetter() {
    QFETCH(QString, family);
    const text::FaceInfo& info = hblines::face(family.toStdString());
    if (!QString::fromStdString(info.file).contains(QString(family).remove(' ')))
        QSKIP("the family is not installed");
    const pdf::FaceData& data = pdf::faceData(info);
    int mapped = 0, shared = 0;
    hb_buffer_t* buffer = hb_buffer_create();
    for (char32_t c = 0x0620; c <= 0x064A; ++c) {
        hb_codepoint_t own = 0;
        if (!hb_font_get_nominal_glyph(info.hb, c, &own)) continue;
        const char32_t run[] = {c, c, c};
        hb_buffer_clear_contents(buffer);
        hb_buffer_add_utf32(buffer, reinterpret_cast<const std::uint32_t*>(run), 3, 0, 3);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(info.hb, buffer, nullptr, 0);
        unsigned n = 0;
        const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &n);
        for (unsigned i = 0; i < n; ++i) {
            const hb_codepoint_t g = glyphs[i].codepoint;
            if (g == own || (data.characterOf(g) && !data.compatibilityForm(data.characterOf(g))))
                continue;
            const char32_t letter = data.formOf(g);
            if (letter) {
                QCOMPARE(uint(letter), uint(c));
                QCOMPARE(uint(data.mappedTo(g)), uint(c));
                QVERIFY(data.standsFor(g, c));
                ++mapped;
            } else {
                ++shared;
            }
        }
    }
    hb_buffer_destroy(buffer);
    // Most letters join on both sides, each with forms of its own.
    QVERIFY2(mapped > 40, qPrintable(QString("%1 mapped, %2 shared").arg(mapped).arg(shared)));
}

// A line of several runs (faces, scripts, directions) is one move and one text position
// carried on; its words sit where moving to each run puts them, and read the same.
void TestPdfWriter::runsOfALineGoOnWhereAMoveWouldPutThem() {
    const std::string text = "Latin Ελληνικά 中文 end שלום עולם x مرحبا 😀 Кириллица";
    const text::Line line = hblines::layOut(sansFaces(), text, ppem);
    QVERIFY(line.runs.size() >= 6);
    pdf::PageContent onward(14031, 9921), moved(14031, 9921);
    onward.draw(line, 1200, 2400);
    for (const text::Run& run : line.runs) {
        // A fill ends the text object: the next run is moved to.
        moved.fill(0, 0, 1, 1, true);
        moved.draw(run, 1200, 2400);
    }
    const pdf::PreparedPage a = onward.finish(), b = moved.finish();
    const QByteArray ops = QByteArray::fromStdString(pdf::inflate(a.content, 1 << 24));
    QCOMPARE(int(ops.count(" Td\n") + ops.count(" Tm\n")), 1);
    const QString onwardPdf = dir_.filePath("onward.pdf"), movedPdf = dir_.filePath("moved.pdf");
    writeFile(onwardPdf, {a});
    writeFile(movedPdf, {b});
    QCOMPARE(readersComplain(onwardPdf), QString());
    // poppler orders a line of both directions its own way, the same for both.
    QCOMPARE(pdftotext(onwardPdf), pdftotext(movedPdf));
    QCOMPARE(mutoolText(onwardPdf), mutoolText(movedPdf));
    static const QRegularExpression wordRe(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]+)</word>)re");
    QList<QRegularExpressionMatch> words[2];
    for (int i = 0; i < 2; ++i)
        for (const auto& m : wordRe.globalMatch(pdftotext(i ? movedPdf : onwardPdf, {"-bbox"})))
            words[i] << m;
    QVERIFY(words[0].size() >= 10);
    QCOMPARE(words[0].size(), words[1].size());
    for (qsizetype w = 0; w < words[0].size(); ++w) {
        QCOMPARE(words[0][w].captured(5), words[1][w].captured(5));
        // To a hundredth of a device pixel (0.0006 pt).
        for (int k = 1; k <= 4; ++k)
            QVERIFY2(qAbs(words[0][w].captured(k).toDouble() - words[1][w].captured(k).toDouble()) <
                         0.0006,
                     qPrintable(words[0][w].captured(0) + " " + words[1][w].captured(0)));
    }
}

void TestPdfWriter::oneFontProgramPerFaceAndFile() {
    const QStringList rows = {"Plain ASCII text with digits 0123", "日本語と中文", "Ελληνικά ☃",
                              "a\U00013000 box"};
    std::vector<pdf::PreparedPage> pages;
    for (int i = 0; i < 12; ++i)
        pages.push_back(page(sansFaces(), rows));
    const QString pdf = dir_.filePath("fonts.pdf");
    writeFile(pdf, pages);
    QCOMPARE(readersComplain(pdf), QString());
    QStringList names;
    int pageFonts = 0;
    for (const FontRow& f : pdffonts(pdf)) {
        QVERIFY2(f.unicode, qPrintable(f.name));
        // The pages' own fonts of boxes have no program to embed.
        if (f.type == "Type 3") {
            ++pageFonts;
            continue;
        }
        QVERIFY2(f.embedded && f.subset, qPrintable(f.name));
        QVERIFY2(f.type.startsWith("CID"), qPrintable(f.type));
        names << f.name;
    }
    // Liberation Sans, DejaVu Sans, Noto Sans CJK: one font each for all pages.
    QCOMPARE(names.size(), 3);
    QCOMPARE(pageFonts, 12);
    const QByteArray raw = withObjectStreams(pdf);
    QCOMPARE(raw.count("/FontFile2 "), 2);
    QCOMPARE(raw.count("/FontFile3 "), 1);
    QCOMPARE(lines(pdftotext(pdf)).mid(0, 4), rows);
}

void TestPdfWriter::namesPassThroughUntouched_data() {
    QTest::addColumn<QString>("postScriptName");
    QTest::newRow("ends in stream") << "Upstream";
    QTest::newRow("holds a reference") << "Font 12 0 R";
    QTest::newRow("delimiters") << "A(b)<c>/d%e#f";
}

// Liberation Sans with another PostScript name, built in memory.
static std::string renamed(const std::string& postScriptName) {
    const text::FaceInfo& base = hblines::face("Liberation Sans");
    hb_face_t* face = hb_font_get_face(base.hb);
    hb_face_t* builder = hb_face_builder_create();
    hb_tag_t tags[64];
    unsigned count = 64;
    hb_face_get_table_tags(face, 0, &count, tags);
    for (unsigned i = 0; i < count; ++i) {
        if (tags[i] == HB_TAG('n', 'a', 'm', 'e')) continue;
        hb_blob_t* table = hb_face_reference_table(face, tags[i]);
        hb_face_builder_add_table(builder, tags[i], table);
        hb_blob_destroy(table);
    }
    std::string name;
    const auto u16 = [&](int v) {
        name += char(v >> 8);
        name += char(v & 0xFF);
    };
    std::string text;
    for (char c : postScriptName) {
        text += '\0';
        text += c;
    }
    u16(0), u16(1), u16(6 + 12);
    for (int v : {3, 1, 0x409, 6, int(text.size()), 0})
        u16(v);
    name += text;
    hb_blob_t* blob = hb_blob_create(name.data(), unsigned(name.size()), HB_MEMORY_MODE_DUPLICATE,
                                     nullptr, nullptr);
    hb_face_builder_add_table(builder, HB_TAG('n', 'a', 'm', 'e'), blob);
    hb_blob_destroy(blob);
    hb_blob_t* font = hb_face_reference_blob(builder);
    unsigned size = 0;
    const char* data = hb_blob_get_data(font, &size);
    std::string out(data, size);
    hb_blob_destroy(font);
    hb_face_destroy(builder);
    return out;
}

void TestPdfWriter::namesPassThroughUntouched() {
    QFETCH(QString, postScriptName);
    const text::FaceInfo& face =
        hblines::faceFromData(renamed(postScriptName.toStdString()), postScriptName.toStdString());
    std::vector<pdf::PreparedPage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(page({&face}, {"Named font, page " + QString::number(i + 1)}));
    const QString pdf = dir_.filePath("named.pdf");
    writeFile(pdf, pages);
    QCOMPARE(readersComplain(pdf), QString());
    const QList<FontRow> fonts = pdffonts(pdf);
    QCOMPARE(fonts.size(), 1);
    QVERIFY(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);
    QVERIFY2(run("pdffonts", {pdf}).out.contains("+" + postScriptName + " "),
             qPrintable(run("pdffonts", {pdf}).out));
    QCOMPARE(lines(pdftotext(pdf)),
             (QStringList{"Named font, page 1", "Named font, page 2", "Named font, page 3"}));
}

void TestPdfWriter::copiesRepeatThePagesWithTheSameContent() {
    std::vector<pdf::PreparedPage> pages;
    for (int i = 0; i < 3; ++i)
        pages.push_back(page(sansFaces(), {"Sheet " + QString::number(i + 1)}));
    const QString pdf = dir_.filePath("copies.pdf");
    pdf::DocumentInfo info;
    info.copies = 3;
    writeFile(pdf, pages, info);
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(run("qpdf", {"--show-npages", pdf}).out.trimmed(), QString("9"));
    QStringList expected;
    for (int c = 0; c < 3; ++c)
        expected << "Sheet 1"
                 << "Sheet 2"
                 << "Sheet 3";
    QCOMPARE(lines(pdftotext(pdf)), expected);
    const QString raw = QString::fromLatin1(withObjectStreams(pdf));
    QSet<QString> contents;
    for (const auto& m : QRegularExpression("/Contents (\\d+) 0 R").globalMatch(raw))
        contents << m.captured(1);
    QCOMPARE(contents.size(), 3);
}

void TestPdfWriter::deepPageTreeKeepsThePagesInOrder() {
    // Past 32 * 32 pages the tree has three levels of nodes; past 4096 objects their places
    // wait in a temporary file, and dictionaries fill many object streams.
    const int count = 2100;
    const QString pdf = dir_.filePath("deep.pdf");
    const int fd = ::open(pdf.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pdf::FdSink sink(fd);
    {
        pdf::Document doc(sink, {});
        for (int i = 0; i < count; ++i)
            doc.add(page({&hblines::face("Liberation Sans")}, {QString::number(i + 1)}));
        doc.finish();
        QCOMPARE(doc.pages(), count);
    }
    ::close(fd);
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(run("qpdf", {"--show-npages", pdf}).out.trimmed(), QString::number(count));
    const QStringList text = lines(pdftotext(pdf));
    QCOMPARE(text.size(), count);
    for (int i : {0, 31, 32, 1023, 1024, count - 1})
        QCOMPARE(text[i], QString::number(i + 1));
}

void TestPdfWriter::pagesPreparedSideBySideMakeTheSameFile() {
    const int count = 64;
    const auto rows = [](int i) {
        return QStringList{"Page " + QString::number(i), "日本語 " + QString::number(i * 7),
                           "emoji 😀 " + QString::number(i)};
    };
    pdf::DocumentInfo info;
    info.title = "same";
    info.created = 1000;
    pdf::StringSink alone;
    {
        pdf::Document doc(alone, info);
        for (int i = 0; i < count; ++i)
            doc.add(page(sansFaces(), rows(i)));
        doc.finish();
    }
    std::vector<pdf::PreparedPage> pages(count);
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = w; i < count; i += 4)
                pages[i] = page(sansFaces(), rows(i));
        });
    for (std::thread& t : workers)
        t.join();
    pdf::StringSink together;
    {
        pdf::Document doc(together, info);
        for (pdf::PreparedPage& p : pages)
            doc.add(std::move(p));
        doc.finish();
    }
    if (together.bytes != alone.bytes) {
        QFile a(dir_.filePath("alone.pdf")), b(dir_.filePath("together.pdf"));
        QVERIFY(a.open(QIODevice::WriteOnly) && b.open(QIODevice::WriteOnly));
        a.write(alone.bytes.data(), qint64(alone.bytes.size()));
        b.write(together.bytes.data(), qint64(together.bytes.size()));
        QFAIL("the files differ: alone.pdf, together.pdf");
    }
}

void TestPdfWriter::emojiPicturesAreStoredOncePerFile() {
    const std::vector<const text::FaceInfo*> faces = {&hblines::face("Liberation Sans"),
                                                      &hblines::face("Noto Color Emoji")};
    const QStringList rows = {"😀😀 and 👍🏽", "😀 again"};
    std::vector<pdf::PreparedPage> pages;
    for (int i = 0; i < 4; ++i)
        pages.push_back(page(faces, rows));
    const QString pdf = dir_.filePath("emoji.pdf");
    writeFile(pdf, pages);
    QCOMPARE(readersComplain(pdf), QString());
    // Two pictures (the toned thumb is one glyph), each with its mask, shown on every page.
    const QString list = run("pdfimages", {"-list", pdf}).out;
    QMap<QString, QSet<QString>> objects; // by type: image, smask
    QSet<QString> pagesWithImages;
    for (const QString& l : list.split('\n').mid(2)) {
        const QStringList f = l.split(' ', Qt::SkipEmptyParts);
        if (f.size() < 12) continue;
        objects[f[2]] << f[10];
        pagesWithImages << f[0];
    }
    QCOMPARE(objects["image"].size(), 2);
    QCOMPARE(objects["smask"].size(), 2);
    QCOMPARE(pagesWithImages.size(), 4);
    QCOMPARE(lines(pdftotext(pdf)).mid(0, 2), rows);
    QCOMPARE(lines(mutoolText(pdf)).mid(0, 2), rows);
}

// Where the page has ink, rendered at 72 dpi: its share of dark pixels and, for the upper
// and lower halves of its rows, the mean x of the dark pixels.
struct Ink {
    double share = 0, topX = 0, bottomX = 0;
};
static Ink inkOf(const QString& pdf, const QString& dir) {
    run("pdftoppm", {"-r", "72", "-png", "-singlefile", pdf, dir + "/ink"});
    const QImage image = QImage(dir + "/ink.png").convertToFormat(QImage::Format_Grayscale8);
    long dark = 0;
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                ++dark;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    Ink ink;
    ink.share = double(dark) / (image.width() * image.height());
    const int middle = (top + bottom) / 2;
    double sums[2] = {0, 0}, counts[2] = {0, 0};
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) {
                sums[y > middle] += x;
                counts[y > middle] += 1;
            }
    ink.topX = counts[0] ? sums[0] / counts[0] : 0;
    ink.bottomX = counts[1] ? sums[1] / counts[1] : 0;
    return ink;
}

void TestPdfWriter::syntheticStylesDrawSlantedAndBold() {
    const QString text = "llllllll IIIIIIII";
    const auto inkOfFace = [&](const text::FaceInfo& face, const QString& name) {
        const QString pdf = dir_.filePath(name + ".pdf");
        writeFile(pdf, {page({&face}, {text}, 800)});
        [&] { QCOMPARE(readersComplain(pdf), QString()); }();
        [&] { QCOMPARE(lines(pdftotext(pdf)), QStringList{text}); }();
        return inkOf(pdf, dir_.path());
    };
    const Ink plain = inkOfFace(hblines::face("Liberation Sans"), "plain");
    const Ink bold = inkOfFace(hblines::face("Liberation Sans", true), "bold");
    const Ink slanted = inkOfFace(hblines::face("Liberation Sans", false, 0.2), "slanted");
    // Emboldened by a stroke of 1/24 em: stems of about 0.09 em get a good deal wider.
    QVERIFY2(bold.share > plain.share * 1.3, qPrintable(QString::number(bold.share / plain.share)));
    // An oblique leans right: its upper half lies right of its lower half, by some 0.2 times
    // the distance between the halves (here about 25 pixels).
    QVERIFY2(std::abs(plain.topX - plain.bottomX) < 1,
             qPrintable(QString::number(plain.topX - plain.bottomX)));
    QVERIFY2(slanted.topX - slanted.bottomX > 3,
             qPrintable(QString::number(slanted.topX - slanted.bottomX)));
    QVERIFY(std::abs(slanted.share - plain.share) < plain.share * 0.1);
}

void TestPdfWriter::titleAndDatesInTheInformation_data() {
    QTest::addColumn<QString>("title");
    QTest::newRow("ascii with delimiters") << "report (final) \\ 100%.txt";
    QTest::newRow("accents and ideographs") << "Grüße 日本語.txt";
    QTest::newRow("beyond the basic plane") << "𝐀 notes.txt";
}

void TestPdfWriter::titleAndDatesInTheInformation() {
    QFETCH(QString, title);
    pdf::DocumentInfo info;
    info.title = title.toStdString();
    info.created = 1700000000; // 2023-11-14 22:13:20 UTC; the tests run with TZ=UTC
    const QString pdf = dir_.filePath("info.pdf");
    writeFile(pdf, {page(sansFaces(), {"x"})}, info);
    QCOMPARE(readersComplain(pdf), QString());
    QMap<QString, QString> fields;
    for (const QString& l : run("pdfinfo", {"-isodates", pdf}).out.split('\n')) {
        const int colon = int(l.indexOf(':'));
        if (colon > 0) fields[l.left(colon)] = l.mid(colon + 1).trimmed();
    }
    QCOMPARE(fields["Title"], title);
    QCOMPARE(fields["Creator"], QString("Pagepair"));
    QCOMPARE(fields["Producer"], QString("Pagepair"));
    QCOMPARE(fields["CreationDate"], QString("2023-11-14T22:13:20Z"));
    QCOMPARE(fields["PDF version"], QString("1.7"));
}

void TestPdfWriter::aFailedSubsetEmbedsTheWholeFont() {
    // Glyphs of no other test, so that no subset made before serves.
    const QString text = "Whole font: QZXJ 0987 &%$";
    pdf::failNextSubsetForTesting();
    const QString pdf = dir_.filePath("whole.pdf");
    writeFile(pdf, {page({&hblines::face("DejaVu Sans Mono")}, {text})});
    QCOMPARE(readersComplain(pdf), QString());
    const QList<FontRow> fonts = pdffonts(pdf);
    QCOMPARE(fonts.size(), 1);
    QVERIFY(fonts[0].embedded && fonts[0].unicode);
    QVERIFY(!fonts[0].subset);
    QCOMPARE(fonts[0].name, QString("DejaVuSansMono"));
    QCOMPARE(lines(pdftotext(pdf)), QStringList{text});
    // The whole font: far more than the few glyphs drawn.
    QVERIFY(QFileInfo(pdf).size() > 100000);
}

void TestPdfWriter::theSameGlyphsReuseOneSubset() {
    const QStringList rows = {"One sheet, the same glyphs: 4711"};
    const std::size_t before = pdf::subsetsMadeForTesting();
    QByteArray programs[2];
    for (int i = 0; i < 2; ++i) {
        const QString pdf = dir_.filePath(QString("sheet%1.pdf").arg(i));
        writeFile(pdf, {page({&hblines::face("Liberation Serif")}, rows)});
        QCOMPARE(readersComplain(pdf), QString());
        QFile file(pdf);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const qsizetype at = bytes.indexOf("/Length1");
        QVERIFY(at > 0);
        programs[i] = bytes.mid(at, bytes.indexOf("endstream", at) - at);
    }
    QCOMPARE(pdf::subsetsMadeForTesting() - before, std::size_t(1));
    QCOMPARE(programs[0], programs[1]);
    // Another glyph, another subset.
    writeFile(dir_.filePath("sheet3.pdf"),
              {page({&hblines::face("Liberation Serif")}, {rows[0] + "!"})});
    QCOMPARE(pdf::subsetsMadeForTesting() - before, std::size_t(2));
}

void TestPdfWriter::filesSideBySideMakeOneSubsetOfTheirGlyphs() {
    // Glyphs of no other test; jobs of consecutive sheets ask for the same subset at once.
    const QStringList rows = {"Side by side: VWXYZ 13579 #@"};
    const pdf::PreparedPage sheet = page({&hblines::face("Liberation Serif")}, rows);
    pdf::DocumentInfo info;
    info.created = 1000;
    const std::size_t before = pdf::subsetsMadeForTesting();
    constexpr int files = 6;
    std::vector<pdf::StringSink> sinks(files);
    std::vector<std::thread> jobs;
    for (int i = 0; i < files; ++i)
        jobs.emplace_back([&, i] {
            pdf::Document doc(sinks[i], info);
            doc.add(sheet);
            doc.finish();
        });
    for (std::thread& t : jobs)
        t.join();
    QCOMPARE(pdf::subsetsMadeForTesting() - before, std::size_t(1));
    for (int i = 1; i < files; ++i)
        QVERIFY(sinks[i].bytes == sinks[0].bytes);
    const QString pdf = dir_.filePath("sidebyside.pdf");
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(sinks[0].bytes.data(), qint64(sinks[0].bytes.size()));
    file.close();
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(lines(pdftotext(pdf)), rows);
}

void TestPdfWriter::smallStreamsInflateBack_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("atMost"); // bytes it deflates to, at most; 0: any
    QByteArray all;
    for (int i = 0; i < 512; ++i)
        all += char(i & 0xFF);
    // Dictionaries as a small file has them, up to the largest size taken.
    QByteArray dicts;
    for (int i = 0; dicts.size() < int(pdf::smallDeflateAtMost); ++i)
        dicts += "<</Type/Font/Subtype/TrueType/BaseFont/ABCDEF+LiberationSans/FirstChar " +
                 QByteArray::number(i % 97) + "/Widths[278 0 0 556 556 " +
                 QByteArray::number(i * 37 % 1000) + "]/FontDescriptor " + QByteArray::number(i) +
                 " 0 R>>\n";
    dicts.truncate(qsizetype(pdf::smallDeflateAtMost));
    QByteArray noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 5000; ++i) {
        x = x * 1103515245u + 12345u;
        noise += char(x >> 24);
    }
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("one byte") << QByteArray("x") << 0;
    QTest::newRow("shorter than a match") << QByteArray("abc") << 0;
    QTest::newRow("a run: the longest matches and one at distance 1")
        << QByteArray(1000, 'a') << 40;
    QTest::newRow("every byte value, twice: the nine-bit literals") << all << 512 * 9 / 8 / 2 + 64;
    QTest::newRow("dictionaries up to the largest size") << dicts << int(dicts.size() / 3);
    QTest::newRow("noise: no matches") << noise << 0;
    QTest::newRow("matches at the window's far end")
        << noise.left(3000) + QByteArray(9000, ' ') + noise.left(3000) << 0;
}

void TestPdfWriter::smallStreamsInflateBack() {
    QFETCH(QByteArray, data);
    QFETCH(int, atMost);
    const std::string packed = pdf::deflateSmall(std::string_view(data.constData(), data.size()));
    QCOMPARE(QByteArray::fromStdString(pdf::inflate(packed, 1 << 20)), data);
    if (atMost)
        QVERIFY2(packed.size() <= std::size_t(atMost), std::to_string(packed.size()).c_str());
}

namespace {
// Takes so many bytes, then fails as a full disk does.
class FailingSink : public pdf::Sink {
public:
    explicit FailingSink(std::size_t room) : room_(room) {}
    void write(const char*, std::size_t size) override {
        if (size > room_) throw pdf::WriteError("No space left on device");
        room_ -= size;
        taken += size;
    }
    std::size_t taken = 0;

private:
    std::size_t room_;
};
} // namespace

void TestPdfWriter::aSinkThatFailsStopsTheDocument_data() {
    QTest::addColumn<double>("share"); // of the whole file that the sink takes
    QTest::addColumn<int>("less");     // and so many bytes less
    QTest::newRow("at the header") << 0.0 << 0;
    QTest::newRow("among the pages") << 0.3 << 0;
    QTest::newRow("in the fonts at the end") << 0.9 << 0;
    QTest::newRow("in the trailer") << 1.0 << 10;
}

void TestPdfWriter::aSinkThatFailsStopsTheDocument() {
    QFETCH(double, share);
    QFETCH(int, less);
    std::vector<pdf::PreparedPage> pages;
    for (int i = 0; i < 40; ++i)
        pages.push_back(page(sansFaces(), {"Page " + QString::number(i), "日本語 😀"}));
    pdf::StringSink whole;
    {
        pdf::Document doc(whole, {});
        for (const pdf::PreparedPage& p : pages)
            doc.add(p);
        doc.finish();
    }
    FailingSink sink(std::size_t(double(whole.bytes.size()) * share) - std::size_t(less));
    QString error;
    std::unique_ptr<pdf::Document> doc;
    try {
        doc = std::make_unique<pdf::Document>(sink, pdf::DocumentInfo{});
        for (pdf::PreparedPage& p : pages)
            doc->add(std::move(p));
        doc->finish();
    } catch (const pdf::WriteError& e) {
        error = e.what();
    }
    QCOMPARE(error, QString("No space left on device"));
    QVERIFY(sink.taken < whole.bytes.size());
    // The document takes nothing more once it failed.
    if (doc) QVERIFY_THROWS_EXCEPTION(pdf::WriteError, doc->finish());
}

void TestPdfWriter::aFullDiskIsReportedWithTheSystemsMessage() {
    const int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) QSKIP("no /dev/full here");
    pdf::FdSink sink(fd);
    QString error;
    try {
        pdf::Document doc(sink, {});
        doc.add(page(sansFaces(), {"x"}));
        doc.finish();
    } catch (const pdf::WriteError& e) {
        error = e.what();
    }
    ::close(fd);
    QCOMPARE(error, QString::fromLocal8Bit(strerror(ENOSPC)));
}

// A face whose glyphs drawn all have one-byte codes goes in as a simple TrueType font; one
// with a glyph beyond them (Liberation Serif's W with circumflex is glyph 308) stays a Type0
// font, in the same file. Both draw their words where the layout put them.
void TestPdfWriter::glyphsSitWhereTheLayoutPutThem() {
    struct Row {
        std::vector<const text::FaceInfo*> faces;
        QString text, type, font;
        double y;
    };
    const std::vector<Row> rows = {
        {sansFaces(), "Hello wide world", "TrueType", "LiberationSans", 2400},
        {{&hblines::face("Liberation Serif")},
         QString::fromUtf8("\u0174arm \u0175ords"),
         "CID TrueType",
         "LiberationSerif",
         3600}};
    pdf::PageContent content(14031, 9921);
    std::vector<text::Line> laidOut;
    for (const Row& row : rows) {
        laidOut.push_back(hblines::layOut(row.faces, row.text.toStdString(), ppem));
        content.draw(laidOut.back(), 1200, row.y);
    }
    const QString pdf = dir_.filePath("where.pdf");
    writeFile(pdf, {content.finish()});
    QCOMPARE(readersComplain(pdf), QString());
    const QList<FontRow> fonts = pdffonts(pdf);
    QCOMPARE(fonts.size(), 2);
    for (const FontRow& f : fonts) {
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const Row& r) { return f.name.endsWith("+" + r.font); });
        QVERIFY2(row != rows.end(), qPrintable(f.name));
        QCOMPARE(f.type, row->type);
        QVERIFY2(f.embedded && f.subset && f.unicode, qPrintable(f.name));
    }
    const QStringList texts = {rows[0].text, rows[1].text};
    QCOMPARE(lines(pdftotext(pdf)), texts);
    QCOMPARE(lines(mutoolText(pdf)), texts);
    const QString xml = pdftotext(pdf, {"-bbox"});
    static const QRegularExpression wordRe(
        R"re(<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]+)</word>)re");
    QMap<QString, double> left;
    for (const auto& m : wordRe.globalMatch(xml))
        left[m.captured(3)] = m.captured(1).toDouble();
    // The words begin where their first glyph's origin is (1 px = 0.06 pt).
    const auto originOf = [&](const text::Line& line, int byte) {
        const text::Run& run = line.runs[0];
        int bytes = 0, glyph = 0;
        for (const text::Cluster& c : run.clusters) {
            if (bytes == byte) break;
            bytes += c.bytes;
            glyph += c.glyphs;
        }
        return (1200 + run.x + run.glyphs[glyph].x) * 0.06;
    };
    QCOMPARE(left.size(), 5);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const std::string utf8 = rows[r].text.toStdString();
        for (std::size_t at = 0; at < utf8.size();) {
            const std::size_t space = std::min(utf8.find(' ', at), utf8.size());
            const QString word = QString::fromStdString(utf8.substr(at, space - at));
            QVERIFY2(left.contains(word), qPrintable(word));
            QVERIFY2(std::abs(left[word] - originOf(laidOut[r], int(at))) < 0.02, qPrintable(word));
            at = space + 1;
        }
    }
}

// Glyph ids where codes change length (one byte below 192, two from there; two for every glyph
// of a CJK collection) and whose code bytes are a string's delimiters or a CR, in Type0 fonts
// and in a simple one: drawn and read back by poppler and MuPDF.
void TestPdfWriter::codesOnBothSidesOfTheirLengthsComeBack() {
    const std::vector<const text::FaceInfo*> faces = sansFaces();
    // Each face's characters of left-to-right text with a glyph of their own, by glyph id;
    // those an earlier face has go to that one.
    std::vector<std::map<hb_codepoint_t, char32_t>> byGlyph(3);
    const auto drawable = [](char32_t c) {
        const hb_unicode_general_category_t k =
            hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
        const bool rtl =
            (c >= 0x590 && c < 0x900) || (c >= 0xFB1D && c < 0xFE00) || (c >= 0xFE70 && c < 0xFF00);
        return !rtl &&
               (k <= HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER ||
                k == HB_UNICODE_GENERAL_CATEGORY_DECIMAL_NUMBER ||
                k >= HB_UNICODE_GENERAL_CATEGORY_CONNECT_PUNCTUATION) &&
               k != HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED &&
               k != HB_UNICODE_GENERAL_CATEGORY_MODIFIER_LETTER &&
               k < HB_UNICODE_GENERAL_CATEGORY_LINE_SEPARATOR && (c < 0xD800 || c >= 0xF900) &&
               (c < 0xFE00 || c >= 0xFE70);
    };
    // A glyph's text comes from the smallest character the face maps to it: only that one.
    std::vector<std::map<hb_codepoint_t, char32_t>> smallest(byGlyph.size());
    for (char32_t c = 1; c < 0x2FFFF; ++c) {
        int first = -1;
        for (std::size_t f = 0; f < byGlyph.size(); ++f) {
            hb_codepoint_t g = 0;
            if (!hb_font_get_nominal_glyph(faces[f]->hb, c, &g) || !g) continue;
            if (smallest[f].emplace(g, c).second && first < 0 && drawable(c))
                byGlyph[f].emplace(g, c);
            if (first < 0) first = static_cast<int>(f);
        }
    }
    const auto escapes = [](hb_codepoint_t g) {
        for (unsigned byte : {g & 0xFF, g >> 8})
            if (byte == '(' || byte == ')' || byte == '\\' || byte == '\r') return true;
        return false;
    };
    QString text;
    QStringList picked;
    for (std::size_t f = 0; f < byGlyph.size(); ++f) {
        const auto& glyphs = byGlyph[f];
        std::vector<hb_codepoint_t> ids;
        // The last glyphs of one byte and the first of two.
        auto at = glyphs.lower_bound(192);
        for (int i = 0; i < 2 && at != glyphs.begin(); ++i)
            ids.push_back((--at)->first);
        at = glyphs.lower_bound(192);
        for (int i = 0; i < 2 && at != glyphs.end(); ++i, ++at)
            ids.push_back(at->first);
        // The highest ids, and a few whose bytes need escaping.
        for (auto it = glyphs.rbegin(); it != glyphs.rend() && ids.size() < 7; ++it)
            ids.push_back(it->first);
        int escaped = 0;
        for (const auto& [g, c] : glyphs)
            if (escapes(g) && escaped++ < 6) ids.push_back(g);
        QVERIFY2(escaped >= 2, qPrintable(QString::number(f)));
        for (hb_codepoint_t g : ids) {
            const char32_t c = glyphs.at(g);
            text += QString::fromUcs4(&c, 1);
            picked << QString::number(g);
        }
    }
    // Liberation Sans has glyphs on both sides of 192; the CJK face's highest are beyond 60,000.
    QVERIFY2(byGlyph[0].begin()->first < 192 && byGlyph[0].rbegin()->first >= 192,
             qPrintable(picked.join(' ')));
    QVERIFY2(byGlyph[2].rbegin()->first > 60000, qPrintable(picked.join(' ')));
    // A face of one-byte codes alone, a simple font: its last glyphs of one byte and those
    // whose code is a delimiter.
    const std::vector<const text::FaceInfo*> serif = {&hblines::face("Liberation Serif")};
    std::map<hb_codepoint_t, char32_t> oneByte, smallestSerif;
    for (char32_t c = 1; c < 0x2FFFF; ++c) {
        hb_codepoint_t g = 0;
        if (hb_font_get_nominal_glyph(serif[0]->hb, c, &g) && g &&
            smallestSerif.emplace(g, c).second && g < 192 && drawable(c))
            oneByte.emplace(g, c);
    }
    QString serifText;
    int serifEscaped = 0;
    for (auto it = oneByte.rbegin(); it != oneByte.rend(); ++it) {
        const bool last = std::distance(oneByte.rbegin(), it) < 2;
        if (!last && !escapes(it->first)) continue;
        serifEscaped += !last;
        serifText += QString::fromUcs4(&it->second, 1);
        picked << "serif " + QString::number(it->first);
    }
    QVERIFY2(oneByte.rbegin()->first == 191 && serifEscaped >= 2, qPrintable(picked.join(' ')));
    const QStringList rows = {text, "plain " + text + " end", "one " + serifText + " byte"};
    pdf::PageContent content(14031, 9921);
    // Each glyph as drawn: its id and where the layout put it.
    struct Placed {
        int id;
        double x, y;
    };
    std::vector<Placed> drawn, traced;
    for (int i = 0; i < rows.size(); ++i) {
        const text::Line line = hblines::layOut(i < 2 ? faces : serif, rows[i].toStdString(), ppem);
        const double baseline = 400 + i * 200;
        content.draw(line, 300, baseline);
        for (const text::Run& run : line.runs)
            for (const text::Glyph& g : run.glyphs)
                drawn.push_back({int(g.id), 300 + run.x + g.x, baseline + g.y});
    }
    const QString pdf = dir_.filePath("codes.pdf");
    writeFile(pdf, {content.finish()});
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(lines(pdftotext(pdf)), rows);
    QCOMPARE(lines(mutoolText(pdf)), rows);
    // MuPDF draws the glyphs that the layout chose where it put them, within the leeway of
    // the adjustments (1.5 thousandths of an em, 0.225 px at this size).
    static const QRegularExpression glyphRe(
        R"re(<g unicode=".*?" glyph="(\d+)" x="([-\d.]+)" y="([-\d.]+)")re");
    for (const auto& m : glyphRe.globalMatch(run("mutool", {"trace", pdf}).out))
        traced.push_back(
            {m.captured(1).toInt(), m.captured(2).toDouble(), m.captured(3).toDouble()});
    QCOMPARE(traced.size(), drawn.size());
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const QString at = QString("glyph %1: %2 at %3,%4 drawn as %5 at %6,%7")
                               .arg(i)
                               .arg(drawn[i].id)
                               .arg(drawn[i].x)
                               .arg(drawn[i].y)
                               .arg(traced[i].id)
                               .arg(traced[i].x)
                               .arg(traced[i].y);
        QVERIFY2(traced[i].id == drawn[i].id && std::abs(traced[i].x - drawn[i].x) < 0.23 &&
                     std::abs(traced[i].y - drawn[i].y) < 0.01,
                 qPrintable(at));
    }
    for (const FontRow& f : pdffonts(pdf)) {
        if (f.name.endsWith("+LiberationSerif"))
            QCOMPARE(f.type, QString("TrueType"));
        else
            QVERIFY2(f.type.startsWith("CID "), qPrintable(f.type));
        QVERIFY2(f.embedded && f.subset && f.unicode, qPrintable(f.name));
    }
    // One CMap of short codes for the two faces that use them; the simple font needs none.
    const QByteArray raw = withObjectStreams(pdf);
    QCOMPARE(raw.count("/Type/CMap"), 1);
    QCOMPARE(raw.count("/Encoding/Identity-H"), 1);
    QCOMPARE(raw.count("/Subtype/TrueType"), 1);
}

// The simple fonts of a file share one ToUnicode CMap where their codes (glyph ids) stand for
// the same characters, as a face and its italic do; where one code stands for two characters
// each font keeps its own. Either way the text comes back exactly.
void TestPdfWriter::simpleFontsShareAToUnicodeWhereTheyAgree_data() {
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("secondText");
    QTest::addColumn<int>("cmaps");
    QTest::newRow("a face and its italic") << "Liberation Sans:italic"
                                           << "Page 1 notes.txt" << 1;
    // Glyph 99 is the cent sign in Liberation Sans, the inverted exclamation mark in DejaVu.
    QTest::newRow("one code, two characters") << "DejaVu Sans"
                                              << "\u00A1Hola!" << 2;
}

void TestPdfWriter::simpleFontsShareAToUnicodeWhereTheyAgree() {
    QFETCH(QString, second);
    QFETCH(QString, secondText);
    QFETCH(int, cmaps);
    const QStringList rows{QString::fromUtf8("Plain text, 5\u00A2"), secondText};
    pdf::PageContent content(14031, 9921);
    content.draw(hblines::layOut({&hblines::face("Liberation Sans")}, rows[0].toStdString(), ppem),
                 300, 400);
    content.draw(
        hblines::layOut({&hblines::face(second.toStdString())}, rows[1].toStdString(), ppem), 300,
        700);
    const QString pdf = dir_.filePath("shared-cmap.pdf");
    writeFile(pdf, {content.finish()});
    QCOMPARE(readersComplain(pdf), QString());
    QCOMPARE(lines(pdftotext(pdf)), rows);
    const QList<FontRow> fonts = pdffonts(pdf);
    QCOMPARE(fonts.size(), 2);
    for (const FontRow& f : fonts) {
        QCOMPARE(f.type, QString("TrueType"));
        QVERIFY2(f.embedded && f.subset && f.unicode, qPrintable(f.name));
    }
    QSet<QString> toUnicode;
    for (const auto& m : QRegularExpression("/ToUnicode (\\d+) 0 R")
                             .globalMatch(QString::fromLatin1(withObjectStreams(pdf))))
        toUnicode << m.captured(1);
    QCOMPARE(toUnicode.size(), cmaps);
}

// Pages inherit the first page's size and resources from the page tree; the others keep their
// own.
void TestPdfWriter::pagesOfTheirOwnSizeAndFontsAmongInheritingOnes() {
    struct Sheet {
        double width, height; // 1200 dpi
        QString text;
    };
    const std::vector<Sheet> sheets = {{14031, 9921, "first landscape"},
                                       {9921, 14031, "portrait 日本語"},
                                       {14031, 9921, "landscape again"},
                                       {6000, 6000, "square"},
                                       {14031, 9921, "last landscape"}};
    std::vector<pdf::PreparedPage> pages;
    for (const Sheet& sheet : sheets) {
        pdf::PageContent content(sheet.width, sheet.height);
        content.draw(hblines::layOut(sansFaces(), sheet.text.toStdString(), ppem), 300, 600);
        pages.push_back(content.finish());
    }
    const QString pdf = dir_.filePath("sizes.pdf");
    writeFile(pdf, pages);
    QCOMPARE(readersComplain(pdf), QString());
    const QString info = run("pdfinfo", {"-f", "1", "-l", "5", pdf}).out;
    for (int i = 0; i < 5; ++i) {
        const QString size = QString("Page %1 size:  %2 x %3 pts")
                                 .arg(i + 1, 4)
                                 .arg(sheets[i].width * 0.06, 0, 'g', 6)
                                 .arg(sheets[i].height * 0.06, 0, 'g', 6);
        QVERIFY2(info.contains(size), qPrintable(size + "\n" + info));
        const QString text =
            run("pdftotext", {"-f", QString::number(i + 1), "-l", QString::number(i + 1), pdf, "-"})
                .out;
        QCOMPARE(lines(text), QStringList{sheets[i].text});
    }
}

void TestPdfWriter::numbersAreSpelledShortAndExact_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("expected");
    QTest::newRow("zero") << 0.0 << 2 << "0";
    QTest::newRow("whole") << 6850.0 << 2 << "6850";
    QTest::newRow("trailing zeros dropped") << 12.5 << 2 << "12.5";
    QTest::newRow("negative fraction") << -0.25 << 2 << "-0.25";
    QTest::newRow("rounded") << -7016.666 << 2 << "-7016.67";
    QTest::newRow("rounded to whole") << 2.999 << 2 << "3";
    QTest::newRow("leading zeros of the fraction") << 0.0625 << 4 << "0.0625";
    QTest::newRow("rounds to zero, no sign") << -0.001 << 2 << "0";
    QTest::newRow("no decimals") << 41.5 << 0 << "42";
    QTest::newRow("six decimals") << -1.000001 << 6 << "-1.000001";
    QTest::newRow("clamped") << 1e12 << 2 << "1000000000";
    QTest::newRow("not a number") << std::nan("") << 2 << "0";
    // Halves go away from zero, as llround takes them.
    QTest::newRow("half up") << 0.125 << 2 << "0.13";
    QTest::newRow("half down, negative") << -0.125 << 2 << "-0.13";
    QTest::newRow("half to whole") << 2.5 << 0 << "3";
    QTest::newRow("negative half to whole") << -2.5 << 0 << "-3";
    QTest::newRow("below half") << 0.49999999999999994 << 0 << "0";
    QTest::newRow("clamped, six decimals") << -5e9 << 6 << "-1000000000";
}

void TestPdfWriter::numbersAreSpelledShortAndExact() {
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, expected);
    std::string out = "x";
    pdf::appendReal(out, value, decimals);
    QCOMPARE(QString::fromStdString(out), "x" + expected);
    // Into a buffer, the same.
    char buffer[pdf::kMaxReal];
    const char* end = pdf::formatReal(buffer, value, decimals);
    QCOMPARE(QString::fromLatin1(buffer, static_cast<int>(end - buffer)), expected);
    if (decimals == 0 || value == std::trunc(value)) {
        // Whole numbers the same way, to the ends of their range.
        std::string ints;
        pdf::appendInt(ints, static_cast<long long>(std::trunc(value)));
        ints += ' ';
        pdf::appendInt(ints, std::numeric_limits<long long>::min());
        ints += ' ';
        pdf::appendInt(ints, std::numeric_limits<long long>::max());
        QCOMPARE(QString::fromStdString(ints),
                 QString::number(static_cast<long long>(std::trunc(value))) +
                     " -9223372036854775808 9223372036854775807");
    }
}

// The file's font programs of that subtype, inflated.
static QList<QByteArray> fontPrograms(const QString& pdf, const QByteArray& subtype) {
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    QList<QByteArray> programs;
    for (qsizetype at = 0; (at = bytes.indexOf("/Subtype/" + subtype, at)) >= 0; ++at) {
        const qsizetype dict = bytes.lastIndexOf("<<", at);
        const qsizetype length = bytes.indexOf("/Length ", dict);
        const qsizetype data = bytes.indexOf("stream\n", at) + 7;
        const int n = bytes.mid(length + 8, 12).split('/')[0].trimmed().toInt();
        programs << QByteArray::fromStdString(
            pdf::inflate(std::string_view(bytes.constData() + data, std::size_t(n)), 1 << 26));
    }
    return programs;
}

// Grey pixels of the file's first page at 100 dpi.
static QImage pixelsOf(const QString& pdf, const QString& stem) {
    run("pdftoppm", {"-r", "100", "-gray", "-png", "-singlefile", pdf, stem});
    return QImage(stem + ".png").convertToFormat(QImage::Format_Grayscale8);
}

void TestPdfWriter::cidKeyedSubsetsDrawTheWholeFontsGlyphs_data() {
    QTest::addColumn<QString>("text");
    // Glyphs of no other test, so that no subset made before serves.
    QTest::newRow("kanji and kana") << "漢字仮名交じり文、ひらがなとカタカナ";
    QTest::newRow("hanzi") << "简体字與繁體字并存的句子";
    QTest::newRow("hangul") << "한글 자모와 음절";
    QTest::newRow("full width") << "ＡＢＣ１２３（全角）";
}

void TestPdfWriter::cidKeyedSubsetsDrawTheWholeFontsGlyphs() {
    QFETCH(QString, text);
    const text::FaceInfo& cjk = hblines::face("Noto Sans CJK JP");
    const text::Line line = hblines::layOut({&cjk}, text.toStdString(), ppem);
    std::vector<std::uint16_t> ids{0};
    for (const text::Run& r : line.runs)
        for (const text::Glyph& g : r.glyphs)
            ids.push_back(static_cast<std::uint16_t>(g.id));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QVERIFY(ids.size() > 4);

    // The whole font (ours and hb-subset fail) for the text and a mark below it: glyphs that
    // no subset made before has, nor the text's own.
    const QString subset = dir_.filePath("cid-subset.pdf"), whole = dir_.filePath("cid-whole.pdf");
    pdf::failNextSubsetForTesting();
    writeFile(whole, {page({&cjk}, {text, "〆"})});
    QVERIFY(!pdffonts(whole)[0].subset);
    writeFile(subset, {page({&cjk}, {text})});
    QCOMPARE(readersComplain(subset), QString());
    QCOMPARE(readersComplain(whole), QString());
    QCOMPARE(lines(pdftotext(subset)), QStringList{text});
    QCOMPARE(lines(mutoolText(subset)), QStringList{text});
    const QList<FontRow> fonts = pdffonts(subset);
    QCOMPARE(fonts.size(), 1);
    QVERIFY(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);

    // Just the glyphs drawn, each found by its CID, which is the face's glyph id: the CIDs are
    // not the glyphs' places in the subset.
    const QList<QByteArray> programs = fontPrograms(subset, "CIDFontType0C");
    QCOMPARE(programs.size(), 1);
    const std::vector<std::uint16_t> cids =
        pdf::cidCffCharset(std::string_view(programs[0].constData(), programs[0].size()));
    QCOMPARE(cids, ids);
    QVERIFY(programs[0].size() < 3000 * qsizetype(ids.size()));

    // The text's row in the same pixels as the whole font's: no glyph is another's. The mark's
    // row begins an em above its baseline.
    const QImage a = pixelsOf(subset, dir_.filePath("cid-subset"));
    const QImage b = pixelsOf(whole, dir_.filePath("cid-whole"));
    QCOMPARE(a.size(), b.size());
    const int rows = int((400 + ppem * 1.3 - ppem) / 12);
    long ink = 0, differ = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int p = qGray(a.pixel(x, y)), q = qGray(b.pixel(x, y));
            ink += p < 128 || q < 128;
            differ += std::abs(p - q) > 64;
        }
    QVERIFY2(ink > 200, qPrintable(QString::number(ink)));
    QVERIFY2(differ * 100 < ink, qPrintable(QString("%1 of %2").arg(differ).arg(ink)));
}

void TestPdfWriter::cidKeyedSubsetsGiveTheSourcesGlyphIdsAsCids() {
    hb_face_t* face = hb_font_get_face(hblines::face("Noto Sans CJK JP").hb);
    hb_blob_t* blob = hb_face_reference_table(face, HB_TAG('C', 'F', 'F', ' '));
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob, &size);
    const std::string_view font(data, size);
    // The face's own charset gives each glyph its id.
    const std::vector<std::uint16_t> own = pdf::cidCffCharset(font);
    QCOMPARE(own.size(), std::size_t(hb_face_get_glyph_count(face)));
    QCOMPARE(own[1234], std::uint16_t(1234));

    // A source whose CIDs are not its glyph ids: a subset's, its glyph i having CID first[i].
    const std::string first = pdf::cidCffSubset(font, {17, 900, 901, 902, 20000, 40000});
    hb_blob_destroy(blob);
    QCOMPARE(pdf::cidCffCharset(first),
             (std::vector<std::uint16_t>{0, 17, 900, 901, 902, 20000, 40000}));
    // Its subset numbers the glyphs by their ids in it; ids past its glyphs are left out.
    const std::string second = pdf::cidCffSubset(first, {2, 4, 6, 7, 60000});
    QCOMPARE(pdf::cidCffCharset(second), (std::vector<std::uint16_t>{0, 2, 4, 6}));
    // Charstrings written out once are written the same again (they come last).
    const std::string again = pdf::cidCffSubset(first, {1, 2, 3, 4, 5, 6});
    QVERIFY(first.size() > 1000 && again.size() > 1000);
    QCOMPARE(again.substr(again.size() - 1000), first.substr(first.size() - 1000));

    // Where another subsetter kept the source's CIDs, they become the glyph ids, in the
    // charset's own place.
    for (const std::vector<std::uint16_t>& wanted :
         {std::vector<std::uint16_t>{17, 900, 901, 902, 20000, 40000},
          std::vector<std::uint16_t>{900, 901, 902, 903}, std::vector<std::uint16_t>{900}}) {
        std::string patched = pdf::cidCffSubset(font, wanted);
        const std::size_t size = patched.size();
        QVERIFY(pdf::makeCidsGlyphIds(patched));
        QCOMPARE(patched.size(), size);
        std::vector<std::uint16_t> identity(wanted.size() + 1);
        std::iota(identity.begin(), identity.end(), std::uint16_t(0));
        QCOMPARE(pdf::cidCffCharset(patched), identity);
        // The rest as it was.
        QCOMPARE(patched.substr(size - 200), pdf::cidCffSubset(font, wanted).substr(size - 200));
    }

    // Not a CID-keyed CFF: nothing.
    QCOMPARE(pdf::cidCffSubset("not a font", {1}), std::string());
    QCOMPARE(pdf::cidCffSubset(first.substr(0, first.size() / 2), {1, 2}), std::string());
    QVERIFY(pdf::cidCffCharset("\1\0\4\4").empty());
}

void TestPdfWriter::cff2FacesAreDrawnIntoACff() {
    // No reader takes CFF2 outlines; the same glyphs as TrueType draw what they must look like.
    const QString text = "CFF2 outlines, drawn: Hamburgefonstiv 0123";
    const text::FaceInfo& trueType = hblines::face("DejaVu Sans");
    const QString made = dir_.filePath("cff2.otf");
    const Ran maker = run(PAGEPAIR_TEST_SUPPORT "/make-cff2-font",
                          {QString::fromStdString(trueType.file), text, made});
    QVERIFY2(maker.code == 0, qPrintable(maker.err));
    QFile file(made);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const text::FaceInfo& cff2 =
        hblines::faceFromData(file.readAll().toStdString(), "PagepairCff2-Regular");
    hb_blob_t* table =
        hb_face_reference_table(hb_font_get_face(cff2.hb), HB_TAG('C', 'F', 'F', '2'));
    QVERIFY(hb_blob_get_length(table) > 0);
    hb_blob_destroy(table);

    const QString drawn = dir_.filePath("cff2.pdf"), reference = dir_.filePath("cff2-ttf.pdf");
    writeFile(drawn, {page({&cff2}, {text})});
    writeFile(reference, {page({&trueType}, {text})});
    QCOMPARE(readersComplain(drawn), QString());
    QCOMPARE(lines(pdftotext(drawn)), QStringList{text});
    QCOMPARE(lines(mutoolText(drawn)), QStringList{text});
    const QList<FontRow> fonts = pdffonts(drawn);
    QCOMPARE(fonts.size(), 1);
    QCOMPARE(fonts[0].type, QString("CID Type 0C"));
    QVERIFY(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);

    const QImage a = pixelsOf(drawn, dir_.filePath("cff2"));
    const QImage b = pixelsOf(reference, dir_.filePath("cff2-ttf"));
    QCOMPARE(a.size(), b.size());
    long ink = 0, differ = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const int p = qGray(a.pixel(x, y)), q = qGray(b.pixel(x, y));
            ink += p < 128 || q < 128;
            differ += std::abs(p - q) > 64;
        }
    QVERIFY2(ink > 500, qPrintable(QString::number(ink)));
    // CFF and TrueType outlines rasterize a little apart at their edges.
    QVERIFY2(differ * 10 < ink, qPrintable(QString("%1 of %2").arg(differ).arg(ink)));
}

void TestPdfWriter::eachKindOfFontProgramReadsBack_data() {
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("more");
    QTest::addColumn<QString>("type");
    // Glyphs of one-byte codes alone make a simple font; one beyond them (W with circumflex,
    // glyph 308) a CID-keyed one.
    QTest::newRow("TrueType") << "Liberation Serif" << QString() << "TrueType";
    QTest::newRow("CID-keyed TrueType")
        << "Liberation Serif" << QString::fromUtf8(" \u0174") << "CID TrueType";
    QTest::newRow("CID-keyed CFF") << "Noto Serif CJK JP" << QString() << "CID Type 0C";
    // URW's fonts (Ghostscript's): CFF without ROS, in an OpenType wrapper.
    QTest::newRow("name-keyed CFF") << "Nimbus Roman" << QString() << "CID Type 0C (OT)";
}

void TestPdfWriter::eachKindOfFontProgramReadsBack() {
    QFETCH(QString, family);
    QFETCH(QString, more);
    QFETCH(QString, type);
    // Subsets keep only the tables readers draw from: none of them misses another.
    const QString text = "Kinds of programs: Hamburgefonstiv 0123 " + family + more;
    const QString pdf = dir_.filePath(QString(QTest::currentDataTag()) + ".pdf");
    writeFile(pdf, {page({&hblines::face(family.toStdString())}, {text})});
    QCOMPARE(readersComplain(pdf), QString());
    const QList<FontRow> fonts = pdffonts(pdf);
    QCOMPARE(fonts.size(), 1);
    QCOMPARE(fonts[0].type, type);
    QVERIFY(fonts[0].embedded && fonts[0].subset && fonts[0].unicode);
    QCOMPARE(lines(pdftotext(pdf)), QStringList{text});
    QCOMPARE(lines(mutoolText(pdf)), QStringList{text});
}

QTEST_GUILESS_MAIN(TestPdfWriter)
void TestPdfWriter::eachGlyphStandsForTheCharacterHarfBuzzMapsToIt_data() {
    QTest::addColumn<QString>("family");
    // A format-12 cmap read straight (DejaVu, Noto CJK, the emoji), a BMP-only one through
    // HarfBuzz (Liberation), compatibility ideographs that map to the ideograph's glyph.
    for (const char* family :
         {"DejaVu Sans", "Noto Sans CJK JP", "Noto Color Emoji", "Liberation Sans",
          "Noto Sans Hebrew", "Noto Sans Arabic", "DejaVu Math TeX Gyre"})
        QTest::newRow(family) << family;
}

void TestPdfWriter::eachGlyphStandsForTheCharacterHarfBuzzMapsToIt() {
    QFETCH(QString, family);
    const text::FaceInfo& info = hblines::face(family.toStdString());
    const pdf::FaceData& data = pdf::faceData(info);
    hb_face_t* face = hb_font_get_face(info.hb);
    const unsigned count = hb_face_get_glyph_count(face);
    QVERIFY(count > 100);
    QCOMPARE(data.glyphCount, count);
    // The smallest character whose nominal glyph it is, a compatibility form only where no
    // other character has that glyph.
    const auto secondary = [](char32_t c) {
        return (c >= 0x2E80 && c <= 0x2FDF) || (c >= 0x3300 && c <= 0x33FF) ||
               (c >= 0xE000 && c <= 0xF8FF) || (c >= 0xF900 && c <= 0xFAFF) ||
               (c >= 0xFB00 && c <= 0xFDFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
               (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
               (c >= 0x2F800 && c <= 0x2FA1F) || c >= 0xF0000;
    };
    std::vector<char32_t> expected(count, 0);
    hb_set_t* unicodes = hb_set_create();
    hb_face_collect_unicodes(face, unicodes);
    for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes, &c);) {
        hb_codepoint_t g = 0;
        if (!c || !hb_font_get_nominal_glyph(info.hb, c, &g) || g >= count) continue;
        char32_t& slot = expected[g];
        if (!slot || (secondary(slot) && !secondary(c))) slot = c;
    }
    hb_set_destroy(unicodes);
    int mapped = 0;
    for (unsigned g = 0; g < count; ++g) {
        if (data.characterOf(g) != expected[g])
            QFAIL(qPrintable(QString("glyph %1: U+%2, HarfBuzz U+%3")
                                 .arg(g)
                                 .arg(static_cast<uint>(data.characterOf(g)), 0, 16)
                                 .arg(static_cast<uint>(expected[g]), 0, 16)));
        mapped += expected[g] != 0;
    }
    QVERIFY(mapped > 50);
}

#include "test_pdfwriter.moc"
