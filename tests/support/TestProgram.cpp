#include "TestProgram.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>

#include "PagepairAbout.h"
#include "Pagepairu.h"

TestProgram::TestProgram(std::vector<std::string> args) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    ::setenv("XDG_CONFIG_HOME", configHome.path().toUtf8().constData(), 1);
    app = std::make_unique<TApplication>();
    app->Initialize();
    app->SetExeName(exeDir() + "pagepair");
    auto recording = std::make_unique<RecordingPrinter>();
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
    std::ofstream out(name.find('/') == 0 ? name : path(name), std::ios::binary);
    out << bytes;
}

std::string TestProgram::readFile(const std::string& name) const {
    std::ifstream in(name.find('/') == 0 ? name : path(name), std::ios::binary);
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

int OpenDescriptors() {
    int n = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir))
            ++n;
        ::closedir(dir);
    }
    return n;
}
