// The settings file: what LoadSettings takes from it, what SaveSettings writes, and that a
// save that cannot finish never costs the old settings.
#include <QRegularExpression>
#include <QtTest>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Pagepairu.h"
#include "TestProgram.h"

namespace {
// The refusal tests compare this with host->messages as a whole, so wording, caption and
// separators must match exactly.
const QString saveMessage = "ShowMessage|pagepair|You must enter a Filename to Save!";
// Three lines of 7, 17 and 4 bytes, 28 in total. The file size limit test counts on this fitting
// below its 40 bytes.
const std::string oldSettings = "/old/\r\nTimes New Roman\r\n11\r\n";

// Settings may hold single bytes such as 0xE9 that are not valid UTF-8. Comparing them as a
// QByteArray keeps them as they are, where a QString conversion would decode them and could hide a
// difference.
QByteArray bytes(const std::string& s) {
    return QByteArray::fromStdString(s);
}

// Returns a reference, so a test can set the font, or reset it by assigning TFont(), and the
// functions under test see the change.
TFont& printerFont() {
    return Printer()->Canvas()->Font;
}

// True when the shell ends with status 0. The text goes through a shell, so a path that might hold
// blanks needs quotes from the caller.
bool run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// The folder's entries, hidden ones too, to see that no temporary file is left behind.
QStringList entries(const std::string& folder) {
    // QDir::System is needed for the fifo case: without it QDir leaves out fifos and dangling
    // links, and the list would come back empty.
    QStringList names =
        QDir(QString::fromStdString(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // This sort is case-sensitive, so "Pagepair.cfg" comes before "elsewhere.cfg". Expected lists
    // must be written in that order.
    names.sort();
    return names;
}

// Closes a folder to writes as its users meet an installed copy's: a mode for a user, a
// read-only bind mount (or chattr +i) for root, whom modes do not stop. Returns the command
// that opens it again, or "" where nothing works here.
std::string closeFolder(const std::string& dir) {
    // The caller must run the returned command before its first check that can fail, or the folder
    // stays closed after the test.
    if (::geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0 ? "chmod 755 '" + dir + "'" : "";
    if (run("mount --bind '" + dir + "' '" + dir + "'")) {
        // Binding the folder to itself gives it a mount of its own, which can then be made
        // read-only without touching the filesystem around it. If that second step fails, the bind
        // is taken off again before chattr is tried.
        if (run("mount -o remount,bind,ro '" + dir + "'")) return "umount '" + dir + "'";
        run("umount '" + dir + "'");
    }
    return run("chattr +i '" + dir + "'") ? "chattr -i '" + dir + "'" : "";
}

// Runs LoadSettings; returns the error it raised, or "".
QString load() {
    // An error does not undo what was read before it: callers look at CurrentFile and the font
    // after a failed load too.
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        return e.what();
    }
    // A null QString, which compares equal to the "" in the data rows.
    return {};
}
} // namespace

// Qt Test runs each slot once per row of the slot with the same name plus _data. CurrentFile and
// the printer's font are global, and the tests compare them with their defaults without resetting
// them first, so they count on a new TestProgram starting from no folder and Arial 9.
class TestSettings : public QObject {
    Q_OBJECT
private slots:
    // The columns after "file" give the state expected after the load, also when it raises an
    // error. Lines take effect in order: in the row "two lines" the folder and face are taken, and
    // only then does the missing size raise the error, leaving size 9.
    void loadSettings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("currentFile");
        QTest::addColumn<QByteArray>("face");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        // A missing third line counts as an empty one, so short files end in this same message.
        const QString empty = "'' is not a valid integer value";
        const QByteArray longLine(10 * 1024 * 1024, 'a');
        const QByteArray line64k(64 * 1024, 'a');
        // A value too long for the message shows its first 80 characters and three dots.
        const QString cut80 = "'" + QString(80, 'x') + "...' is not a valid integer value";
        QTest::newRow("sound") << QByteArray("/home/ann/\r\nCourier New\r\n10\r\n")
                               << QByteArray("/home/ann/") << QByteArray("Courier New") << 10 << "";
        QTest::newRow("no last line end")
            << QByteArray("/d/\r\nCourier New\r\n10") << QByteArray("/d/")
            << QByteArray("Courier New") << 10 << "";
        QTest::newRow("cr alone ends lines")
            << QByteArray("/d/\rCourier New\r10\r") << QByteArray("/d/")
            << QByteArray("Courier New") << 10 << "";
        // With no lines at all, the folder stays empty and the font keeps Arial 9, but the size is
        // still converted and fails.
        QTest::newRow("empty file")
            << QByteArray() << QByteArray() << QByteArray("Arial") << 9 << empty;
        QTest::newRow("one line") << QByteArray("/d/\r\n") << QByteArray("/d/")
                                  << QByteArray("Arial") << 9 << empty;
        QTest::newRow("two lines") << QByteArray("/d/\r\nCourier New\r\n") << QByteArray("/d/")
                                   << QByteArray("Courier New") << 9 << empty;
        QTest::newRow("lf only") << QByteArray("/d/\nCourier New\n10\n") << QByteArray("/d/")
                                 << QByteArray("Courier New") << 10 << "";
        QTest::newRow("mixed line ends")
            << QByteArray("/d/\r\nCourier New\n10\r") << QByteArray("/d/")
            << QByteArray("Courier New") << 10 << "";
        // Ctrl-Z ends the text, so the face and size after it are not seen. The literal is in two
        // pieces because the C of "Courier" is a hex digit and would otherwise be read as part of
        // the \x escape.
        QTest::newRow("ctrl-z at the start of line 2")
            << QByteArray("/d/\r\n\x1A"
                          "Courier New\r\n10\r\n")
            << QByteArray("/d/") << QByteArray("Arial") << 9 << empty;
        QTest::newRow("empty face keeps Arial")
            << QByteArray("/d/\r\n\r\n10\r\n") << QByteArray("/d/") << QByteArray("Arial") << 10
            << "";
        // Blanks are accepted on one side only: " 12" gives 12 here, while "12 " in the next row
        // is an error that leaves size 9.
        QTest::newRow("blank before the size")
            << QByteArray("\r\nCourier New\r\n 12\r\n") << QByteArray() << QByteArray("Courier New")
            << 12 << "";
        QTest::newRow("blank after the size")
            << QByteArray("/d/\r\nCourier New\r\n12 \r\n") << QByteArray("/d/")
            << QByteArray("Courier New") << 9 << "'12 ' is not a valid integer value";
        // A $ starts a hexadecimal number: $0C is 12.
        QTest::newRow("hex size") << QByteArray("/d/\r\nArial\r\n$0C\r\n") << QByteArray("/d/")
                                  << QByteArray("Arial") << 12 << "";
        QTest::newRow("plus sign") << QByteArray("/d/\r\nArial\r\n+11\r\n") << QByteArray("/d/")
                                   << QByteArray("Arial") << 11 << "";
        QTest::newRow("negative size taken")
            << QByteArray("/d/\r\nArial\r\n-3\r\n") << QByteArray("/d/") << QByteArray("Arial")
            << -3 << "";
        QTest::newRow("zero size taken") << QByteArray("/d/\r\nArial\r\n0\r\n") << QByteArray("/d/")
                                         << QByteArray("Arial") << 0 << "";
        // 2147483648 is 2^31, one more than a signed 32-bit int can hold. It is refused, not
        // wrapped to a negative size.
        QTest::newRow("size past 32 bits")
            << QByteArray("/d/\r\nArial\r\n2147483648\r\n") << QByteArray("/d/")
            << QByteArray("Arial") << 9 << "'2147483648' is not a valid integer value";
        QTest::newRow("not a number")
            << QByteArray("/d/\r\nArial\r\nx\r\n") << QByteArray("/d/") << QByteArray("Arial") << 9
            << "'x' is not a valid integer value";
        QTest::newRow("extra lines ignored")
            << QByteArray("/d/\r\nCourier New\r\n10\r\nextra\r\nnot a number\r\n")
            << QByteArray("/d/") << QByteArray("Courier New") << 10 << "";
        // Exactly 65536 bytes are still taken as the folder. One byte more, in the next row, and
        // the folder is dropped whole rather than cut, since a shortened path would name another
        // place; the lines after it are still read.
        QTest::newRow("64 KB line 1 is kept") << (line64k + "\nCourier New\n10\n") << line64k
                                              << QByteArray("Courier New") << 10 << "";
        QTest::newRow("line 1 past 64 KB: no folder")
            << (line64k + "a\nCourier New\n10\n") << QByteArray() << QByteArray("Courier New") << 10
            << "";
        QTest::newRow("10 MB line 1: no folder")
            << (longLine + "\r\nCourier New\r\n10\r\n") << QByteArray() << QByteArray("Courier New")
            << 10 << "";
        // Unlike the folder, an overlong face is not dropped: its first 31 bytes are used, and the
        // size on the next line is still found.
        QTest::newRow("10 MB face cut like any face")
            << ("/d/\n" + QByteArray(10 << 20, 'F') + "\n10\n") << QByteArray("/d/")
            << QByteArray(31, 'F') << 10 << "";
        QTest::newRow("1 MB third line: its value cut in the message")
            << ("/d/\nArial\n" + QByteArray(1 << 20, 'x') + "\n") << QByteArray("/d/")
            << QByteArray("Arial") << 9 << cut80;
        // Read whole, these digits would be the number 9.
        QTest::newRow("third line past 64 KB of digits is no number")
            << ("/d/\nArial\n" + QByteArray(64 * 1024, '0') + "9\n") << QByteArray("/d/")
            << QByteArray("Arial") << 9
            << "'" + QString(80, '0') + "...' is not a valid integer value";
        // 0xE9 followed by a blank is not valid UTF-8, so this row passes only if the face's bytes
        // are kept unconverted.
        QTest::newRow("windows-1252 face name")
            << QByteArray("/d/\r\nCaf\xE9 \xC0\r\n10\r\n") << QByteArray("/d/")
            << QByteArray("Caf\xE9 \xC0") << 10 << "";
        QTest::newRow("face held to 31 bytes")
            << QByteArray("/d/\r\n" + QByteArray(40, 'F') + "\r\n10\r\n") << QByteArray("/d/")
            << QByteArray(31, 'F') << 10 << "";
    }
    void loadSettings() {
        QFETCH(QByteArray, file);
        QFETCH(QByteArray, currentFile);
        QFETCH(QByteArray, face);
        QFETCH(int, size);
        QFETCH(QString, error);
        TestProgram program;
        program.writeFile("Pagepair.cfg", file.toStdString());
        // The load has to run first, as the checks below look at what it left behind. Its errors
        // arrive as exceptions, which is why the list of messages must stay empty in the failing
        // rows too.
        QCOMPARE(load(), error);
        QCOMPARE(bytes(CurrentFile), currentFile);
        QCOMPARE(bytes(printerFont().Name()), face);
        QCOMPARE(printerFont().Size(), size);
        QCOMPARE(program.host->messages, QStringList());
    }

    // Nothing that is not a plain file is read: none of these may hang or change anything.
    void loadSettingsLeavesAlone_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no file") << "none";
        // /dev/zero never ends and never gives a line end, so reading a line from it would not
        // stop.
        QTest::newRow("link to /dev/zero") << "zero";
        // Opening a fifo for reading normally waits until some process opens it for writing, and
        // none does here.
        QTest::newRow("fifo without writer") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling";
    }
    // "none" matches no branch below, so the settings file is simply absent. In each case the load
    // must return without an error and leave the defaults, unlike an empty plain file, which
    // raises the size error.
    void loadSettingsLeavesAlone() {
        QFETCH(QString, kind);
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        if (kind == "zero") QCOMPARE(::symlink("/dev/zero", cfg.c_str()), 0);
        if (kind == "fifo") QCOMPARE(::mkfifo(cfg.c_str(), 0600), 0);
        if (kind == "folder") QCOMPARE(::mkdir(cfg.c_str(), 0755), 0);
        if (kind == "dangling") QCOMPARE(::symlink("/nonexistent/x", cfg.c_str()), 0);
        QCOMPARE(load(), QString());
        QCOMPARE(bytes(CurrentFile), QByteArray());
        QCOMPARE(printerFont(), TFont());
        QCOMPARE(program.host->messages, QStringList());
    }

    // A read error takes nothing from the file.
    void loadSettingsReadError() {
        TestProgram program;
        // Reading a process's memory at offset 0 fails with EIO, yet it is a plain file.
        QCOMPARE(::symlink("/proc/self/mem", program.path("Pagepair.cfg").c_str()), 0);
        // The link passes as a plain file, so it is opened and the failure comes from the read
        // itself. It must surface as an error and not be taken for an empty file, which would give
        // the message about '' instead.
        QCOMPARE(load(), QString("Disk read error"));
        QCOMPARE(bytes(CurrentFile), QByteArray());
        QCOMPARE(printerFont(), TFont());
    }

    void saveSettingsWritesThreeLines_data() {
        QTest::addColumn<QByteArray>("currentFile");
        QTest::addColumn<QByteArray>("face");
        QTest::addColumn<int>("size");
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("file in a folder")
            << QByteArray("/home/ann/report.txt") << QByteArray("Courier New") << 10
            << QByteArray("/home/ann/\r\nCourier New\r\n10\r\n");
        QTest::newRow("bare name") << QByteArray("notes.txt") << QByteArray("Arial") << 9
                                   << QByteArray("\r\nArial\r\n9\r\n");
        // After a load CurrentFile holds just a folder. Saving before a file is opened must write
        // that folder back unchanged.
        QTest::newRow("folder from the settings")
            << QByteArray("/d/") << QByteArray("Arial") << 9 << QByteArray("/d/\r\nArial\r\n9\r\n");
        QTest::newRow("negative size") << QByteArray("/a b/c.txt") << QByteArray("Caf\xE9") << -3
                                       << QByteArray("/a b/\r\nCaf\xE9\r\n-3\r\n");
        // Such a folder would split line 1: it is not stored, as for a bare name.
        QTest::newRow("carriage return in the folder")
            << QByteArray("/a\rCourier New/x.txt") << QByteArray("Arial") << 9
            << QByteArray("\r\nArial\r\n9\r\n");
        QTest::newRow("line feed in the folder")
            << QByteArray("/a\nb/c\n/x.txt") << QByteArray("Arial") << 9
            << QByteArray("\r\nArial\r\n9\r\n");
        // The load treats Ctrl-Z as the end of the text, so a folder holding one would hide the
        // face and size lines behind it.
        QTest::newRow("ctrl-z in the folder") << QByteArray("/a\x1A/x.txt") << QByteArray("Arial")
                                              << 9 << QByteArray("\r\nArial\r\n9\r\n");
        // Only the folder part is stored, so a line end after the last slash does no harm and the
        // folder is kept.
        QTest::newRow("line end in the file name only")
            << QByteArray("/d/x\ry.txt") << QByteArray("Arial") << 9
            << QByteArray("/d/\r\nArial\r\n9\r\n");
    }
    void saveSettingsWritesThreeLines() {
        QFETCH(QByteArray, currentFile);
        QFETCH(QByteArray, face);
        QFETCH(int, size);
        QFETCH(QByteArray, written);
        TestProgram program;
        // This old content is 47 bytes and the longest new one 29, so a write that did not drop
        // the rest of the old file would show.
        program.writeFile("Pagepair.cfg",
                          "a much longer old content\r\nthat must go\r\n1\r\n4\r\n");
        CurrentFile = currentFile.toStdString();
        printerFont().SetName(face.toStdString());
        printerFont().SetSize(size);
        SaveSettings(Printer());
        QCOMPARE(bytes(program.settings()), written);
        QCOMPARE(entries(program.exeDir()), QStringList{"Pagepair.cfg"});
        QCOMPARE(program.host->messages, QStringList());
        // The next start reads back what was saved.
        printerFont() = TFont();
        // The font was just reset to its defaults, so the values compared below can have come only
        // from the file.
        QCOMPARE(load(), QString());
        QCOMPARE(printerFont().Name(), face.toStdString());
        QCOMPARE(printerFont().Size(), size);
    }

    // A save of the values the file already holds leaves it alone (every sheet saves the
    // same lines again); other values replace it, and a refusal is still reported.
    void saveSettingsSameValuesLeavesFileAlone() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        CurrentFile = "/docs/a.txt";
        SaveSettings(Printer());
        struct stat before {};
        QCOMPARE(::stat(cfg.c_str(), &before), 0);
        SaveSettings(Printer());
        struct stat after {};
        QCOMPARE(::stat(cfg.c_str(), &after), 0);
        // A replacement is a new file renamed over the old one and would have another inode
        // number. The same number shows that the second save put no new file in place.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n9\r\n"));

        printerFont().SetSize(10);
        SaveSettings(Printer());
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n10\r\n"));
        QCOMPARE(program.host->messages, QStringList());

        // The file already holds the values to be saved, so nothing would need writing. The save
        // must still find that it may not write and say so.
        if (!run("chattr +i '" + cfg + "'")) QSKIP("chattr +i is not available here");
        SaveSettings(Printer());
        // Undone before the check: a failing QCOMPARE leaves the function at once, and an
        // immutable file could not be deleted afterwards.
        run("chattr -i '" + cfg + "'");
        QCOMPARE(program.host->messages, QStringList{saveMessage});
    }

    // Every sheet saves the same settings again: once a save has read the file and found them
    // there, the next ones do not open it; a change made to it in place since is still seen.
    void saveSettingsReadsAFileItKnowsOnce() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        const std::string ours = "/docs/\r\nArial\r\n9\r\n";
        program.writeFile("Pagepair.cfg", ours);
        // Past the coarse clock's tick of that write (a few milliseconds), as an older file is.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // IN_NONBLOCK lets the read loop in opens() end when no event is left, instead of waiting
        // for the next one.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        QVERIFY(::inotify_add_watch(watch, cfg.c_str(), IN_OPEN) >= 0);
        // Counts the opens since the last call, as reading the events also removes them. That lets
        // the test check the first save and the two after it separately.
        const auto opens = [&] {
            int n = 0;
            alignas(inotify_event) char buffer[4096];
            for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;)
                for (char* p = buffer; p < buffer + got;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(p);
                    if (e->mask & IN_OPEN) ++n;
                    // Events vary in length: a fixed header, then len bytes of name. Stepping by
                    // the header alone would land inside a name.
                    p += sizeof(inotify_event) + e->len;
                }
            return n;
        };
        CurrentFile = "/docs/a.txt";
        SaveSettings(Printer());
        // The first save has to open the file, since nothing is known yet about what it holds. The
        // two that follow may look at its status, which raises no IN_OPEN event.
        QVERIFY(opens() > 0);
        SaveSettings(Printer());
        SaveSettings(Printer());
        QCOMPARE(opens(), 0);
        // The same size, the same file, other bytes.
        {
            // Opening with in and out together does not empty the file, so the 18 bytes are
            // overwritten where they are. Size and inode stay the same, and a save that compared
            // just those two would miss the change.
            std::ofstream edit(cfg, std::ios::binary | std::ios::in | std::ios::out);
            edit << "/docs/\r\nArial\r\n8\r\n";
        }
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n8\r\n"));
        // The printer's font still has size 9, so this save must notice the 8 and put the 9 back.
        SaveSettings(Printer());
        ::close(watch);
        QCOMPARE(program.settings(), ours);
        QCOMPARE(program.host->messages, QStringList());
    }

    // The new settings are written under a hidden name beside the file, then renamed: a run
    // killed half-way leaves no file in sight. Every name that appears in the folder during
    // the save is watched.
    void saveSettingsWritesUnderAHiddenName_data() {
        QTest::addColumn<bool>("existing");
        QTest::newRow("first save") << false;
        QTest::newRow("replacing the old settings") << true;
    }
    void saveSettingsWritesUnderAHiddenName() {
        QFETCH(bool, existing);
        TestProgram program;
        if (existing) program.writeFile("Pagepair.cfg", oldSettings);
        // The watch starts after the old file is written, so the events read below come from the
        // save alone.
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watch >= 0);
        // Making the temporary file raises IN_CREATE, and a rename raises IN_MOVED_TO with the new
        // name. A settings file written directly under its own name would show up among the
        // created names.
        QVERIFY(::inotify_add_watch(watch, program.exeDir().c_str(), IN_CREATE | IN_MOVED_TO) >= 0);
        CurrentFile = "/docs/a.txt";
        SaveSettings(Printer());
        QStringList created, movedTo;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
            for (char* p = buffer; p < buffer + n;) {
                // The watch asks for two kinds of event, so one that is not a creation is the
                // target of a rename.
                const auto* e = reinterpret_cast<const inotify_event*>(p);
                (e->mask & IN_CREATE ? created : movedTo) << QString(e->name);
                p += sizeof(inotify_event) + e->len;
            }
        ::close(watch);
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n9\r\n"));
        // Exactly one file may be created, whether or not old settings exist. Its name is a dot,
        // the settings file's name, a dot and six letters or digits, such as
        // ".Pagepair.cfg.a1B2c3".
        QCOMPARE(created.size(), 1);
        QVERIFY2(
            QRegularExpression("^\\.Pagepair\\.cfg\\.[A-Za-z0-9]{6}$").match(created[0]).hasMatch(),
            qPrintable(created[0]));
        QCOMPARE(movedTo, QStringList{"Pagepair.cfg"});
        QCOMPARE(entries(program.exeDir()), (QStringList{"Pagepair.cfg"}));
    }

    // A start removes the hidden temporaries of a save that a killed run left, once they
    // are an hour old, beside the executable and in the user's own folder; a fresh one (a
    // run saving now) and names not of that form stay.
    void startRemovesStaleTemporaries() {
        TestProgram program;
        // The closing slash matters: the loop below joins folder and name directly.
        const std::string own = program.configHome.path().toStdString() + "/pagepair/";
        QCOMPARE(::mkdir(own.c_str(), 0700), 0);
        // One stale temporary, one fresh one, and three names that differ from the form in one way
        // each: three characters instead of six at the end, something after the six, and no
        // leading dot.
        const QStringList names{".Pagepair.cfg.OLD123", ".Pagepair.cfg.NEW123", ".Pagepair.cfg.old",
                                ".Pagepair.cfg.OLD123.bak", "Pagepair.cfg.OLD456"};
        const QStringList old{".Pagepair.cfg.OLD123", ".Pagepair.cfg.old",
                              ".Pagepair.cfg.OLD123.bak", "Pagepair.cfg.OLD456"};
        // Two hours, well past the limit of one. utimensat takes the access time first and the
        // modification time second; both are set back.
        const timespec twoHoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        for (const std::string& folder : {program.exeDir(), own})
            for (const QString& name : names) {
                const std::string path = folder + name.toStdString();
                program.writeFile(path, "partial");
                if (old.contains(name))
                    QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), twoHoursAgo, 0), 0);
            }
        program.writeFile("Pagepair.txt", "help");
        program.start();
        // Of the names that are old, only .Pagepair.cfg.OLD123 also has the right form, so it is
        // the only one to go, and it must go from both folders.
        QStringList kept = names;
        kept.removeAll(".Pagepair.cfg.OLD123");
        kept.sort();
        QCOMPARE(entries(own), kept);
        kept << "Pagepair.txt";
        kept.sort();
        QCOMPARE(entries(program.exeDir()), kept);
    }

    // The replacement keeps the old file's mode and owner.
    void saveSettingsKeepsModeAndOwner() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        program.writeFile("Pagepair.cfg", oldSettings);
        QCOMPARE(::chmod(cfg.c_str(), 0640), 0);
        // Two different numbers, so that a mix-up of owner and group would be noticed. A file
        // newly made by root would belong to root, so the save has to set both itself.
        if (::chown(cfg.c_str(), 1234, 1235) != 0) QSKIP("chown needs root");
        SaveSettings(Printer());
        struct stat st {};
        QCOMPARE(::stat(cfg.c_str(), &st), 0);
        // The mask 07777 takes in the set-id and sticky bits along with the permissions, so none
        // of them may appear on the replacement.
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(int(st.st_uid), 1234);
        QCOMPARE(int(st.st_gid), 1235);
        QCOMPARE(program.settings(), std::string("\r\nArial\r\n9\r\n"));
    }

    // A symbolic link stays and its target is replaced whole; a hard link is written in
    // place, since a rename would part the two names.
    void saveSettingsThroughLinks_data() {
        QTest::addColumn<bool>("symbolic");
        QTest::newRow("symbolic link") << true;
        QTest::newRow("hard link") << false;
    }
    void saveSettingsThroughLinks() {
        QFETCH(bool, symbolic);
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        const std::string target = program.path("elsewhere.cfg");
        program.writeFile("elsewhere.cfg", oldSettings);
        struct stat before {};
        QCOMPARE(::stat(target.c_str(), &before), 0);
        QCOMPARE(symbolic ? ::symlink(target.c_str(), cfg.c_str())
                          : ::link(target.c_str(), cfg.c_str()),
                 0);
        CurrentFile = "/x/y.txt";
        SaveSettings(Printer());
        // Read through the other name: both names must lead to the new content.
        QCOMPARE(program.readFile(target), std::string("/x/\r\nArial\r\n9\r\n"));
        struct stat st {};
        // lstat looks at the link itself. stat would follow it and report a plain file even where
        // the link was still in place.
        QCOMPARE(::lstat(cfg.c_str(), &st), 0);
        QCOMPARE(S_ISLNK(st.st_mode), symbolic);
        // A rename over one name would leave each file with a single link, and a later save would
        // no longer reach the other name.
        if (!symbolic) QCOMPARE(int(st.st_nlink), 2);
        struct stat after {};
        QCOMPARE(::stat(target.c_str(), &after), 0);
        // Replaced (a new file renamed over it) or written in place.
        QCOMPARE(after.st_ino != before.st_ino, symbolic);
        QCOMPARE(entries(program.exeDir()), (QStringList{"Pagepair.cfg", "elsewhere.cfg"}));
        QCOMPARE(program.host->messages, QStringList());
    }

    // A link whose target sits on a full disk: the save fails, and the target stays whole.
    void saveSettingsLinkedToAFullDisk() {
        TestProgram program;
        const std::string disk = program.configHome.path().toStdString() + "/disk";
        QCOMPARE(::mkdir(disk.c_str(), 0755), 0);
        if (!run("mount -t tmpfs -o size=64k tmpfs '" + disk + "'"))
            QSKIP("mount is not permitted here");
        const std::string target = disk + "/Pagepair.cfg";
        // Written while there is still room. The replacement needs space of its own beside it, and
        // the fill below leaves none.
        program.writeFile(target, oldSettings);
        // Fill what is left.
        run("dd if=/dev/zero of='" + disk + "/fill' bs=4k");
        QCOMPARE(::symlink(target.c_str(), program.path("Pagepair.cfg").c_str()), 0);
        CurrentFile = "/" + std::string(200, 'f') + "/report.txt";
        // The results are collected first and compared after the unmount, because a failing
        // QCOMPARE would return and leave the disk mounted. The content must also be read before
        // then, as a tmpfs loses its files when unmounted.
        QString error;
        try {
            SaveSettings(Printer());
        } catch (const EInOutError& e) {
            error = e.what();
        }
        const std::string after = program.readFile(target);
        const QStringList left = entries(disk);
        QVERIFY(run("umount '" + disk + "'"));
        QCOMPARE(error, QString("Disk full"));
        QCOMPARE(after, oldSettings);
        // The temporary file that could not be completed has been removed again.
        QCOMPARE(left, (QStringList{"Pagepair.cfg", "fill"}));
        QCOMPARE(program.host->messages, QStringList());
    }

    void saveSettingsOnFullDisk() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        // Each write to /dev/full fails for lack of space. The link must survive as well:
        // replacing it or its target by a plain file would hide the error.
        QCOMPARE(::symlink("/dev/full", cfg.c_str()), 0);
        try {
            SaveSettings(Printer());
            QFAIL("no error raised");
        } catch (const EInOutError& e) {
            QCOMPARE(QString(e.what()), "Disk full");
        }
        char link[64] = {};
        // readlink returns the length, 9 for "/dev/full", and adds no end mark. The zeroed buffer,
        // with one byte held back, supplies it.
        QCOMPARE(::readlink(cfg.c_str(), link, sizeof link - 1), ssize_t(9));
        QCOMPARE(QString(link), "/dev/full");
        QCOMPARE(program.host->messages, QStringList());
    }

    // A write that stops half-way (here: the file size limit) leaves the old file whole.
    void saveSettingsFailingHalfWayKeepsOldFile() {
        TestProgram program;
        program.writeFile("Pagepair.cfg", oldSettings);
        CurrentFile = "/" + std::string(200, 'f') + "/report.txt";
        // Output still buffered here would be copied into the child and could then be printed
        // twice.
        fflush(nullptr);
        // The size limit cannot be raised again without privilege and would also cut the test's
        // own output to a file, so it is set in a child process.
        pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            // The new first line alone takes 204 bytes: a slash, 200 letters, a slash and the line
            // end. The write is stopped after 40. With SIGXFSZ ignored, passing the limit makes
            // the write fail instead of killing the process.
            struct rlimit limit {
                40, 40
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // 3 stands for an exception of another type, 1 for an EInOutError with another text.
            // The child leaves by _exit, so destructors, TestProgram's among them, run in the
            // parent alone.
            int status = 3;
            try {
                SaveSettings(Printer());
                status = 2;
            } catch (const EInOutError& e) {
                status = std::string(e.what()) == "Disk full" ? 0 : 1;
            } catch (...) {
            }
            ::_exit(status);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        // False when a signal ended the child, in which case the exit status below would mean
        // nothing.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0); // 0: "Disk full" raised; 2: no error
        QCOMPARE(program.settings(), oldSettings);
        QCOMPARE(entries(program.exeDir()), QStringList{"Pagepair.cfg"});
    }

    // Where the file may not be written, the message comes once per call and the old
    // content stays. Root passes file modes, so each case is a real refusal.
    void saveSettingsRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("withOldFile");
        QTest::newRow("immutable file") << "immutable file" << true;
        QTest::newRow("fifo without reader") << "fifo" << false;
        QTest::newRow("folder named Pagepair.cfg") << "cfg folder" << false;
        QTest::newRow("closed program folder, no home for the user's file") << "no home" << false;
    }
    void saveSettingsRefused() {
        QFETCH(QString, kind);
        QFETCH(bool, withOldFile);
        TestProgram program;
        // The program is moved to a folder of its own, so that closing it leaves TestProgram's own
        // folder writable for the other files.
        const std::string sub = program.path("sub");
        QCOMPARE(::mkdir(sub.c_str(), 0755), 0);
        const std::string cfg = sub + "/Pagepair.cfg";
        if (withOldFile) program.writeFile(cfg, oldSettings);
        std::string undo;
        if (kind == "immutable file") {
            // An immutable file can be neither written, deleted nor renamed over, even by root.
            if (!run("chattr +i " + cfg)) QSKIP("chattr is not supported on this filesystem");
            undo = "chattr -i " + cfg;
        } else if (kind == "fifo") {
            // Opening a fifo for writing normally waits for a reader, and none comes here. A save
            // that waited would hang the test.
            QCOMPARE(::mkfifo(cfg.c_str(), 0600), 0);
        } else if (kind == "cfg folder") {
            QCOMPARE(::mkdir(cfg.c_str(), 0755), 0);
        } else if (kind == "no home") {
            // XDG_CONFIG_HOME is pointed at a plain file, so no folder can be made under it and
            // the user's own settings file is ruled out as well.
            program.writeFile(program.path("plain"), "a file, not a folder");
            ::setenv("XDG_CONFIG_HOME", program.path("plain").c_str(), 1);
            undo = closeFolder(sub);
            if (undo.empty()) QSKIP("no way to close a folder here");
        }
        program.app->SetExeName(sub + "/pagepair");
        CurrentFile = "/new/file.txt";
        SaveSettings(Printer());
        // A copy taken between the two saves. With it the checks below can tell one message per
        // call from two on the first call and none on the second.
        QStringList shown = program.host->messages;
        SaveSettings(Printer());
        // A fifo is never opened here: that would wait for a writer.
        const std::string after = withOldFile ? program.readFile(cfg) : std::string();
        const QStringList left = entries(sub);
        if (!undo.empty()) QVERIFY(run(undo));
        QCOMPARE(shown, QStringList{saveMessage});
        QCOMPARE(program.host->messages, (QStringList{saveMessage, saveMessage}));
        if (withOldFile) QCOMPARE(after, oldSettings);
        // With the program folder closed, nothing may have appeared in it. In the other cases the
        // one entry is what the test put there, with no temporary file beside it.
        QCOMPARE(left, kind == "no home" ? QStringList() : QStringList{"Pagepair.cfg"});
    }

    // Where no replacement can be put in place, the old file takes the new content.
    void saveSettingsInPlaceWhereNoRenameWorks_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link into a folder closed to new files") << "closed target folder";
        QTest::newRow("file mounted over") << "mounted file";
    }
    void saveSettingsInPlaceWhereNoRenameWorks() {
        QFETCH(QString, kind);
        TestProgram program;
        const std::string sub = program.path("sub");
        QCOMPARE(::mkdir(sub.c_str(), 0755), 0);
        const std::string cfg = program.path("Pagepair.cfg");
        const std::string other = sub + "/target.cfg";
        std::string undo;
        if (kind == "closed target folder") {
            program.writeFile(other, oldSettings);
            QCOMPARE(::symlink(other.c_str(), cfg.c_str()), 0);
            // An immutable folder takes no new, renamed or deleted entries, but the files already
            // in it can still be written. That leaves writing in place as the one way to save.
            if (!run("chattr +i " + sub)) QSKIP("chattr is not supported on this filesystem");
            undo = "chattr -i " + sub;
        } else {
            program.writeFile(cfg, oldSettings);
            program.writeFile(other, oldSettings);
            // A file that has another mounted over it cannot be the target of a rename. What is
            // read and written through cfg is now target.cfg.
            if (!run("mount --bind " + other + " " + cfg)) QSKIP("mount is not permitted here");
            undo = "umount " + cfg;
        }
        CurrentFile = "/new/file.txt";
        SaveSettings(Printer());
        // Read before the mount is undone: afterwards cfg would show the file underneath, which
        // still has the old settings.
        const std::string after = program.readFile(cfg);
        const QStringList left = entries(sub);
        QVERIFY(run(undo));
        QCOMPARE(program.host->messages, QStringList());
        QCOMPARE(after, std::string("/new/\r\nArial\r\n9\r\n"));
        QCOMPARE(left, QStringList{"target.cfg"});
        // In both cases the new content must have reached the file behind cfg, not a copy beside
        // it.
        QCOMPARE(program.readFile(other), after);
    }

    // An installed copy, whose folder its user may not write: the user's own file under
    // XDG_CONFIG_HOME, and a file beside the executable read as the default until then.
    void installedCopy_data() {
        QTest::addColumn<QByteArray>("beside"); // "" for none
        QTest::addColumn<QByteArray>("own");    // "" for none
        QTest::addColumn<QString>("face");      // the font loaded
        // The size 12 differs from the default 9 and from the 10 in the user's own file, so the
        // size written back shows which file was loaded.
        const QByteArray shared = "/shared/\r\nCourier New\r\n12\r\n";
        QTest::newRow("no settings yet") << QByteArray() << QByteArray() << "Arial";
        QTest::newRow("the default beside the executable")
            << shared << QByteArray() << "Courier New";
        QTest::newRow("the user's own file over the default")
            << shared << QByteArray("/mine/\nTimes\n10\n") << "Times";
        QTest::newRow("the user's own file, no default")
            << QByteArray() << QByteArray("/mine/\nTimes\n10\n") << "Times";
    }
    void installedCopy() {
        QFETCH(QByteArray, beside);
        QFETCH(QByteArray, own);
        QFETCH(QString, face);
        TestProgram program;
        const std::string sub = program.path("lib");
        QCOMPARE(::mkdir(sub.c_str(), 0755), 0);
        if (!beside.isEmpty()) program.writeFile(sub + "/Pagepair.cfg", beside.toStdString());
        const std::string mine = program.userSettingsPath();
        // The folder is made here only when it must hold a file. Otherwise SaveSettings has to
        // create it, which the last check looks at.
        if (!own.isEmpty()) {
            QCOMPARE(::mkdir((program.configHome.path().toStdString() + "/pagepair").c_str(), 0700),
                     0);
            program.writeFile(mine, own.toStdString());
        }
        // Closed after the files are in place and before the load, since it is the closed folder
        // that makes the user's own file the one to use.
        const std::string undo = closeFolder(sub);
        if (undo.empty()) QSKIP("no way to close a folder here");
        program.app->SetExeName(sub + "/pagepair");
        const QString error = load();
        const std::string loadedFace = printerFont().Name();
        CurrentFile = "/docs/a.txt";
        SaveSettings(Printer());
        // What depends on the closed folder is gathered before it is opened again. SettingsPath()
        // belongs here too, as its answer turns on whether the program's folder can be written.
        const QStringList left = entries(sub);
        const std::string besideAfter = program.readFile(sub + "/Pagepair.cfg");
        const std::string savedTo = SettingsPath();
        QVERIFY(run(undo));
        QCOMPARE(error, QString());
        QCOMPARE(QString::fromStdString(loadedFace), face);
        QCOMPARE(program.host->messages, QStringList());
        QCOMPARE(savedTo, mine);
        // The user's file holds what was saved; the program's folder is as it was.
        QCOMPARE(program.readFile(mine), "/docs/\r\n" + loadedFace + "\r\n" +
                                             std::to_string(printerFont().Size()) + "\r\n");
        QCOMPARE(left, beside.isEmpty() ? QStringList() : QStringList{"Pagepair.cfg"});
        // The shared default must be left as it was, because other users may still start from it.
        if (!beside.isEmpty()) QCOMPARE(besideAfter, beside.toStdString());
        struct stat st {};
        QCOMPARE(::stat((program.configHome.path().toStdString() + "/pagepair").c_str(), &st), 0);
        // Checked only where the save made the folder itself: in the other rows the test created
        // it, so its mode would prove nothing.
        if (own.isEmpty()) QCOMPARE(int(st.st_mode & 0777), 0700);
    }
};

// Supplies main(). The .moc file is included after it because the Q_OBJECT class is declared in a
// .cpp file: without that its meta-object code would be missing when linking.
QTEST_MAIN(TestSettings)
#include "test_settings.moc"
