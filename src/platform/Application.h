#pragma once
// The application object: builds the windows in order, runs the event loop, and turns
// errors that escape an event handler into the error box instead of letting them cross
// the Qt event loop.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QApplication>
#include <QWidget>

class TForm;
class QEventLoop;

class TApplication {
public:
    TApplication();
    ~TApplication();

    void Initialize();

    // Builds the window hidden, runs its FormCreate inside the error trap, and only then
    // makes the first window so built the main window.
    template <class T> void CreateForm(T*& reference) {
        T* form = new T();
        reference = form;
        adoptForm(form);
        Guard([form] { form->FormCreate(); }, form->CreateDoing);
        formCreated(form);
    }

    void Run();
    // Queues a quit request and returns at once; also works before Run.
    void Terminate();
    bool Terminated() const { return terminated_; }
    void ProcessMessages();
    void HandleException(const std::exception& error);
    // The error box for memory that ran out while doing what `doing` says.
    void OutOfMemory(std::string_view doing) noexcept;

    // Runs an event handler; an escaping error goes to HandleException. `doing` says what
    // the handler does ("print"), for the message when memory runs out.
    template <class F>
    void Guard(F&& handler, std::string_view doing = "carry out the command") noexcept {
        try {
            std::forward<F>(handler)();
        } catch (const std::bad_alloc&) {
            OutOfMemory(doing);
        } catch (const std::exception& error) {
            HandleException(error);
        } catch (...) {
            HandleException(std::runtime_error(""));
        }
    }

    std::string ExeName() const { return exeName_; }
    void SetExeName(const std::string& path) { exeName_ = path; }
    std::string Title() const;

    TForm* MainForm() const { return mainForm_; }
    bool IsCreating(const TForm* form) const { return creating_ == form; }
    // A close of the window under construction ends the program once start-up is done.
    void CloseDuringCreate() { closedDuringCreate_ = true; }

    int ExitCode = 0;

    // Destroys the windows (the end of Run does it too); tests build the program anew.
    void DestroyForms();

private:
    void adoptForm(TForm* form);
    void formCreated(TForm* form);

    std::vector<TForm*> forms_;
    TForm* mainForm_ = nullptr;
    TForm* creating_ = nullptr;
    bool closedDuringCreate_ = false;
    bool terminated_ = false;
    std::string exeName_;
    QEventLoop* mainLoop_ = nullptr;
};

extern TApplication* Application;

// The title rule: the executable's file name without folder and without anything from
// its first full stop, every character after the first in lower case.
std::string ApplicationTitle(const std::string& exeName);
// A full stop is added when the message is not empty and ends in a character after ".".
std::string ErrorBoxText(const std::string& message);
// "Not enough memory to print" for "print": in place of the library's "std::bad_alloc".
std::string OutOfMemoryText(std::string_view doing);
// The real path of the running executable.
std::string RunningExecutablePath();

// The windows' font `name` is drawn in `family`: Qt finds it as one of that family's names.
void SubstituteFamily(const QString& name, const QString& family);
class TFont;
// Where Qt knows no family of the font's name (an alias of fontconfig's, "Arial"), the windows
// find it as a name of the family that the printer draws it in.
void FindFamilyAsPrinted(const TFont& font);

// Outside a desktop (no DISPLAY, over ssh, from cron) Qt cannot open its platform and
// aborts with advice to reinstall. While it exists, such a failure prints one line instead,
// "pagepair: cannot open a display (DISPLAY is not set)", and ends the program with status
// 1; other messages of the start-up are held and passed on when it ends.
class DisplayCheck {
public:
    DisplayCheck(int argc, char** argv);
    ~DisplayCheck() { passed(); }
    // The platform is up: messages go their usual way again.
    void passed();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;
};

// The reason in that line: that DISPLAY is not set, else the last words of the platform
// plugin ("could not connect to display :5"), else those of Qt's plugin loader.
std::string NoDisplayReason(const std::string& platform, const char* display,
                            const std::vector<std::string>& pluginMessages,
                            const std::vector<std::string>& loaderMessages);

// True where windows are shown to nobody (the offscreen and minimal platforms), so a dialog
// would wait for ever.
bool PlatformShowsNoWindows();
// The line that says an unattended run cannot ask for the printer set-up there.
std::string NoWindowsMessage();

// The Qt application with a last guard around every event delivery: an error that some
// handler let through is shown in the error box instead of crossing the event loop. It is
// built under a DisplayCheck.
class GuardedApplication : private DisplayCheck, public QApplication {
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// A window of the program. Closing the main window ends the program; closing any other
// window, or the main window while it is being built, only hides it.
class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(QWidget* parent = nullptr);
    void Close();
    virtual void FormCreate() {}
    // What FormCreate does, for the message when memory runs out.
    std::string CreateDoing = "open the window";
    // Asked before the window closes, by Close and by the title bar; false keeps it open.
    virtual bool CloseQuery() { return true; }

protected:
    void closeEvent(QCloseEvent* event) override;
};
