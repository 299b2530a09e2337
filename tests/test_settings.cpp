// The settings file: what LoadSettings takes from it, what SaveSettings writes, and that a
// save that cannot finish never costs the old settings.
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Pagepairu.h"
#include "TestProgram.h"

namespace {
const QString saveMessage = "ShowMessage|pagepair|You must enter a Filename to Save!";
const std::string oldSettings = "/old/\r\nTimes New Roman\r\n11\r\n";

QByteArray bytes(const std::string& s) {
    return QByteArray::fromStdString(s);
}

TFont& printerFont() {
    return Printer()->Canvas()->Font;
}

bool run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// The folder's entries, to see that no temporary file is left behind.
QStringList entries(const std::string& folder) {
    QStringList names = QDir(QString::fromStdString(folder))
                            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Runs LoadSettings; returns the error it raised, or "".
QString load() {
    try {
        LoadSettings();
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}
} // namespace

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void loadSettings_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QByteArray>("currentFile");
        QTest::addColumn<QByteArray>("face");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("error");
        const QString empty = "'' is not a valid integer value";
        const QByteArray longLine(10 * 1024 * 1024, 'a');
        QTest::newRow("sound") << QByteArray("/home/ann/\r\nCourier New\r\n10\r\n")
                               << QByteArray("/home/ann/") << QByteArray("Courier New") << 10 << "";
        QTest::newRow("no last line end")
            << QByteArray("/d/\r\nCourier New\r\n10") << QByteArray("/d/")
            << QByteArray("Courier New") << 10 << "";
        QTest::newRow("cr alone ends lines")
            << QByteArray("/d/\rCourier New\r10\r") << QByteArray("/d/")
            << QByteArray("Courier New") << 10 << "";
        QTest::newRow("empty file")
            << QByteArray() << QByteArray() << QByteArray("Arial") << 9 << empty;
        QTest::newRow("one line") << QByteArray("/d/\r\n") << QByteArray("/d/")
                                  << QByteArray("Arial") << 9 << empty;
        QTest::newRow("two lines") << QByteArray("/d/\r\nCourier New\r\n") << QByteArray("/d/")
                                   << QByteArray("Courier New") << 9 << empty;
        QTest::newRow("lf only is one long line 1")
            << QByteArray("/d/\nCourier New\n10\n") << QByteArray("/d/\nCourier New\n10\n")
            << QByteArray("Arial") << 9 << empty;
        QTest::newRow("ctrl-z at the start of line 2")
            << QByteArray("/d/\r\n\x1A"
                          "Courier New\r\n10\r\n")
            << QByteArray("/d/") << QByteArray("Arial") << 9 << empty;
        QTest::newRow("empty face keeps Arial")
            << QByteArray("/d/\r\n\r\n10\r\n") << QByteArray("/d/") << QByteArray("Arial") << 10
            << "";
        QTest::newRow("blank before the size")
            << QByteArray("\r\nCourier New\r\n 12\r\n") << QByteArray() << QByteArray("Courier New")
            << 12 << "";
        QTest::newRow("blank after the size")
            << QByteArray("/d/\r\nCourier New\r\n12 \r\n") << QByteArray("/d/")
            << QByteArray("Courier New") << 9 << "'12 ' is not a valid integer value";
        QTest::newRow("hex size") << QByteArray("/d/\r\nArial\r\n$0C\r\n") << QByteArray("/d/")
                                  << QByteArray("Arial") << 12 << "";
        QTest::newRow("plus sign") << QByteArray("/d/\r\nArial\r\n+11\r\n") << QByteArray("/d/")
                                   << QByteArray("Arial") << 11 << "";
        QTest::newRow("negative size taken")
            << QByteArray("/d/\r\nArial\r\n-3\r\n") << QByteArray("/d/") << QByteArray("Arial")
            << -3 << "";
        QTest::newRow("zero size taken") << QByteArray("/d/\r\nArial\r\n0\r\n") << QByteArray("/d/")
                                         << QByteArray("Arial") << 0 << "";
        QTest::newRow("size past 32 bits")
            << QByteArray("/d/\r\nArial\r\n2147483648\r\n") << QByteArray("/d/")
            << QByteArray("Arial") << 9 << "'2147483648' is not a valid integer value";
        QTest::newRow("not a number")
            << QByteArray("/d/\r\nArial\r\nx\r\n") << QByteArray("/d/") << QByteArray("Arial") << 9
            << "'x' is not a valid integer value";
        QTest::newRow("extra lines ignored")
            << QByteArray("/d/\r\nCourier New\r\n10\r\nextra\r\nnot a number\r\n")
            << QByteArray("/d/") << QByteArray("Courier New") << 10 << "";
        QTest::newRow("10 MB line 1") << (longLine + "\r\nCourier New\r\n10\r\n") << longLine
                                      << QByteArray("Courier New") << 10 << "";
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
        QTest::newRow("link to /dev/zero") << "zero";
        QTest::newRow("fifo without writer") << "fifo";
        QTest::newRow("folder") << "folder";
        QTest::newRow("dangling link") << "dangling";
    }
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
        QTest::newRow("folder from the settings")
            << QByteArray("/d/") << QByteArray("Arial") << 9 << QByteArray("/d/\r\nArial\r\n9\r\n");
        QTest::newRow("negative size") << QByteArray("/a b/c.txt") << QByteArray("Caf\xE9") << -3
                                       << QByteArray("/a b/\r\nCaf\xE9\r\n-3\r\n");
    }
    void saveSettingsWritesThreeLines() {
        QFETCH(QByteArray, currentFile);
        QFETCH(QByteArray, face);
        QFETCH(int, size);
        QFETCH(QByteArray, written);
        TestProgram program;
        program.writeFile("Pagepair.cfg",
                          "a much longer old content\r\nthat must go\r\n1\r\n4\r\n");
        CurrentFile = currentFile.toStdString();
        printerFont().SetName(face.toStdString());
        printerFont().SetSize(size);
        SaveSettings(Printer());
        QCOMPARE(bytes(program.settings()), written);
        QCOMPARE(entries(program.exeDir()), QStringList{"Pagepair.cfg"});
        QCOMPARE(program.host->messages, QStringList());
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
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n9\r\n"));

        printerFont().SetSize(10);
        SaveSettings(Printer());
        QCOMPARE(program.settings(), std::string("/docs/\r\nArial\r\n10\r\n"));
        QCOMPARE(program.host->messages, QStringList());

        if (!run("chattr +i '" + cfg + "'")) QSKIP("chattr +i is not available here");
        SaveSettings(Printer());
        run("chattr -i '" + cfg + "'");
        QCOMPARE(program.host->messages, QStringList{saveMessage});
    }

    // The replacement keeps the old file's mode and owner.
    void saveSettingsKeepsModeAndOwner() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        program.writeFile("Pagepair.cfg", oldSettings);
        QCOMPARE(::chmod(cfg.c_str(), 0640), 0);
        if (::chown(cfg.c_str(), 1234, 1235) != 0) QSKIP("chown needs root");
        SaveSettings(Printer());
        struct stat st {};
        QCOMPARE(::stat(cfg.c_str(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0640);
        QCOMPARE(int(st.st_uid), 1234);
        QCOMPARE(int(st.st_gid), 1235);
        QCOMPARE(program.settings(), std::string("\r\nArial\r\n9\r\n"));
    }

    // Names that a rename would replace are written through in place.
    void saveSettingsWritesThroughLinks_data() {
        QTest::addColumn<bool>("symbolic");
        QTest::newRow("symbolic link") << true;
        QTest::newRow("hard link") << false;
    }
    void saveSettingsWritesThroughLinks() {
        QFETCH(bool, symbolic);
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        const std::string target = program.path("elsewhere.cfg");
        program.writeFile("elsewhere.cfg", oldSettings);
        QCOMPARE(symbolic ? ::symlink(target.c_str(), cfg.c_str())
                          : ::link(target.c_str(), cfg.c_str()),
                 0);
        CurrentFile = "/x/y.txt";
        SaveSettings(Printer());
        QCOMPARE(program.readFile(target), std::string("/x/\r\nArial\r\n9\r\n"));
        struct stat st {};
        QCOMPARE(::lstat(cfg.c_str(), &st), 0);
        QCOMPARE(S_ISLNK(st.st_mode), symbolic);
        if (!symbolic) QCOMPARE(int(st.st_nlink), 2);
        QCOMPARE(entries(program.exeDir()), (QStringList{"Pagepair.cfg", "elsewhere.cfg"}));
    }

    void saveSettingsOnFullDisk() {
        TestProgram program;
        const std::string cfg = program.path("Pagepair.cfg");
        QCOMPARE(::symlink("/dev/full", cfg.c_str()), 0);
        try {
            SaveSettings(Printer());
            QFAIL("no error raised");
        } catch (const EInOutError& e) {
            QCOMPARE(QString(e.what()), "Disk full");
        }
        char link[64] = {};
        QCOMPARE(::readlink(cfg.c_str(), link, sizeof link - 1), ssize_t(9));
        QCOMPARE(QString(link), "/dev/full");
        QCOMPARE(program.host->messages, QStringList());
    }

    // A write that stops half-way (here: the file size limit) leaves the old file whole.
    void saveSettingsFailingHalfWayKeepsOldFile() {
        TestProgram program;
        program.writeFile("Pagepair.cfg", oldSettings);
        CurrentFile = "/" + std::string(200, 'f') + "/report.txt";
        fflush(nullptr);
        pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                40, 40
            };
            ::setrlimit(RLIMIT_FSIZE, &limit);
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
        QTest::newRow("folder is a file") << "parent file" << false;
        QTest::newRow("read-only mount, old file") << "ro mount" << true;
        QTest::newRow("read-only mount, no file") << "ro mount" << false;
        QTest::newRow("immutable file") << "immutable file" << true;
        QTest::newRow("immutable folder, no file") << "immutable folder" << false;
        QTest::newRow("fifo without reader") << "fifo" << false;
        QTest::newRow("folder named Pagepair.cfg") << "cfg folder" << false;
    }
    void saveSettingsRefused() {
        QFETCH(QString, kind);
        QFETCH(bool, withOldFile);
        TestProgram program;
        const std::string sub = program.path("sub");
        QCOMPARE(::mkdir(sub.c_str(), 0755), 0);
        const std::string cfg = sub + "/Pagepair.cfg";
        if (withOldFile) program.writeFile(cfg, oldSettings);
        std::string undo;
        if (kind == "parent file") {
            QCOMPARE(::rmdir(sub.c_str()), 0);
            program.writeFile(sub, "a file, not a folder");
        } else if (kind == "ro mount") {
            if (!run("mount --bind " + sub + " " + sub)) QSKIP("mount is not permitted here");
            undo = "umount " + sub;
            if (!run("mount -o remount,bind,ro " + sub)) {
                run(undo);
                QSKIP("read-only remount is not permitted here");
            }
        } else if (kind == "immutable file" || kind == "immutable folder") {
            const std::string target = kind == "immutable file" ? cfg : sub;
            if (!run("chattr +i " + target)) QSKIP("chattr is not supported on this filesystem");
            undo = "chattr -i " + target;
        } else if (kind == "fifo") {
            QCOMPARE(::mkfifo(cfg.c_str(), 0600), 0);
        } else if (kind == "cfg folder") {
            QCOMPARE(::mkdir(cfg.c_str(), 0755), 0);
        }
        program.app->SetExeName(sub + "/pagepair");
        CurrentFile = "/new/file.txt";
        SaveSettings(Printer());
        QStringList shown = program.host->messages;
        SaveSettings(Printer());
        // A fifo is never opened here: that would wait for a writer.
        const std::string after = withOldFile ? program.readFile(cfg) : std::string();
        const QStringList left = kind == "parent file" ? QStringList() : entries(sub);
        if (!undo.empty()) QVERIFY(run(undo));
        QCOMPARE(shown, QStringList{saveMessage});
        QCOMPARE(program.host->messages, (QStringList{saveMessage, saveMessage}));
        if (withOldFile) QCOMPARE(after, oldSettings);
        if (kind == "ro mount" || kind == "immutable file" || kind == "immutable folder")
            QCOMPARE(left, withOldFile ? QStringList{"Pagepair.cfg"} : QStringList());
    }

    // Where no replacement can be put in place, the old file takes the new content.
    void saveSettingsInPlaceWhereNoRenameWorks_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder closed to new files") << "immutable folder";
        QTest::newRow("file mounted over") << "mounted file";
    }
    void saveSettingsInPlaceWhereNoRenameWorks() {
        QFETCH(QString, kind);
        TestProgram program;
        const std::string sub = program.path("sub");
        QCOMPARE(::mkdir(sub.c_str(), 0755), 0);
        const std::string cfg = sub + "/Pagepair.cfg";
        const std::string mounted = program.path("mounted.cfg");
        program.writeFile(cfg, oldSettings);
        std::string undo;
        if (kind == "immutable folder") {
            if (!run("chattr +i " + sub)) QSKIP("chattr is not supported on this filesystem");
            undo = "chattr -i " + sub;
        } else {
            program.writeFile(mounted, oldSettings);
            if (!run("mount --bind " + mounted + " " + cfg)) QSKIP("mount is not permitted here");
            undo = "umount " + cfg;
        }
        program.app->SetExeName(sub + "/pagepair");
        CurrentFile = "/new/file.txt";
        SaveSettings(Printer());
        const std::string after = program.readFile(cfg);
        const QStringList left = entries(sub);
        QVERIFY(run(undo));
        QCOMPARE(program.host->messages, QStringList());
        QCOMPARE(after, std::string("/new/\r\nArial\r\n9\r\n"));
        QCOMPARE(left, QStringList{"Pagepair.cfg"});
        if (kind == "mounted file") QCOMPARE(program.readFile(mounted), after);
    }
};

QTEST_MAIN(TestSettings)
#include "test_settings.moc"
