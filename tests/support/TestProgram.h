#pragma once
// One run of the program for a test: a fresh executable folder, the recording printer,
// the scripted dialog host, a fixed clock and the command line given.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QTemporaryDir>

class QDialog;

#include "RecordingPrinter.h"
#include "ScriptedHost.h"
#include "platform/Application.h"

// Acts on the next modal dialog once it shows; one left open after 10 s is rejected, so no
// test hangs on one.
void WhenDialogShows(std::function<void(QDialog*)> act);

// The number of file descriptors this process holds, to see that none is left open.
int OpenDescriptors();

// While it lives, this thread meets file permissions as any user does: root's power to read
// and search past them is set aside, so "Permission denied" can be tested as root too.
class FilePermissionsApply {
public:
    FilePermissionsApply();
    ~FilePermissionsApply();
    FilePermissionsApply(const FilePermissionsApply&) = delete;
    FilePermissionsApply& operator=(const FilePermissionsApply&) = delete;

private:
    bool changed_ = false;
    unsigned effective_[2] = {0, 0};
};

class TestProgram {
public:
    // The fixed clock reads 2026-12-20 22:10:23 UTC.
    static constexpr std::time_t FixedNow = 1797804623;

    explicit TestProgram(std::vector<std::string> args = {});
    ~TestProgram();

    // The executable's folder (with its final "/"); settings and help text live here.
    std::string exeDir() const;
    std::string path(const std::string& name) const { return exeDir() + name; }
    void writeFile(const std::string& name, const std::string& bytes) const;
    std::string readFile(const std::string& name) const;
    // The settings file's bytes, or "<none>".
    std::string settings() const;
    // The user's own settings file of a copy whose folder may not be written.
    std::string userSettingsPath() const;

    // Builds the two windows as start-up does (FormCreate of each runs here).
    void start();

    QTemporaryDir dir;
    // XDG_CONFIG_HOME points here, so no test reaches the real per-user settings.
    QTemporaryDir configHome;
    std::unique_ptr<TApplication> app;
    RecordingPrinter* printer = nullptr;
    ScriptedHost* host = nullptr;
};
