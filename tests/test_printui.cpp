// What the printer dialogs learn from CUPS (queue states, options, paper sizes) and the
// locale's paper. The queue cases run against the private cupsd of tests/cups (run by
// tests/cups/test_options.sh, which sets PAGEPAIR_CUPS_QUEUES); alone they are skipped.
#include <QTemporaryDir>
#include <QtTest>
#include <clocale>
#include <cstdlib>

#include "platform/CupsDests.h"

using namespace CupsDests;

namespace {
bool privateCups() {
    return qEnvironmentVariableIsSet("PAGEPAIR_CUPS_QUEUES") &&
           qEnvironmentVariableIsSet("CUPS_SERVER");
}
#define REQUIRE_PRIVATE_CUPS()                                                                     \
    if (!privateCups()) QSKIP("needs the private cupsd of tests/cups/test_options.sh")

QString describe(const Option& option) {
    QStringList values;
    for (const Choice& c : option.choices)
        values << c.value + "=" + c.label;
    return option.name + "[" + values.join(',') + "] default " + option.defaultValue;
}
} // namespace

class TestPrintUi : public QObject {
    Q_OBJECT
private slots:
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void stateText_data();
    void stateText();
    void localePaperFromFile_data();
    void localePaperFromFile();
    void localePaperFromLocale();

    void queueStates_data();
    void queueStates();
    void queueCapabilities_data();
    void queueCapabilities();
    void unknownQueue();
};

void TestPrintUi::stateText_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("accepting");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle") << int(State::Idle) << true << ""
                          << "idle";
    QTest::newRow("printing") << int(State::Printing) << true << ""
                              << "printing";
    QTest::newRow("stopped with a reason") << int(State::Stopped) << true << "out of paper"
                                           << "stopped: out of paper";
    QTest::newRow("rejecting") << int(State::Idle) << false << "maintenance"
                               << "not accepting jobs: maintenance";
    QTest::newRow("stopped and rejecting") << int(State::Stopped) << false << ""
                                           << "stopped, not accepting jobs";
    QTest::newRow("printing with a warning") << int(State::Printing) << true << "toner low"
                                             << "printing: toner low";
}

void TestPrintUi::stateText() {
    QFETCH(int, state);
    QFETCH(bool, accepting);
    QFETCH(QString, reason);
    QFETCH(QString, text);
    Queue queue{"q", false, State(state), accepting, reason};
    QCOMPARE(StateText(queue), text);
}

void TestPrintUi::localePaperFromFile_data() {
    QTest::addColumn<QByteArray>("contents"); // "<none>": no file
    QTest::addColumn<QString>("paper");
    QTest::newRow("a4") << QByteArray("a4\n") << "A4";
    QTest::newRow("letter after a comment") << QByteArray("# paper\n\nletter\n") << "Letter";
    QTest::newRow("upper case, blanks") << QByteArray("  Legal \n") << "Legal";
    QTest::newRow("unknown name") << QByteArray("b17\n") << "A4";
    QTest::newRow("empty file") << QByteArray("") << "A4";
    QTest::newRow("no file") << QByteArray("<none>") << "A4";
}

// In the C locale (the tests' LC_ALL=C) the paper comes from /etc/papersize.
void TestPrintUi::localePaperFromFile() {
    QFETCH(QByteArray, contents);
    QFETCH(QString, paper);
    QTemporaryDir dir;
    const QString path = dir.filePath("papersize");
    if (contents != "<none>") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    QCOMPARE(LocalePaperSize(path.toLocal8Bit().constData()).key(), paper);
}

// A locale of its own (built into a private folder) whose paper is Letter wins over the file.
void TestPrintUi::localePaperFromLocale() {
    QTemporaryDir dir;
    const QString out = dir.filePath("en_US.UTF-8");
    const int built = QProcess::execute("localedef", {"-i", "en_US", "-f", "UTF-8", out});
    if (built != 0 && built != 1) QSKIP("localedef cannot build en_US here");
    QVERIFY(QFile::exists(out + "/LC_PAPER"));
    QFile file(dir.filePath("papersize"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("a5\n");
    file.close();
    const QByteArray old = std::setlocale(LC_PAPER, nullptr);
    qputenv("LOCPATH", dir.path().toLocal8Bit());
    const bool set = std::setlocale(LC_PAPER, "en_US.UTF-8") != nullptr;
    const QString paper =
        LocalePaperSize(dir.filePath("papersize").toLocal8Bit().constData()).key();
    std::setlocale(LC_PAPER, old.constData());
    qunsetenv("LOCPATH");
    QVERIFY(set);
    QCOMPARE(paper, QString("Letter"));
}

void TestPrintUi::queueStates_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("isDefault");
    QTest::addColumn<QString>("text");
    QTest::newRow("idle default") << "pp-office" << true << "idle";
    QTest::newRow("stopped with the reason given") << "pp-wide" << false << "stopped: out of paper";
    QTest::newRow("rejecting with the reason given")
        << "pp-raw" << false << "not accepting jobs: maintenance";
}

void TestPrintUi::queueStates() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(bool, isDefault);
    QFETCH(QString, text);
    const auto found = FindQueue(queue);
    QVERIFY(found);
    QCOMPARE(found->isDefault, isDefault);
    QCOMPARE(StateText(*found), text);
    QStringList names;
    for (const Queue& q : Queues())
        names << q.name;
    names.sort();
    QCOMPARE(names, QStringList({"pp-office", "pp-raw", "pp-wide"}));
}

void TestPrintUi::queueCapabilities_data() {
    QTest::addColumn<QString>("queue");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("media");
    QTest::addColumn<QString>("defaultMedia");
    // What CUPS makes of the office PPD: Duplex gives sides, ColorModel print-color-mode,
    // InputSlot media-source and cupsPrintQuality print-quality.
    QTest::newRow("office: every option, its three sizes")
        << "pp-office"
        << QStringList{"sides[one-sided=One-sided,two-sided-long-edge=Two-sided, long edge,"
                       "two-sided-short-edge=Two-sided, short edge] default one-sided",
                       "print-color-mode[monochrome=Monochrome,color=Color] default color",
                       "media-source[tray-1=Tray 1,manual=Manual] default ",
                       "print-quality[3=Draft,4=Normal,5=High] default 4"}
        << QStringList{"A4 18,18,18,18", "Letter 18,18,18,18", "Legal 18,18,18,18"} << "Letter";
    // One-sided and monochrome only: nothing to choose, so nothing offered.
    QTest::newRow("wide margins: no option, A4 alone")
        << "pp-wide" << QStringList() << QStringList{"A4 72,36,36,36"} << "A4";
    QTest::newRow("raw: nothing of its own") << "pp-raw" << QStringList() << QStringList() << "";
}

void TestPrintUi::queueCapabilities() {
    REQUIRE_PRIVATE_CUPS();
    QFETCH(QString, queue);
    QFETCH(QStringList, options);
    QFETCH(QStringList, media);
    QFETCH(QString, defaultMedia);
    const Capabilities caps = CapabilitiesOf(queue);
    QVERIFY(caps.known);
    QStringList gotOptions;
    for (const Option& o : caps.options)
        gotOptions << describe(o);
    QCOMPARE(gotOptions, options);
    QStringList gotMedia;
    for (const Media& m : caps.media)
        gotMedia << QString("%1 %2,%3,%4,%5")
                        .arg(m.size.key())
                        .arg(qRound(m.margins.left()))
                        .arg(qRound(m.margins.top()))
                        .arg(qRound(m.margins.right()))
                        .arg(qRound(m.margins.bottom()));
    QCOMPARE(gotMedia, media);
    QCOMPARE(caps.defaultMedia ? caps.defaultMedia->size.key() : QString(), defaultMedia);
}

void TestPrintUi::unknownQueue() {
    REQUIRE_PRIVATE_CUPS();
    QVERIFY(!CapabilitiesOf("pp-none").known);
    QVERIFY(!FindQueue("pp-none"));
}

QTEST_MAIN(TestPrintUi)
#include "test_printui.moc"
