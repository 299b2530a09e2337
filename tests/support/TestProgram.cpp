/*
 * Sets up and takes down the surroundings of one program run, with helpers for modal dialogs, open
 * descriptors and file permissions. The constructor prepares the environment, application,
 * printer, dialog host, clock and command line, but creates no windows. A test can therefore still
 * write files or change the executable's name before start builds the forms. The destructor
 * destroys the forms before the application, printer and host.
 */
#include "TestProgram.h"
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "PagepairAbout.h"
#include "Pagepairu.h"

TestProgram::TestProgram(std::vector<std::string> args) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("XDG_CONFIG_HOME", configHome.path().toUtf8().constData(), 1);
    // The time zone and configuration folder are set before this, so whatever reads the
    // environment during start-up sees the test's values.
    app = std::make_unique<TApplication>();
    app->Initialize();
    app->SetExeName(exeDir() + "pagepair");
    auto recording = std::make_unique<RecordingPrinter>();
    // The raw pointer is taken before ownership moves to SetPrinter; the member only observes the
    // printer.
    printer = recording.get();
    SetPrinter(std::move(recording));
    auto scripted = std::make_unique<ScriptedHost>();
    host = scripted.get();
    DialogHost::install(std::move(scripted));
    ResetSharedState();
    SetClockForTests([] { return FixedNow; });
    args.insert(args.begin(), app->ExeName());
    SetCommandLine(args);
}

TestProgram::~TestProgram() {
    app->DestroyForms();
    FoPagepair = nullptr;
    ForAbout = nullptr;
    app.reset();
    SetPrinter(nullptr);
    DialogHost::install(nullptr);
    SetClockForTests({});
}

std::string TestProgram::exeDir() const {
    return dir.path().toStdString() + "/";
}

void TestProgram::writeFile(const std::string& name, const std::string& bytes) const {
    // A name starting with "/" is used as it is; other names land in the executable's folder.
    std::ofstream out(name.find('/') == 0 ? name : path(name), std::ios::binary);
    out << bytes;
}

std::string TestProgram::readFile(const std::string& name) const {
    std::ifstream in(name.find('/') == 0 ? name : path(name), std::ios::binary);
    // Tells a file that cannot be opened from an empty one, which gives "".
    if (!in) return "<none>";
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string TestProgram::settings() const {
    return readFile("Pagepair.cfg");
}

std::string TestProgram::userSettingsPath() const {
    return configHome.path().toStdString() + "/pagepair/Pagepair.cfg";
}

void TestProgram::start() {
    app->CreateForm(FoPagepair);
    app->CreateForm(ForAbout);
}

void WhenDialogShows(std::function<void(QDialog*)> act) {
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, [timer, clock, act] {
        auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (modal && modal->isVisible()) {
            // Stopped before act runs, since act may enter an event loop in which the timer would
            // fire again.
            timer->stop();
            timer->deleteLater();
            act(modal);
        } else if (clock->elapsed() > 10000) {
            timer->stop();
            timer->deleteLater();
            if (modal) modal->reject();
        }
    });
    timer->start(10);
}

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        // The entries "." and ".." and the descriptor opendir holds are counted too, the same
        // three at each call, so two results can be compared.
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n;
}

namespace {
bool capabilities(bool set, __user_cap_data_struct (&data)[2]) {
    // Version 3 passes the sets as two 32-bit words, hence the array of two; pid 0 means the
    // calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}
} // namespace

// Capabilities are a thread's own: only the calling thread is changed, and only its
// effective set, so the destructor can take them back.
FilePermissionsApply::FilePermissionsApply() {
    __user_cap_data_struct data[2]{};
    if (!capabilities(false, data)) return;
    effective_[0] = data[0].effective;
    effective_[1] = data[1].effective;
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    // If neither bit was set, nothing is changed and the destructor has nothing to restore. The
    // permitted set is kept, which lets the bits be raised again.
    changed_ = data[0].effective != effective_[0] && capabilities(true, data);
}

FilePermissionsApply::~FilePermissionsApply() {
    if (!changed_) return;
    __user_cap_data_struct data[2]{};
    if (!capabilities(false, data)) return;
    data[0].effective = effective_[0];
    data[1].effective = effective_[1];
    capabilities(true, data);
}
