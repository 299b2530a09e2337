// Which bytes count as UTF-8, and how the others are read as Windows-1252.
#include <QtTest>

#include "platform/TextCodec.h"

namespace {
// The length is passed on, so a zero byte inside a row survives; built from the bare pointer, the
// string would end at "a" for the row "a\0b".
std::string bytes(const QByteArray& b) {
    return std::string(b.constData(), size_t(b.size()));
}
} // namespace

// The tables hold raw bytes with the text expected of them, and one slot puts each row through
// several functions, so that check, decoder and re-encoder must agree.
class TestTextCodec : public QObject {
    Q_OBJECT
private slots:
    void decode_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("utf8");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("rightToLeft");
        const QString e = QString(QChar(0xE9));
        QTest::newRow("empty") << QByteArray() << true << QString() << false;
        QTest::newRow("ascii with controls")
            << QByteArray("a\tb\x01\x7f", 5) << true << QString("a\tb\x01\x7f") << false;
        // The literal needs its length of 3, and the expected text is joined from parts, because
        // both constructors would otherwise stop at the zero.
        QTest::newRow("nul kept") << QByteArray("a\0b", 3) << true << QString("a") + QChar(0) + "b"
                                  << false;
        QTest::newRow("two-byte accent") << QByteArray("caf\xC3\xA9") << true << "caf" + e << false;
        QTest::newRow("greek cyrillic cjk")
            << QByteArray("\xCE\xB1\xD0\x96\xE4\xB8\xAD") << true
            << QString::fromUtf8("\xCE\xB1\xD0\x96\xE4\xB8\xAD") << false;
        QTest::newRow("four-byte emoji")
            << QByteArray("\xF0\x9F\x98\x80") << true << QString::fromUcs4(U"\U0001F600") << false;
        // F4 8F BF BF carries the bits of 0x10FFFF, the last code point UTF-8 may encode.
        QTest::newRow("largest code point")
            << QByteArray("\xF4\x8F\xBF\xBF") << true << QString::fromUcs4(U"\U0010FFFF") << false;
        QTest::newRow("hebrew is right to left")
            << QByteArray("a\xD7\xA9") << true << "a" + QString(QChar(0x5E9)) << true;
        // The control alone raises the flag, with no right-to-left letter in the text.
        QTest::newRow("rlo control is right to left")
            << QByteArray("a\xE2\x80\xAE") << true << "a" + QString(QChar(0x202E)) << true;
        // Not UTF-8: every byte is one Windows-1252 character.
        QTest::newRow("latin-1 accent") << QByteArray("caf\xE9") << false << "caf" + e << false;
        QTest::newRow("lone continuation byte")
            << QByteArray("a\xA9") << false << "a" + QString(QChar(0xA9)) << false;
        // C3 announces one more byte, but the string ends there.
        QTest::newRow("truncated sequence at end")
            << QByteArray("a\xC3") << false << "a" + QString(QChar(0xC3)) << false;
        QTest::newRow("truncated three-byte")
            << QByteArray("\xE4\xB8") << false << QString(QChar(0xE4)) + QChar(0xB8) << false;
        // C0 AF would carry 0x2F, which fits in one byte; only the shortest form counts as UTF-8.
        QTest::newRow("overlong slash")
            << QByteArray("\xC0\xAF") << false << QString(QChar(0xC0)) + QChar(0xAF) << false;
        QTest::newRow("overlong nul three-byte")
            << QByteArray("\xE0\x80\x80") << false
            << QString(QChar(0xE0)) + QChar(0x20AC) + QChar(0x20AC) << false;
        // The bits give 0xFFFF, which three bytes can hold. 8F has no Windows-1252 character, so
        // it keeps its code.
        QTest::newRow("overlong four-byte")
            << QByteArray("\xF0\x8F\xBF\xBF") << false
            << QString(QChar(0xF0)) + QChar(0x8F) + QChar(0xBF) + QChar(0xBF) << false;
        // The bits give 0xD800, a surrogate, which UTF-8 may not encode.
        QTest::newRow("encoded surrogate")
            << QByteArray("\xED\xA0\x80") << false
            << QString(QChar(0xED)) + QChar(0xA0) + QChar(0x20AC) << false;
        // One past the limit: the bits give 0x110000.
        QTest::newRow("above U+10FFFF")
            << QByteArray("\xF4\x90\x80\x80") << false
            << QString(QChar(0xF4)) + QChar(0x0090) + QChar(0x20AC) + QChar(0x20AC) << false;
        QTest::newRow("five-byte lead")
            << QByteArray("\xF8\x88\x80\x80\x80") << false
            << QString(QChar(0xF8)) + QChar(0x02C6) + QString(3, QChar(0x20AC)) << false;
        // The choice is made for the whole string: C3 A9 is a good pair, but the lone E9 after it
        // turns the pair into two characters as well.
        QTest::newRow("invalid late in line decodes all as 1252")
            << QByteArray("\xC3\xA9 \xE9") << false << QString(QChar(0xC3)) + QChar(0xA9) + " " + e
            << false;
        QTest::newRow("1252 hebrew-looking bytes are latin")
            << QByteArray("\xD7\xE9") << false << QString(QChar(0xD7)) + e << false;
    }
    void decode() {
        QFETCH(QByteArray, input);
        QFETCH(bool, utf8);
        QFETCH(QString, text);
        QFETCH(bool, rightToLeft);
        const std::string s = bytes(input);
        // Starts as the opposite of the expected value, so the comparison below passes only if the
        // call writes the flag, for invalid input too.
        bool rtl = !rightToLeft;
        QCOMPARE(IsValidUtf8(s.data(), s.size(), &rtl), utf8);
        QCOMPARE(IsValidUtf8(s), utf8);
        QCOMPARE(rtl, rightToLeft);
        QCOMPARE(DecodeText(s), text);
        QCOMPARE(DecodeTextPrefix(s, s.size(), utf8), text);
        // Valid input comes back byte for byte; other input is re-encoded from its Windows-1252
        // text.
        QCOMPARE(ToUtf8(s), utf8 ? s : text.toStdString());
    }

    // Every byte of 0x80..0x9F, as Windows-1252 has it; its five holes keep the C1 code.
    void windows1252HighRange() {
        const char16_t expected[32] = {
            0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
            0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
            0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
        std::string s;
        // The string opens with 0x80, a continuation byte that cannot start a character, so it is
        // read as Windows-1252.
        for (int b = 0x80; b < 0xA0; ++b)
            s += char(b);
        const QString text = DecodeText(s);
        QCOMPARE(text.size(), 32);
        for (int i = 0; i < 32; ++i)
            QCOMPARE(text.at(i).unicode(), expected[i]);
        // 0xA0..0xFF are Latin-1.
        std::string upper;
        // The counter is an int because an unsigned char could not pass 0xFF to end the loop.
        for (int b = 0xA0; b <= 0xFF; ++b)
            upper += char(b);
        const QString latin = DecodeText(upper);
        for (int i = 0; i < latin.size(); ++i)
            QCOMPARE(latin.at(i).unicode(), char16_t(0xA0 + i));
        QCOMPARE(ToUtf8("\x80"), std::string("\xE2\x82\xAC"));
    }

    // A prefix never ends inside a character, and never holds less than was asked.
    void prefixEndsOnCharacter_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("take");
        QTest::addColumn<QString>("prefix");
        // Two bytes reach only C3, so the prefix runs on through A9 and takes three.
        QTest::newRow("inside two-byte")
            << QByteArray("a\xC3\xA9z") << 2 << QString::fromUtf8("a\xC3\xA9");
        QTest::newRow("inside four-byte")
            << QByteArray("\xF0\x9F\x98\x80z") << 1 << QString::fromUcs4(U"\U0001F600");
        QTest::newRow("on a boundary") << QByteArray("ab\xC3\xA9") << 2 << "ab";
        QTest::newRow("more than there is") << QByteArray("ab") << 10 << "ab";
        QTest::newRow("1252 byte by byte")
            << QByteArray("\xE9\xE9\xE9") << 2 << QString(2, QChar(0xE9));
    }
    void prefixEndsOnCharacter() {
        QFETCH(QByteArray, input);
        QFETCH(int, take);
        QFETCH(QString, prefix);
        const std::string s = bytes(input);
        // Validity is judged on the whole string: a cut such as "a\xC3" would fail the check by
        // itself.
        QCOMPARE(DecodeTextPrefix(s, size_t(take), IsValidUtf8(s)), prefix);
    }
};

QTEST_APPLESS_MAIN(TestTextCodec)
#include "test_textcodec.moc"
