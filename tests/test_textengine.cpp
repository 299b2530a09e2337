// The printer's text: metrics, the text layer a PDF carries, the white box, tabs, bidi order,
// and lines far longer than a page.
#include <QtTest>
#include <cairo-ft.h>
#include <cairo.h>
#include <cmath>
#include <fontconfig/fontconfig.h>
#include <hb.h>
#include <random>
#include <thread>

#include "platform/Printer.h"
#include "platform/TextEngine.h"
#include "platform/jobs/PageDrawing.h"
#include "platform/pdf/Document.h"
#include "platform/text/Bidi.h"
#include "platform/text/Clip.h"
#include "platform/text/Fonts.h"
#include "platform/text/ItemCache.h"
#include "platform/text/Recent.h"
#include "platform/text/Shaper.h"
#include "platform/text/Utf8.h"

namespace {
constexpr double kDpi = 1200;
// A4 landscape in device pixels at 1200 dpi.
constexpr double kPageWidth = 842.0 / 72 * kDpi;
constexpr double kPageHeight = 595.0 / 72 * kDpi;

TFont makeFont(const std::string& name, int size, TFontStyles style = 0) {
    TFont f;
    f.SetName(name);
    f.SetSize(size);
    f.SetStyle(style);
    return f;
}

struct Placed {
    TFont font;
    double x, y;
    std::string bytes;
    double rightEdge = kPageWidth;
};

// The texts as a job's page of A4 landscape, the paper's right edge at the first text's.
pdf::PreparedPage preparedPage(const std::vector<Placed>& texts) {
    PageGeometry g;
    g.widthPt = 842;
    g.heightPt = 595;
    g.paperWidth = texts.empty() ? kPageWidth : texts[0].rightEdge;
    std::vector<TextOp> ops;
    for (const Placed& t : texts)
        ops.push_back({t.font, int(std::lround(t.x)), int(std::lround(t.y)), t.bytes, {}, {}});
    return PreparePage(g, ops);
}

std::string writtenPdf(std::vector<pdf::PreparedPage> pages) {
    pdf::StringSink sink;
    pdf::DocumentInfo info;
    info.created = 1767225600; // 2026-01-01
    pdf::Document doc(sink, info);
    for (pdf::PreparedPage& p : pages)
        doc.add(std::move(p));
    doc.finish();
    return sink.bytes;
}

// Writes one PDF page with the texts drawn in order, as a job writes its pages, and returns the
// file's path.
QString writePdf(const QTemporaryDir& dir, const std::vector<Placed>& texts) {
    static int serial = 0;
    const QString path = dir.filePath(QString("page-%1.pdf").arg(++serial));
    std::vector<pdf::PreparedPage> pages;
    pages.push_back(preparedPage(texts));
    const std::string pdf = writtenPdf(std::move(pages));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(pdf.data(), qint64(pdf.size()));
    return path;
}

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return "<" + program + " failed>";
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The page's text as pdftotext gives it, without the final page break and line ends, and
// without the embedding marks it puts around right-to-left lines and the left-to-right text
// inside them.
QString pdfText(const QString& path) {
    QString text = run("pdftotext", {"-enc", "UTF-8", path, "-"});
    text.remove(QChar(0x202A)).remove(QChar(0x202B)).remove(QChar(0x202C));
    while (text.endsWith('\f') || text.endsWith('\n'))
        text.chop(1);
    return text;
}

struct Word {
    QString text;
    double xMin, xMax;
};

// The words pdftotext finds, with their left and right ends in device pixels.
std::vector<Word> pdfWords(const QString& path) {
    const QString html = run("pdftotext", {"-bbox", "-enc", "UTF-8", path, "-"});
    std::vector<Word> words;
    static const QRegularExpression re(
        R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="([0-9.]+)" yMax="[0-9.]+">([^<]*)</word>)re");
    for (auto it = re.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        words.push_back({m.captured(3), m.captured(1).toDouble() / 72 * kDpi,
                         m.captured(2).toDouble() / 72 * kDpi});
    }
    return words;
}

std::string utf8(const QString& s) {
    return s.toStdString();
}

// A white image with the texts drawn on it.
QImage picture(int width, int height, const std::vector<Placed>& texts, bool blackGround = false,
               bool beginPage = false) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(blackGround ? Qt::black : Qt::white);
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        image.bits(), CAIRO_FORMAT_RGB24, width, height, static_cast<int>(image.bytesPerLine()));
    cairo_t* cr = cairo_create(surface);
    if (beginPage) TextEngine::BeginPage(cr);
    for (const Placed& t : texts)
        TextEngine::DrawText(cr, t.font, 300, t.x, t.y, t.bytes, t.rightEdge);
    if (beginPage) TextEngine::EndPage(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return image;
}

bool hasInk(const QImage& image, const QRect& rect) {
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128) return true;
    return false;
}
// Liberation Sans without its GPOS table, under a family name of its own: HarfBuzz then kerns
// with the legacy kern table, which moves both glyphs of a pair, the space among them. No
// font installed here kerns that way. Returns the family, registered with fontconfig.
QString legacyKernFamily() {
    static const QString family = [] {
        static QTemporaryDir dir;
        FcInit();
        FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Liberation Sans"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        FcPatternGetString(match, FC_FILE, 0, &file);
        hb_blob_t* blob = hb_blob_create_from_file(reinterpret_cast<const char*>(file));
        FcPatternDestroy(match);
        FcPatternDestroy(pattern);
        hb_face_t* face = hb_face_create(blob, 0);
        hb_face_t* builder = hb_face_builder_create();
        hb_tag_t tags[64];
        unsigned count = 64;
        hb_face_get_table_tags(face, 0, &count, tags);
        for (unsigned i = 0; i < count; ++i) {
            if (tags[i] == HB_TAG('G', 'P', 'O', 'S') || tags[i] == HB_TAG('n', 'a', 'm', 'e'))
                continue;
            hb_blob_t* table = hb_face_reference_table(face, tags[i]);
            hb_face_builder_add_table(builder, tags[i], table);
            hb_blob_destroy(table);
        }
        // A name table of one family, style, full and PostScript name (UTF-16BE, Windows).
        const QString name = "Pagepair Legacy Kern";
        const QStringList names = {name, "Regular", name, "PagepairLegacyKern-Regular"};
        const int ids[] = {1, 2, 4, 6};
        QByteArray head, strings;
        auto u16 = [](QByteArray& out, int v) {
            out += char(v >> 8);
            out += char(v & 0xFF);
        };
        u16(head, 0);
        u16(head, int(names.size()));
        u16(head, 6 + 12 * int(names.size()));
        for (int i = 0; i < names.size(); ++i) {
            QByteArray text;
            for (QChar c : names[i])
                u16(text, c.unicode());
            for (int v : {3, 1, 0x409, ids[i], int(text.size()), int(strings.size())})
                u16(head, v);
            strings += text;
        }
        const QByteArray nameTable = head + strings;
        hb_blob_t* nameBlob = hb_blob_create(nameTable.constData(), unsigned(nameTable.size()),
                                             HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr);
        hb_face_builder_add_table(builder, HB_TAG('n', 'a', 'm', 'e'), nameBlob);
        hb_blob_destroy(nameBlob);
        hb_blob_t* font = hb_face_reference_blob(builder);
        unsigned size = 0;
        const char* data = hb_blob_get_data(font, &size);
        const QString path = dir.filePath("legacy-kern.ttf");
        QFile out(path);
        if (out.open(QIODevice::WriteOnly)) out.write(data, size);
        out.close();
        hb_blob_destroy(font);
        hb_face_destroy(builder);
        hb_face_destroy(face);
        hb_blob_destroy(blob);
        FcConfigAppFontAddFile(nullptr,
                               reinterpret_cast<const FcChar8*>(path.toUtf8().constData()));
        return name;
    }();
    return family;
}

// The PDF a job makes of the lines (one a row; glyph ids, their positions, the text and its
// clusters) and the lines' widths, with the word cache on or off.
std::string drawnPdf(const TFont& font, const std::vector<std::string>& lines, bool wordCache,
                     double rightEdge = kPageWidth) {
    TextEngine::UseWordCacheForTesting(wordCache);
    const double height = TextEngine::FontMetrics(font, kDpi).height;
    std::string widths;
    std::vector<pdf::PreparedPage> pages;
    std::vector<Placed> page;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0 && i % 60 == 0) {
            pages.push_back(preparedPage(page));
            page.clear();
        }
        page.push_back(
            {font, 100, 100 + static_cast<double>(i % 60) * height, lines[i], rightEdge});
        widths += std::to_string(TextEngine::TextWidth(font, kDpi, lines[i])) + " ";
    }
    pages.push_back(preparedPage(page));
    TextEngine::UseWordCacheForTesting(true);
    return widths + writtenPdf(std::move(pages));
}
} // namespace

class TestTextEngine : public QObject {
    Q_OBJECT
private slots:
    void smallestAdvanceIsTheFacesOwn_data() {
        QTest::addColumn<QString>("family");
        // Short hmtx tables whose last advance repeats (CJK, emoji), a long one, a CFF face.
        for (const char* family : {"Liberation Mono", "DejaVu Sans", "Noto Sans CJK JP",
                                   "Noto Color Emoji", "Noto Sans Arabic", "Nimbus Roman"})
            QTest::newRow(family) << family;
    }
    void smallestAdvanceIsTheFacesOwn() {
        QFETCH(QString, family);
        const text::Face& face = *text::findFont({family.toStdString(), 12, 0}).primary;
        QVERIFY(face.hb && face.upem > 0);
        const unsigned glyphs = hb_face_get_glyph_count(hb_font_get_face(face.hb));
        QVERIFY(glyphs > 100);
        double smallest = face.upem;
        for (unsigned g = 0; g < glyphs; ++g) {
            const double a = hb_font_get_glyph_h_advance(face.hb, g);
            if (a > 0) smallest = std::min(smallest, a);
        }
        QCOMPARE(face.minAdvance, std::max(smallest, face.upem / 16));
    }
    // The recent answers of two fonts' few hundred glyphs, asked for again and again, are each
    // made once, and every answer is the one made for its own key.
    void recentAnswersAreKeptPerKey() {
        text::RecentTable<std::uint64_t> table;
        const auto* fontA = reinterpret_cast<const void*>(std::uintptr_t{0x55d0c0de1230});
        const auto* fontB = reinterpret_cast<const void*>(std::uintptr_t{0x55d0c0de9870});
        int made = 0;
        for (int round = 0; round < 10; ++round)
            for (std::uint32_t id = 0; id < 150; ++id)
                for (const void* font : {fontA, fontB}) {
                    const std::uint64_t want = (reinterpret_cast<std::uintptr_t>(font) << 16) ^ id;
                    const std::uint64_t got = table.get(font, id, [&](std::uint64_t& v) {
                        ++made;
                        v = want;
                    });
                    QCOMPARE(got, want);
                }
        QCOMPARE(made, 300);
    }
    // Lines of letters, digits, spaces and punctuation of both directions take the levels
    // fribidi gives them, and so do those with what only fribidi resolves (brackets, controls,
    // isolates, joiners, tabs, paragraph ends).
    void bidiLevelsAreFribidis() {
        const std::u32string simple = U"aZ\u00E9\u65E5\u05D0\u05E9\u0645\u0628\u062D0"
                                      U"59+-$%#\u0660\u0663,.:/\u0301\u05B8\u064E "
                                      U"\u00A0!;<>@~\u00AB\u00BB\u2212\u00B0";
        const std::u32string rare = U"()[]{}\u200D\u202B\u202A\u202C\u2067\u2069\t\u2029";
        std::mt19937 rng(7);
        int checked = 0;
        for (int k = 0; k < 20000; ++k) {
            std::u32string line(1 + rng() % 40, U' ');
            for (char32_t& c : line)
                c = rng() % 100 == 0 ? rare[rng() % rare.size()] : simple[rng() % simple.size()];
            std::vector<FriBidiCharType> types(line.size());
            for (std::size_t i = 0; i < line.size(); ++i)
                types[i] = fribidi_get_bidi_type(line[i]);
            std::vector<FriBidiLevel> ours(line.size()), theirs(line.size());
            QVERIFY(text::leftToRightLevels(line.data(), types.data(), line.size(), ours.data()));
            QVERIFY(text::fribidiLeftToRightLevels(line.data(), types.data(), line.size(),
                                                   theirs.data()));
            if (ours != theirs) {
                QString codes;
                for (char32_t c : line)
                    codes += QString::number(static_cast<unsigned>(c), 16) + ' ';
                QFAIL(qPrintable("levels differ for " + codes));
            }
            ++checked;
        }
        QCOMPARE(checked, 20000);
    }
    void metrics_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("size");
        QTest::addColumn<double>("dpi");
        QTest::addColumn<double>("height");
        QTest::addColumn<double>("ascent");
        QTest::addColumn<double>("averageCharWidth");
        // Liberation Sans: hhea 1854 / 434, xAvgCharWidth 1208 of 2048 units per em, 0.589 em
        // in the whole thousandths a PDF holds; ascent and descent round up to whole pixels.
        QTest::newRow("Arial 9 pt at 1200 dpi")
            << "Arial" << 9 << 1200.0 << 168.0 << 136.0 << 150 * 0.589;
        // Liberation Mono: hhea 1705 / 615, every advance 1229 (0.600 em).
        QTest::newRow("Courier New 10 pt at 1200 dpi")
            << "Courier New" << 10 << 1200.0 << 190.0 << 139.0 << 1000 / 6.0 * 0.6;
        QTest::newRow("size 0 is the smallest size, 1 pt")
            << "Arial" << 0 << 1200.0 << 20.0 << 16.0 << 1200 / 72.0 * 0.589;
        QTest::newRow("negative size is the smallest size")
            << "Arial" << -5 << 1200.0 << 20.0 << 16.0 << 1200 / 72.0 * 0.589;
        QTest::newRow("a fraction of a pixel still takes whole pixels")
            << "Arial" << 1 << 1.0 << 2.0 << 1.0 << 1 / 72.0 * 0.589;
        QTest::newRow("unknown face falls back to a real one")
            << "No Such Face 123" << 9 << 1200.0 << -1.0 << -1.0 << -1.0;
    }
    void metrics() {
        QFETCH(QString, name);
        QFETCH(int, size);
        QFETCH(double, dpi);
        QFETCH(double, height);
        QFETCH(double, ascent);
        QFETCH(double, averageCharWidth);
        const auto m = TextEngine::FontMetrics(makeFont(utf8(name), size), dpi);
        if (height < 0) {
            QVERIFY(m.height > 100 && m.height < 300 && m.averageCharWidth > 30);
            QCOMPARE(m.ascent + m.descent, m.height);
            return;
        }
        QCOMPARE(m.height, height);
        QCOMPARE(m.ascent, ascent);
        QCOMPARE(m.ascent + m.descent, m.height);
        QVERIFY2(std::abs(m.averageCharWidth - averageCharWidth) < 1e-6,
                 qPrintable(QString::number(m.averageCharWidth)));
    }

    void textLayerGivesBackTheCharacters_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("Latin") << QByteArray("The quick brown fox, 1234.")
                               << "The quick brown fox, 1234.";
        QTest::newRow("Windows-1252 accents") << QByteArray("caf\xe9 \x80 na\xefve \x93quoted\x94")
                                              << QString("café € naïve “quoted”");
        QTest::newRow("UTF-8 accents") << QByteArray("café € naïve") << "café € naïve";
        QTest::newRow("CJK ideographs") << QByteArray("日本語の文章と中文") << "日本語の文章と中文";
        QTest::newRow("emoji") << QByteArray("ok 😀👍 ok") << "ok 😀👍 ok";
        QTest::newRow("math letters above U+FFFF") << QByteArray("𝐀𝐁𝐂 x") << "𝐀𝐁𝐂 x";
        QTest::newRow("Greek and Cyrillic") << QByteArray("αβγ абв") << "αβγ абв";
        QTest::newRow("Arabic") << QByteArray("مرحبا بالعالم") << "مرحبا بالعالم";
        QTest::newRow("Hebrew") << QByteArray("שלום עולם") << "שלום עולם";
        QTest::newRow("emoji first, with a skin tone")
            << QByteArray("👍🏽 ok 👍") << "👍🏽 ok 👍";
        QTest::newRow("emoji presentation asked for")
            << QByteArray("ok ❤️ ok") << "ok ❤️ ok";
        QTest::newRow("mixed scripts") << QByteArray("Zoë 日本 αβ 😀 𝐀 ok") << "Zoë 日本 αβ 😀 𝐀 ok";
        QTest::newRow("form feed draws nothing") << QByteArray("a\fb") << "ab";
    }
    void textLayerGivesBackTheCharacters() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString pdf = writePdf(dir, {{makeFont("Arial", 12), 600, 600, bytes.toStdString()}});
        QCOMPARE(pdfText(pdf), expected);
    }

    // A PDF of many ideographs embeds one small subset of the CJK font, and gives back exactly
    // the characters drawn.
    void pdfOfIdeographsEmbedsOneSmallSubset() {
        QTemporaryDir dir;
        const TFont font = makeFont("Arial", 12);
        const double pitch = TextEngine::FontMetrics(font, kDpi).height;
        std::vector<Placed> lines;
        QStringList expected;
        for (char32_t row = 0; row < 20; ++row) {
            QString line;
            for (char32_t i = 0; i < 50; ++i)
                line += QString::fromUcs4(std::array<char32_t, 1>{0x4E00 + row * 50 + i}.data(), 1);
            expected << line;
            lines.push_back({font, 600, 600 + row * pitch, utf8(line)});
        }
        const QString pdf = writePdf(dir, lines);
        QCOMPARE(pdfText(pdf), expected.join('\n'));
        const QStringList cjk = run("pdffonts", {pdf}).split('\n').filter("NotoSansCJK");
        QCOMPARE(cjk.size(), 1);
        QVERIFY2(cjk[0].contains("+NotoSansCJK") && cjk[0].contains("CID Type 0C") &&
                     cjk[0].contains(QRegularExpression(R"(Identity-H\s+yes\s+yes\s+yes)")),
                 qPrintable(cjk[0]));
        QVERIFY2(QFileInfo(pdf).size() < 1000 * 1000,
                 qPrintable(QString::number(QFileInfo(pdf).size())));
    }

    // A line whose shaping gives clusters out of the usual order must not put cairo's
    // context in error, which would silently drop everything drawn on the page after it.
    void oddClustersLeaveThePageDrawable_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("Hebrew, then a right-to-left mark")
            << QByteArray("\xd7\xa9\xd7\xa9\xe2\x80\x8f");
        QTest::newRow("Arabic, then a right-to-left mark") << QByteArray("\xd8\xa8\xe2\x80\x8f");
        QTest::newRow("Hebrew with controls, marks and form feeds") << QByteArray(
            "\xd7\xa9\xd7\x9c\x1c\x00\xd7\x9d\xcc\x81\xe2\x80\x8b\x0c\x0c\xe2\x80\x8f", 18);
    }
    void oddClustersLeaveThePageDrawable() {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        const TFont font = makeFont("Arial", 12);
        const QString pdf =
            writePdf(dir, {{font, 600, 600, bytes.toStdString()}, {font, 600, 1200, "after"}});
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains("after"), qPrintable(text));
        QVERIFY2(text.contains(QString::fromUtf8(bytes.left(2))), qPrintable(text));
    }
    void arialAndCourierNewResolveToLiberation() {
        QTemporaryDir dir;
        const QString pdf =
            writePdf(dir, {{makeFont("Arial", 12), 600, 600, "sans"},
                           {makeFont("Courier New", 12), 600, 1200, "mono"},
                           {makeFont("Arial", 12, fsBold | fsItalic), 600, 1800, "bold italic"}});
        const QString fonts = run("pdffonts", {pdf});
        for (const char* name : {"LiberationSans", "LiberationMono", "LiberationSans-BoldItalic"})
            QVERIFY2(fonts.contains(QRegularExpression(QString("\\+%1\\s").arg(name))),
                     qPrintable(fonts));
    }

    void tabsStopEveryEightSpaces_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("stops");
        for (const char* family : {"Courier New", "Arial", "DejaVu Serif"}) {
            const QString f = family;
            QTest::newRow(qPrintable(f + ": tab alone")) << f << QByteArray("\t") << 1;
            QTest::newRow(qPrintable(f + ": short text then tab")) << f << QByteArray("abc\t") << 1;
            QTest::newRow(qPrintable(f + ": two tabs")) << f << QByteArray("\t\t") << 2;
            QTest::newRow(qPrintable(f + ": eight spaces then tab"))
                << f << QByteArray("        \t") << 2;
        }
        QTest::newRow("text that ends on a stop") << "Courier New" << QByteArray("abcdefgh\t") << 2;
        QTest::newRow("nine characters") << "Courier New" << QByteArray("abcdefghi\t") << 2;
    }
    void tabsStopEveryEightSpaces() {
        QFETCH(QString, family);
        QFETCH(QByteArray, bytes);
        QFETCH(int, stops);
        const TFont font = makeFont(family.toStdString(), 10);
        const double stop = 8 * TextEngine::TextWidth(font, kDpi, " ");
        QVERIFY(stop > 0);
        QCOMPARE(TextEngine::TextWidth(font, kDpi, bytes.toStdString()), stops * stop);
        // A tab and eight spaces reach the same place.
        QCOMPARE(TextEngine::TextWidth(font, kDpi, "\tx"),
                 TextEngine::TextWidth(font, kDpi, "        x"));
    }

    void textAfterATabStartsAtTheStop() {
        QTemporaryDir dir;
        const TFont sans = makeFont("Arial", 10);
        const double stop = 8 * TextEngine::TextWidth(sans, kDpi, " ");
        const QString pdf = writePdf(dir, {{sans, 1000, 1000, "ab\tcd\t\tEF"}});
        const auto words = pdfWords(pdf);
        QCOMPARE(words.size(), std::size_t(3));
        QCOMPARE(words[0].text, QString("ab"));
        QCOMPARE(words[1].text, QString("cd"));
        QCOMPARE(words[2].text, QString("EF"));
        QVERIFY(std::abs(words[0].xMin - 1000) < 3);
        QVERIFY(std::abs(words[1].xMin - (1000 + stop)) < 3);
        QVERIFY(std::abs(words[2].xMin - (1000 + 3 * stop)) < 3);
    }

    void controlCharactersHaveNoWidth() {
        const TFont sans = makeFont("Arial", 10);
        QCOMPARE(TextEngine::TextWidth(sans, kDpi,
                                       "a\f\x01\x7f"
                                       "b"),
                 TextEngine::TextWidth(sans, kDpi, "ab"));
        QCOMPARE(TextEngine::TextWidth(sans, kDpi, "\f\f"), 0.0);
    }

    void rightToLeftRunsInVisualOrder() {
        QTemporaryDir dir;
        const TFont sans = makeFont("Arial", 10);
        // x is the line's left end: the left-to-right words keep their places around the
        // Hebrew word.
        const QString pdf = writePdf(dir, {{sans, 1000, 1000, "left שלום right"}});
        auto words = pdfWords(pdf);
        std::sort(words.begin(), words.end(),
                  [](const Word& a, const Word& b) { return a.xMin < b.xMin; });
        QVERIFY(words.size() >= 3);
        QCOMPARE(words.front().text, QString("left"));
        QCOMPARE(words.back().text, QString("right"));
        QVERIFY(std::abs(words.front().xMin - 1000) < 3);
        // pdftotext may give the Hebrew word whole or letter by letter; from the right it
        // reads in logical order.
        QString hebrew;
        for (std::size_t i = words.size() - 1; i-- > 1;)
            hebrew += words[i].text;
        QVERIFY(hebrew == "שלום" || hebrew == "םולש");
        if (words.size() > 3) QCOMPARE(hebrew, QString("שלום"));

        // Digits inside right-to-left text keep their order and go to the run's left.
        auto numbered = pdfWords(writePdf(dir, {{sans, 1000, 1000, "שלום 123"}}));
        std::sort(numbered.begin(), numbered.end(),
                  [](const Word& a, const Word& b) { return a.xMin < b.xMin; });
        QVERIFY(numbered.size() >= 2);
        QCOMPARE(numbered.front().text, QString("123"));
        QVERIFY(std::abs(numbered.front().xMin - 1000) < 3);

        // The first Hebrew letter is the rightmost: the word's picture is its letters drawn
        // from the last one on the left.
        const std::string alef = "א", bet = "ב";
        const TFont big = makeFont("Arial", 40);
        const double betWidth = TextEngine::TextWidth(big, 300, bet);
        const QImage word = picture(400, 200, {{big, 20, 20, alef + bet}});
        const QImage letters =
            picture(400, 200, {{big, 20, 20, bet}, {big, 20 + betWidth, 20, alef}});
        QVERIFY(hasInk(word, word.rect()));
        QCOMPARE(word, letters);
    }

    // The seam between shaping and drawing: what DrawText puts on the page is the laid-out
    // line's glyphs at its positions, each run in its face at its size, and nothing else.
    void drawingShowsTheLaidOutLine_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QString>("line");
        QTest::newRow("kerned Latin") << "Arial"
                                      << "AVA To. WAY \"Ta\" office";
        QTest::newRow("tabs and controls") << "Courier New"
                                           << "a\tb\x0c c\t\tend";
        QTest::newRow("right to left") << "Arial"
                                       << "left שלום 123 right";
        QTest::newRow("fallback faces") << "Arial"
                                        << "Latin 日本語 Ελληνικά e\u0301 end";
    }
    void drawingShowsTheLaidOutLine() {
        QFETCH(QString, font);
        QFETCH(QString, line);
        const std::string bytes = line.toStdString();
        const TFont f = makeFont(font.toStdString(), 12);
        constexpr double dpi = 300, x = 20, y = 20;
        const QImage drawn = picture(1400, 80, {{f, x, y, bytes}});
        QVERIFY(hasInk(drawn, drawn.rect()));

        // The same line drawn by hand from its laid-out runs, through cairo faces of its own.
        const text::Font& font_ = text::findFont({font.toStdString(), 12, 0});
        const double px = text::pixelsPerEm(12, dpi);
        const text::Line& laid = text::layOut(font_, px, bytes, 1400 - x);
        QVERIFY(laid.complete);
        QVERIFY(!laid.runs.empty());
        const double baseline = y + text::fontMetrics(font_, px).ascent;
        QImage byHand(1400, 80, QImage::Format_RGB32);
        byHand.fill(Qt::white);
        cairo_surface_t* surface = cairo_image_surface_create_for_data(
            byHand.bits(), CAIRO_FORMAT_RGB24, 1400, 80, static_cast<int>(byHand.bytesPerLine()));
        cairo_t* cr = cairo_create(surface);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
        cairo_set_font_options(cr, options);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (const text::Run& run : laid.runs) {
            QVERIFY(run.face && !run.face->file.empty());
            QCOMPARE(run.pixelsPerEm, px);
            FcPattern* pattern = FcPatternCreate();
            FcPatternAddString(pattern, FC_FILE,
                               reinterpret_cast<const FcChar8*>(run.face->file.c_str()));
            FcPatternAddInteger(pattern, FC_INDEX, run.face->index);
            FcPatternAddBool(pattern, FC_HINTING, FcFalse);
            cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
            FcPatternDestroy(pattern);
            cairo_set_font_face(cr, face);
            cairo_set_font_size(cr, run.pixelsPerEm);
            std::vector<cairo_glyph_t> glyphs;
            for (const text::Glyph& g : run.glyphs)
                glyphs.push_back({g.id, g.x + (x + run.x), g.y + baseline});
            cairo_show_glyphs(cr, glyphs.data(), static_cast<int>(glyphs.size()));
            cairo_font_face_destroy(face);
        }
        cairo_font_options_destroy(options);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        QCOMPARE(drawn, byHand);
    }

    void whiteBoxCoversTheWholeAdvance() {
        const TFont sans = makeFont("Arial", 20);
        const auto m = TextEngine::FontMetrics(sans, 300);
        // Blanks and tabs only: the box is all there is to see.
        const std::string blanks = "  \t ";
        const double width = TextEngine::TextWidth(sans, 300, blanks);
        QVERIFY(width > 0);
        const QImage image = picture(800, 200, {{sans, 10, 10, blanks}}, true);
        const int right = static_cast<int>(std::floor(10 + width)) - 1;
        const int bottom = static_cast<int>(10 + m.height) - 1;
        QCOMPARE(image.pixel(10, 10), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(right, bottom), qRgb(255, 255, 255));
        QCOMPARE(image.pixel(right + 2, 10), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(10, bottom + 2), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(9, 10), qRgb(0, 0, 0));
        QCOMPARE(image.pixel(10, 9), qRgb(0, 0, 0));
    }

    void laterTextCoversEarlierText() {
        const TFont sans = makeFont("Arial", 20);
        const std::string earlier = "WWWWWWWWWW", later = "iii";
        const double laterWidth = TextEngine::TextWidth(sans, 300, later);
        const int h = static_cast<int>(TextEngine::FontMetrics(sans, 300).height);
        const QImage both = picture(1000, 200, {{sans, 10, 10, earlier}, {sans, 10, 10, later}});
        const QImage alone = picture(1000, 200, {{sans, 10, 10, later}});
        const QRect covered(0, 0, static_cast<int>(10 + laterWidth), 200);
        QCOMPARE(both.copy(covered), alone.copy(covered));
        // Beyond the later text's advance the earlier one still shows.
        QVERIFY(hasInk(both, QRect(covered.right() + 2, 10, 300, h)));
    }

    void pageFromTheCommandsLayoutsIsThePageLaidOutAnew() {
        // Texts whole, one cut at a column's edge, and one run over by a later text whose
        // white box hides some of its glyphs.
        const TFont sans = makeFont("Arial", 20);
        struct Case {
            int x, y;
            std::string text;
            std::optional<int> rightEdge;
        };
        const std::vector<Case> cases = {
            {100, 100, "whole line, مرحبا بالعالم 👍🏽", {}},
            {100, 500, "cut at a column's edge", 900},
            {100, 900, "WWWWWWWWWWWWWWWW run over", {}},
            {100, 900, "iii", {}}};
        PageGeometry g;
        g.widthPt = 842;
        g.heightPt = 595;
        g.paperWidth = kPageWidth;
        const double px = text::pixelsPerEm(20, kDpi);
        const text::Font& font = TextEngine::FontOf(sans);
        std::vector<TextOp> fresh, laidOut;
        std::vector<std::size_t> glyphs;
        for (const Case& c : cases) {
            fresh.push_back({sans, c.x, c.y, c.text, c.rightEdge, {}});
            auto line = std::make_shared<const text::Line>(
                text::layOut(font, px, c.text, text::kMeasureLimit));
            std::size_t n = 0;
            for (const text::Run& run : line->runs)
                n += run.glyphs.size();
            glyphs.push_back(n);
            laidOut.push_back({sans, c.x, c.y, c.text, c.rightEdge, line});
        }
        std::vector<pdf::PreparedPage> a, b;
        a.push_back(PreparePage(g, fresh));
        b.push_back(PreparePage(g, laidOut));
        b.push_back(PreparePage(g, laidOut));
        a.push_back(PreparePage(g, fresh));
        const std::string pdf = writtenPdf(std::move(a));
        QVERIFY(pdf.size() > 1000);
        QCOMPARE(writtenPdf(std::move(b)), pdf);
        // The command's lines are drawn as they are, never changed.
        for (std::size_t i = 0; i < laidOut.size(); ++i) {
            std::size_t n = 0;
            for (const text::Run& run : laidOut[i].line->runs)
                n += run.glyphs.size();
            QCOMPARE(n, glyphs[i]);
        }
    }

    void beginPageFillsOnlyOverEarlierText() {
        const TFont sans = makeFont("Arial", 20);
        const double h = TextEngine::FontMetrics(sans, 300).height;
        // Rows, a long line run over by a later one, and a text over it again.
        const std::vector<Placed> texts = {{sans, 10, 10, "WWWWWWWWWWWWWWWW"},
                                           {sans, 10, 10 + h, "row two"},
                                           {sans, 200, 10, "over"},
                                           {sans, 10, 10 + 2 * h, "\tafter a tab"},
                                           {sans, 220, 10, "ii"}};
        const QImage always = picture(1000, 300, texts);
        QCOMPARE(picture(1000, 300, texts, false, true), always);
        // On a black page the boxes show: only the later texts over earlier ones get one.
        const QImage tracked = picture(1000, 300, texts, true, true);
        QCOMPARE(tracked.pixel(12, 12), qRgb(0, 0, 0));
        QCOMPARE(tracked.pixel(12, static_cast<int>(12 + h)), qRgb(0, 0, 0));
        QCOMPARE(tracked.pixel(201, 12), qRgb(255, 255, 255));
    }

    void emojiPresentationDrawsThePicture() {
        // U+2764 alone is DejaVu's black heart; with U+FE0F it is the colour emoji.
        const TFont sans = makeFont("Arial", 40);
        auto hasColour = [](const QImage& image) {
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QRgb p = image.pixel(x, y);
                    if (std::abs(qRed(p) - qBlue(p)) > 60) return true;
                }
            return false;
        };
        QVERIFY(!hasColour(picture(300, 150, {{sans, 10, 10, "\xe2\x9d\xa4"}})));
        QVERIFY(hasColour(picture(300, 150, {{sans, 10, 10, "\xe2\x9d\xa4\xef\xb8\x8f"}})));
    }

    void marksStayWithTheirLetter() {
        // Liberation Mono has "á" but not the combining acute: the pair is drawn as the
        // composed letter, not the acute from another face standing beside the "a".
        const TFont mono = makeFont("Courier New", 20);
        QCOMPARE(picture(400, 100, {{mono, 10, 10, "xa\xcc\x81x"}}),
                 picture(400, 100, {{mono, 10, 10, "x\xc3\xa1x"}}));
        QTemporaryDir dir;
        QCOMPARE(pdfText(writePdf(dir, {{mono, 600, 600,
                                         "caf"
                                         "e\xcc\x81 ok"}})),
                 QString::fromUtf8("cafe\xcc\x81 ok"));
    }

    void underlineAndStrikeOutAreLines() {
        const TFont plain = makeFont("Arial", 20);
        const QImage none = picture(600, 200, {{plain, 10, 10, "    "}});
        QVERIFY(!hasInk(none, none.rect()));
        const QImage underline =
            picture(600, 200, {{makeFont("Arial", 20, fsUnderline), 10, 10, "    "}});
        const QImage strike =
            picture(600, 200, {{makeFont("Arial", 20, fsStrikeOut), 10, 10, "    "}});
        const int ascent = static_cast<int>(TextEngine::FontMetrics(plain, 300).ascent);
        QVERIFY(hasInk(underline, QRect(10, 10 + ascent, 50, 20)));
        QVERIFY(!hasInk(underline, QRect(10, 10, 50, ascent - 2)));
        QVERIFY(hasInk(strike, QRect(10, 10, 50, ascent)));
        QVERIFY(!hasInk(strike, QRect(10, 10 + ascent, 50, 40)));
    }

    void textUnderALaterBoxIsLeftOut() {
        // Courier New 10 pt: 100 device pixels a character. "yyyy" covers "BBBB" whole, and
        // the copy gives what the page shows; a box that covers only some of a character
        // keeps it.
        const TFont mono = makeFont("Courier New", 10);
        QTemporaryDir dir;
        QCOMPARE(pdfText(writePdf(
                     dir, {{mono, 1000, 1000, "AAAA BBBB CCCC"}, {mono, 1500, 1000, "yyyy"}})),
                 QString("AAAA yyyy CCCC"));
        const QString partly = pdfText(
            writePdf(dir, {{mono, 1000, 1000, "AAAA BBBB CCCC"}, {mono, 1550, 1000, "yyy"}}));
        QVERIFY2(partly.count('B') == 2, qPrintable(partly));
    }

    void threadsDrawTheSameAsOne() {
        // Faces and fallbacks no other test has loaded, so the threads race to load them.
        const std::vector<Placed> texts = {
            {makeFont("Liberation Serif", 14, fsBold | fsItalic), 10, 10, "Serif bold italic"},
            {makeFont("Liberation Serif", 14), 10, 80, "日本語 مرحبا שלום 👍 αβ"},
            {makeFont("DejaVu Sans Mono", 12, fsUnderline), 10, 150, "mono\tafter tab"},
            {makeFont("Liberation Serif", 14), 400, 10, "漢字の試験 𝐀𝐁 ок"}};
        constexpr int kThreads = 8;
        std::vector<QImage> images(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round)
                    images[t] = picture(800, 220, texts);
            });
        for (std::thread& t : threads)
            t.join();
        const QImage alone = picture(800, 220, texts);
        QVERIFY(hasInk(alone, QRect(400, 10, 300, 60)));
        for (const QImage& image : images)
            QCOMPARE(image, alone);
    }

    void wordCacheDrawsWhatWholeRunsDraw_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<int>("style");
        QTest::addColumn<bool>("cached"); // whether its Latin words go through the cache
        // Liberation Sans kerns spaces against letters ("A T"), by pairs only; Liberation Mono
        // has no layout tables; DejaVu Sans has a ligature that takes a space in; the legacy
        // kern table moves the space after a letter too.
        QTest::newRow("Arial") << "Arial" << 0 << true;
        QTest::newRow("Arial italic") << "Arial" << int(fsItalic) << true;
        QTest::newRow("Courier New") << "Courier New" << 0 << true;
        QTest::newRow("DejaVu Sans") << "DejaVu Sans" << 0 << false;
        QTest::newRow("legacy kern table") << legacyKernFamily() << 0 << true;
    }
    void wordCacheDrawsWhatWholeRunsDraw() {
        QFETCH(QString, font);
        QFETCH(int, style);
        QFETCH(bool, cached);
        const TFont f = makeFont(font.toStdString(), 9, TFontStyles(style));
        const std::string longWord(300, 'W');
        const std::vector<std::string> lines = {
            "the cat and the hat and the bat and the cat",
            "AV To Ta AWAY Yo. T, LT 'A' A T Y A W. Av Tr. \"Ta\" A",
            "AT TA AT Va AT vA AT  TA   AT",
            "0123 4567 1.5 -2 10,000 3/4 1,234.56 $17 42% 7.",
            "(a) [b] {c}; \"q\" 'x' -- ... !? @#$%^&* <tag/> a_b a+b=c",
            "a\tb  c\t\td\tAT\t T",
            "  leading and trailing  ",
            " ",
            "     ",
            "Latin 日本語 text 中文 mixed 日本 A 語",
            "Déjà vu, naïve Ærøskøbing; Ελληνικά κείμενα; Русский текст; Größe",
            "caf\xe9 na\xefve \x93quoted\x94 \x80 5",
            "e\xcc\x81t\xc3\xa9 cafe\xcc\x81 noir",
            "emoji 😀 and 👍 here 😀",
            "mixed שלום עולם and مرحبا AT",
            longWord + " " + longWord + " x" + longWord,
            "end"};
        // The cache learns a few new words of a line each time, and shapes a line word by word
        // once most of its words are known: drawn often enough, every word comes from it.
        for (int round = 0; round < 8; ++round)
            drawnPdf(f, lines, true);
        const std::size_t hitsBefore = TextEngine::WordCacheHitsForTesting();
        drawnPdf(f, {lines[0]}, true);
        const std::size_t hits = TextEngine::WordCacheHitsForTesting() - hitsBefore;
        const std::string withCache = drawnPdf(f, lines, true);
        const std::string whole = drawnPdf(f, lines, false);
        QVERIFY(withCache.size() > 1000);
        QCOMPARE(withCache, whole);
        // The lines cut at a narrow edge, where a word is cut off too.
        for (int round = 0; round < 8; ++round)
            drawnPdf(f, lines, true, 2000);
        QCOMPARE(drawnPdf(f, lines, true, 2000), drawnPdf(f, lines, false, 2000));
        // The eleven words of the first line and the ten spaces between them.
        if (cached)
            QCOMPARE(hits, std::size_t(21));
        else
            QCOMPARE(hits, std::size_t(0));
    }

    void itemCacheDrawsWhatWholeItemsDraw_data() {
        QTest::addColumn<QByteArray>("line");
        // Items of a face other than the line's, shaped whole: their context joins letters
        // across the items' ends, and what lies past a space does not.
        QTest::newRow("Arabic words") << QByteArray("مرحبا بالعالم هذا نص عربي مرحبا بالعالم");
        QTest::newRow("Arabic against Latin punctuation")
            << QByteArray("(مرحبا) «بالعالم»، نص-عربي.نص؟ مرحبا,بالعالم");
        QTest::newRow("tatweel, joiners and marks")
            << QByteArray("بـــا ب\xe2\x80\x8d ا \xe2\x80\x8dب بَِّ مُحَمَّد ب\xe2\x80\x8cا");
        // Two scripts, two items, and their letters join across the items' ends.
        QTest::newRow("Arabic joined to Syriac") << QByteArray("بܐ ܐب بܐب ܒبܒ بܐ");
        QTest::newRow("digits and Latin inside Arabic")
            << QByteArray("رقم 123 and AT نص 4.5% مرحبا x بالعالم");
        QTest::newRow("Hebrew with points") << QByteArray("שָׁלוֹם עוֹלָם שלום, עולם! שלום");
        QTest::newRow("emoji sequences") << QByteArray(
            "👍🏽 👨‍👩‍👧 🇫🇷 1️⃣ ❤️ ❤ 👍🏽👍🏽 "
            "🏳️‍🌈 "
            "👨‍👩‍👧👨‍👩‍👧");
        QTest::newRow("Windows-1252")
            << QByteArray("caf\xe9 \x93na\xefve\x94 \x80 5 \xe9\xe8\xea\xad\xe0 \x85");
        QByteArray longWord;
        while (longWord.size() < 400)
            longWord += "بالعالم";
        QTest::newRow("an item longer than the cache keeps") << longWord + " " + longWord + " ب";
    }
    void itemCacheDrawsWhatWholeItemsDraw() {
        QFETCH(QByteArray, line);
        const TFont f = makeFont("Arial", 9);
        // The same items after another start and before another end.
        const std::vector<std::string> lines = {line.toStdString(), "x " + line.toStdString(),
                                                line.toStdString() + " x"};
        const std::size_t hitsBefore = text::itemCacheHits();
        const std::string withCache = drawnPdf(f, lines, true);
        QVERIFY(text::itemCacheHits() > hitsBefore);
        QVERIFY(withCache.size() > 500);
        QCOMPARE(withCache, drawnPdf(f, lines, false));
        // Cut at a narrow edge, where an item loses its end.
        QCOMPARE(drawnPdf(f, lines, true, 1500), drawnPdf(f, lines, false, 1500));
    }

    void wordCacheStartsAfreshWhenFull() {
        // Far more distinct words than the cache holds, each block of lines drawn often enough
        // for its words to be learnt and then served.
        std::vector<std::string> lines;
        for (int n = 0; n < 24000;) {
            std::vector<std::string> block;
            for (int l = 0; l < 10; ++l) {
                std::string line;
                for (int k = 0; k < 12; ++k, ++n) {
                    std::string word;
                    for (int v = n; word.size() < 4; v /= 26)
                        word += static_cast<char>((k % 2 ? 'A' : 'a') + v % 26);
                    line += word + (k % 3 ? " " : "  ");
                }
                block.push_back(line);
            }
            for (int round = 0; round < 8; ++round)
                lines.insert(lines.end(), block.begin(), block.end());
        }
        const TFont f = makeFont("Arial", 9);
        const std::size_t hitsBefore = TextEngine::WordCacheHitsForTesting();
        const std::string withCache = drawnPdf(f, lines, true);
        QVERIFY(TextEngine::WordCacheHitsForTesting() - hitsBefore > 24000);
        QCOMPARE(withCache, drawnPdf(f, lines, false));
    }

    // A line of plain ASCII takes a path of its own: its runs are the runs the general path
    // lays out for the same characters, which a tab and a non-ASCII letter after them send
    // there, to the bit, whether its words come from the cache or not.
    // A plain run is cut at the edge where any run would be: the glyphs that start before it
    // stay, whatever the run's own width.
    void plainRunsAreCutAsAnyRun_data() {
        QTest::addColumn<double>("room");
        QTest::addColumn<int>("kept");
        QTest::newRow("all, room to spare") << 40.0 << 3;
        QTest::newRow("all, the room the run's width") << 30.0 << 3;
        QTest::newRow("all, the last glyph just inside") << 20.002 << 3;
        QTest::newRow("the last glyph at the edge") << 20.0005 << 2;
        QTest::newRow("the first glyph only") << 10.0 << 1;
        QTest::newRow("none") << 0.0 << 0;
    }
    void plainRunsAreCutAsAnyRun() {
        QFETCH(double, room);
        QFETCH(int, kept);
        text::Run run;
        run.text = "abc";
        run.glyphs = {{1, 0, 0}, {2, 10, 0}, {3, 20, 0}};
        run.clusters = {{1, 1}, {1, 1}, {1, 1}};
        run.width = 30;
        for (const bool plain : {false, true}) {
            run.plain = plain;
            text::Run part;
            const text::Run& shown = text::clippedRun(run, room, part);
            QCOMPARE(shown.glyphs.size(), static_cast<std::size_t>(kept));
            QCOMPARE(shown.text, run.text.substr(0, static_cast<std::size_t>(kept)));
            QCOMPARE(&shown == &run, kept == 3);
            QCOMPARE(shown.plain, plain);
        }
    }

    void plainAsciiLaysOutAsTheGeneralPath_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("room");
        const QByteArray kerned = "AV To Ta AWAY Yo. T, LT 'A' A T Y A W. Av Tr. \"Ta\" A";
        QByteArray longLine;
        for (int i = 0; i < 60; ++i)
            longLine += "table offset AT Wa ";
        for (const char* font : {"Arial", "Courier New", "DejaVu Sans"}) {
            const QByteArray f(font);
            QTest::newRow(f + ": kerned") << QString(font) << kerned << 20000.0;
            QTest::newRow(f + ": tabs")
                << QString(font) << QByteArray("\t\tint a;\tAT\t T") << 20000.0;
            QTest::newRow(f + ": controls")
                << QString(font) << QByteArray("a\x01b\x7f c\x0c d  \x1b[0m AT") << 20000.0;
            QTest::newRow(f + ": spaces")
                << QString(font) << QByteArray("  lead  trail  ") << 20000.0;
            // Cut where the room ends, once within the first segment, once after a tab.
            QTest::newRow(f + ": cut") << QString(font) << longLine << 1500.0;
            QTest::newRow(f + ": cut after a tab") << QString(font) << "ab\t" + longLine << 900.0;
        }
    }
    void plainAsciiLaysOutAsTheGeneralPath() {
        QFETCH(QString, font);
        QFETCH(QByteArray, line);
        QFETCH(double, room);
        const text::Font& f = text::findFont({font.toStdString(), 9, 0});
        const double px = text::pixelsPerEm(9, kDpi);
        const std::string plain = line.toStdString();
        const std::string general = plain + "\t\xc3\xa9";
        for (const bool cache : {true, false}) {
            TextEngine::UseWordCacheForTesting(cache);
            // Laid out often enough for the cache to know every word.
            for (int round = 0; round < 8; ++round) {
                text::layOut(f, px, plain, room);
                text::layOut(f, px, general, room);
            }
            const text::Line a = text::layOut(f, px, plain, room);
            const text::Line b = text::layOut(f, px, general, room);
            QVERIFY(!a.runs.empty());
            QVERIFY(b.runs.size() >= a.runs.size());
            QCOMPARE(b.runs.size() > a.runs.size(), a.complete);
            // Known words of these faces, where a face shapes by words, put together need no
            // offsets: the runs are plain, and hold what that promises. Runs shaped otherwise
            // never are, though they reuse the storage of plain ones.
            if (cache && f.primary->shapesByWord) QVERIFY(a.runs[0].plain);
            for (const text::Run& run : b.runs)
                QVERIFY(!run.plain);
            for (const text::Run& run : a.runs) {
                if (!run.plain) continue;
                QVERIFY(!run.backward);
                QCOMPARE(run.clusters.size(), run.glyphs.size());
                QCOMPARE(run.text.size(), run.glyphs.size());
                for (std::size_t g = 0; g < run.glyphs.size(); ++g) {
                    QCOMPARE(run.clusters[g].bytes, 1);
                    QCOMPARE(run.clusters[g].glyphs, 1);
                    QCOMPARE(run.glyphs[g].y, 0.0);
                    if (g > 0) QVERIFY(run.glyphs[g].x > run.glyphs[g - 1].x);
                }
                if (!run.glyphs.empty()) QVERIFY(run.width > run.glyphs.back().x);
            }
            for (std::size_t r = 0; r < a.runs.size(); ++r) {
                const text::Run &x = a.runs[r], &y = b.runs[r];
                QCOMPARE(x.face, y.face);
                QCOMPARE(x.text, y.text);
                QCOMPARE(x.x, y.x);
                QCOMPARE(x.width, y.width);
                QCOMPARE(x.glyphs.size(), y.glyphs.size());
                for (std::size_t g = 0; g < x.glyphs.size(); ++g) {
                    QCOMPARE(x.glyphs[g].id, y.glyphs[g].id);
                    QCOMPARE(x.glyphs[g].x, y.glyphs[g].x);
                    QCOMPARE(x.glyphs[g].y, y.glyphs[g].y);
                }
                QCOMPARE(x.clusters.size(), y.clusters.size());
                for (std::size_t c = 0; c < x.clusters.size(); ++c) {
                    QCOMPARE(x.clusters[c].bytes, y.clusters[c].bytes);
                    QCOMPARE(x.clusters[c].glyphs, y.clusters[c].glyphs);
                }
            }
            if (!a.complete) QCOMPARE(a.width, b.width);
        }
        TextEngine::UseWordCacheForTesting(true);
    }

    void hugeLinesDrawWhatReachesThePage_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        const int n = 4 << 20;
        QByteArray latin;
        for (int i = 0; latin.size() < n; ++i)
            latin += QByteArray::number(i % 10);
        QByteArray shown;
        for (int i = 0; i < 60; ++i)
            shown += QByteArray::number(i % 10);
        // Courier New 10 pt: 100 device pixels a character, 60 from x = 1000 to 7000.
        QTest::newRow("Latin") << latin << QString::fromUtf8(shown);
        QTest::newRow("form feeds, then text")
            << QByteArray(n, '\f') + "visible" << QString("visible");
        QByteArray marks = "a";
        while (marks.size() < n)
            marks += "\xcc\x81";
        QTest::newRow("combining marks")
            << marks + "b" << QString("a") + QString(32, QChar(0x301)) + "b";
        QByteArray zeroWidth = "a";
        while (zeroWidth.size() < n)
            zeroWidth += "\xe2\x80\x8b";
        // pdftotext keeps one of the glyphs drawn at one place (it takes the rest for fake
        // bold), so the zero-width spaces themselves are not counted.
        QTest::newRow("zero-width spaces") << zeroWidth + "b" << QString("ab");
    }
    void hugeLinesDrawWhatReachesThePage() {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString pdf =
            writePdf(dir, {{makeFont("Courier New", 10), 1000, 1000, line.toStdString(), 7000}});
        QString text = pdfText(pdf);
        // Stacked marks reach up into a line of their own.
        text.remove('\n').remove(QChar(0x200B));
        // Exactly the characters that start before the edge: no text of glyphs left off.
        QCOMPARE(text, expected);
    }

    void hugeRightToLeftLineShowsItsStart() {
        // The line's first word is drawn at the right end of what shows.
        QByteArray hebrew = "אבגד ";
        while (hebrew.size() < (4 << 20))
            hebrew += "שלום ";
        QTemporaryDir dir;
        const QString pdf =
            writePdf(dir, {{makeFont("Arial", 10), 1000, 1000, hebrew.toStdString()}});
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains("שלום שלום"), qPrintable(text.left(200)));
        QVERIFY2(text.contains("אבגד"), qPrintable(text.right(200)));
        QVERIFY(text.size() < 2000);
    }

    void fitGuessCountsWholeCharacters() {
        // Courier New 10 pt: 100 device pixels a character.
        const TFont mono = makeFont("Courier New", 10);
        QCOMPARE(TextEngine::FitChars(mono, kDpi, std::string(50, 'x'), 1050), std::size_t(10));
        QCOMPARE(TextEngine::FitChars(mono, kDpi, std::string(5, 'x'), 1050), std::size_t(5));
        QCOMPARE(TextEngine::FitChars(mono, kDpi, "\xc3\xa9\xc3\xa9\xc3\xa9", 250), std::size_t(2));
        QCOMPARE(TextEngine::FitChars(mono, kDpi, std::string(50, 'x'), 50), std::size_t(0));
        // Right to left: counted from the logical start, at the run's right end.
        QCOMPARE(TextEngine::FitChars(mono, kDpi, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 1050),
                 std::size_t(4));
        QCOMPARE(TextEngine::FitChars(mono, kDpi, "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", 250),
                 std::size_t(2));
        QCOMPARE(TextEngine::FitChars(mono, kDpi, "ab \xd7\xa9\xd7\x9c\xd7\x95", 450),
                 std::size_t(4));
        // Controls take no room and count as characters of the text.
        QCOMPARE(TextEngine::FitChars(mono, kDpi, "x\x01x\x01x", 250), std::size_t(4));
    }

    // A plain ASCII text laid out whole where it fits is what the search for the longest
    // part that fits finds: all of it, as wide; where it does not fit, nothing is laid out.
    void plainFitIsWhatTheSearchFinds_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("start");
        QTest::newRow("kerning pairs") << "Arial" << QByteArray("AVAV To Wa LT yo") << 0;
        QTest::newRow("ligatures") << "Arial" << QByteArray("office fluffy fi") << 0;
        QTest::newRow("tabs") << "Arial" << QByteArray("x\tint a;\t\tb") << 0;
        QTest::newRow("controls") << "Courier New" << QByteArray("a\x01b\x7f\x1b c") << 0;
        QTest::newRow("from a byte on") << "Arial" << QByteArray("margin: text Wa") << 8;
        QTest::newRow("spaces") << "Courier New" << QByteArray("        ") << 0;
    }
    void plainFitIsWhatTheSearchFinds() {
        QFETCH(QString, font);
        QFETCH(QByteArray, text);
        QFETCH(int, start);
        const TFont f = makeFont(font.toStdString(), 10);
        const text::Font& set = TextEngine::FontOf(f);
        const double px = text::pixelsPerEm(10, kDpi);
        const std::string bytes = text.toStdString();
        const auto from = static_cast<std::size_t>(start);
        const int whole =
            static_cast<int>(std::ceil(TextEngine::TextWidth(f, kDpi, bytes.substr(from))));
        const int avg =
            static_cast<int>(std::lround(TextEngine::FontMetrics(f, kDpi).averageCharWidth));
        for (const int room : {whole - 1, whole, whole + 1, whole / 2, 1}) {
            const TextFit fit = FitWholeChars(
                bytes, from, room, avg,
                [&](const std::string& sample, int r) {
                    return TextEngine::FitChars(f, kDpi, sample, r);
                },
                [&](const std::string& piece) {
                    return static_cast<int>(std::ceil(TextEngine::TextWidth(f, kDpi, piece)));
                });
            const text::Line* l = text::layOutPlainFit(set, px, bytes, from, room);
            QCOMPARE(l != nullptr, fit.end == bytes.size());
            if (l) QCOMPARE(static_cast<int>(std::ceil(l->width)), fit.width);
        }
    }

    // A long text's row laid out once: every start of it that the stretch puts together, and
    // the guess's layout in the room, are the layouts laid out afresh, to the bit, whether
    // the words come from the caches or not.
    void stretchStartsAreLaidOutAfresh_data() {
        QTest::addColumn<QString>("font");
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<double>("room");
        // Whether most rows' guesses are put together (stacked marks end the stretch's part
        // kept before a row's worth of letters).
        QTest::addColumn<bool>("guesses");
        QByteArray bytes;
        std::mt19937 rng(25);
        for (int i = 0; i < 600; ++i) {
            const auto b = static_cast<unsigned char>(rng() % 256);
            if (b == '\r' || b == '\n' || b == '\f') continue;
            // As the listing takes a line that is not UTF-8: Windows-1252.
            const char32_t c = text::fromCp1252(b);
            std::string u;
            text::appendUtf8(u, c);
            bytes += QByteArray::fromStdString(u);
        }
        const QByteArray arabic = "مرحبا بالعالم هذا نص عربي ";
        const struct {
            const char* name;
            QByteArray unit;
        } units[] = {
            {"Arabic", arabic},
            {"Arabic with tabs", "مرحبا\tبالعالم هذا نص عربي "},
            {"emoji sequences", "👍🏽 👨‍👩‍👧 🇫🇷 "},
            {"lone surrogates as Windows-1252", "\xc3\xad\xc2\xa0\xe2\x82\xac"
                                                "ab "},
            {"random bytes as Windows-1252", bytes},
            {"Latin, Arabic and numbers", "office (AV To) " + arabic + "123, 4.5% [x] é "},
            {"Hebrew with points and Latin", "שָׁלוֹם world עוֹלָם 42 "},
            {"combining marks", "e\xcc\x81\xcc\x82 a\xcc\x80 n\xcc\x83o\xcc\x88 "},
            {"Devanagari", "नमस्ते दुनिया क्षत्रिय "},
            {"variation selectors",
             "\xe2\x9d\xa4\xef\xb8\x8f \xe2\x9d\xa4 \xe2\x98\xba\xef\xb8\x8f x "},
        };
        for (const auto& u : units)
            for (const char* font : {"Arial", "Courier New"})
                for (const double room : {2500.0, 9000.0})
                    QTest::newRow(QByteArray(u.name) + ", " + font + ", " +
                                  QByteArray::number(room))
                        << QString(font) << u.unit << room
                        << (QByteArray(u.name) != "combining marks");
    }
    void stretchStartsAreLaidOutAfresh() {
        QFETCH(QString, font);
        QFETCH(QByteArray, unit);
        QFETCH(double, room);
        QFETCH(bool, guesses);
        const text::Font& f = text::findFont({font.toStdString(), 9, 0});
        const double px = text::pixelsPerEm(9, kDpi);
        std::string sample;
        while (sample.size() < 3000)
            sample += unit.toStdString();
        auto same = [](const text::Line& a, const text::Line& b) {
            if (a.runs.size() != b.runs.size() || a.width != b.width) return false;
            for (std::size_t r = 0; r < a.runs.size(); ++r) {
                const text::Run &x = a.runs[r], &y = b.runs[r];
                if (x.face != y.face || x.text != y.text || x.x != y.x || x.width != y.width ||
                    x.backward != y.backward || x.glyphs.size() != y.glyphs.size() ||
                    x.clusters.size() != y.clusters.size())
                    return false;
                for (std::size_t g = 0; g < x.glyphs.size(); ++g)
                    if (x.glyphs[g].id != y.glyphs[g].id || x.glyphs[g].x != y.glyphs[g].x ||
                        x.glyphs[g].y != y.glyphs[g].y)
                        return false;
                for (std::size_t c = 0; c < x.clusters.size(); ++c)
                    if (x.clusters[c].bytes != y.clusters[c].bytes ||
                        x.clusters[c].glyphs != y.clusters[c].glyphs)
                        return false;
            }
            return true;
        };
        for (const bool cache : {true, false}) {
            TextEngine::UseWordCacheForTesting(cache);
            // Each row of the text in turn, as the listing's search goes.
            std::size_t served = 0, fitting = 0, guessed = 0, rows = 0;
            for (std::size_t from = 0; from < 1200;) {
                const std::string text = sample.substr(from);
                text::Stretch stretch;
                QVERIFY(stretch.layOut(f, px, text, room));
                text::Line mine;
                if (stretch.lineIn(mine)) {
                    // The guess's layout, or as much of it as the guess reads.
                    const text::Line afresh = text::layOut(f, px, text, room, true);
                    QCOMPARE(TextEngine::FitCharsIn(mine, text, room, true),
                             TextEngine::FitCharsIn(afresh, text, room, true));
                    QVERIFY(mine.runs.size() <= afresh.runs.size());
                    // Its runs are the layout's, the last one maybe in part: its first glyphs.
                    text::Line part = afresh;
                    part.runs.resize(mine.runs.size());
                    if (!part.runs.empty()) {
                        text::Run& last = part.runs.back();
                        const text::Run& cut = mine.runs.back();
                        QVERIFY(cut.glyphs.size() <= last.glyphs.size());
                        QVERIFY(cut.clusters.size() <= last.clusters.size());
                        last.glyphs.resize(cut.glyphs.size());
                        last.clusters.resize(cut.clusters.size());
                        last.text.resize(std::min(last.text.size(), cut.text.size()));
                        last.width = cut.width;
                    }
                    part.width = mine.width;
                    part.complete = mine.complete;
                    QVERIFY2(same(mine, part), qPrintable(QString::number(from)));
                    if (mine.runs.size() == afresh.runs.size() && mine.complete)
                        QCOMPARE(mine.width, afresh.width);
                    ++guessed;
                }
                ++rows;
                std::size_t next = 0;
                for (std::size_t end = 1; end <= text.size(); ++end) {
                    if (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                        continue;
                    const std::string piece = text.substr(0, end);
                    const text::Line afresh = text::layOut(f, px, piece, text::kMeasureLimit, true);
                    // Far past what a row's search tries.
                    if (afresh.width > 2 * room) break;
                    if (afresh.width <= room) {
                        ++fitting;
                        next = end;
                    }
                    double width = 0;
                    if (!stretch.startWidth(end, width)) continue;
                    served += afresh.width <= room;
                    QVERIFY2(width == afresh.width, qPrintable(QString::number(end)));
                    QVERIFY(stretch.startLine(end, mine));
                    QVERIFY2(same(mine, afresh), qPrintable(QString::number(end)));
                }
                from += std::max<std::size_t>(next, 1);
                while (from < sample.size() &&
                       (static_cast<unsigned char>(sample[from]) & 0xC0) == 0x80)
                    ++from;
            }
            // Most guesses and most of the starts that fit are put together.
            if (guesses)
                QVERIFY2(guessed * 2 > rows,
                         qPrintable(QString("%1 of %2").arg(guessed).arg(rows)));
            QVERIFY2(served * 2 > fitting,
                     qPrintable(QString("%1 of %2").arg(served).arg(fitting)));
        }
        TextEngine::UseWordCacheForTesting(true);
    }

    void zeroWidthCharactersTakeNoRoom() {
        const TFont mono = makeFont("Courier New", 10);
        std::string line = "a";
        for (int i = 0; i < 1000; ++i)
            line += "\xe2\x80\x8b";
        QCOMPARE(TextEngine::TextWidth(mono, kDpi, line + "b"),
                 TextEngine::TextWidth(mono, kDpi, "ab"));
    }

    void hugeLineWidthIsBounded() {
        const TFont sans = makeFont("Arial", 10);
        const std::string line(32 << 20, 'x');
        const double width = TextEngine::TextWidth(sans, kDpi, line);
        // Measured as far as 2^20 pixels, some 22 m at 1200 dpi: far wider than any paper.
        QVERIFY(width >= 1 << 20);
        const double x = TextEngine::TextWidth(sans, kDpi, "x");
        QCOMPARE(TextEngine::TextWidth(sans, kDpi, std::string(1000, 'x')), 1000 * x);
    }
};

QTEST_GUILESS_MAIN(TestTextEngine)
#include "test_textengine.moc"
