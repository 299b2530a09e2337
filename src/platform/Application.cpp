#include "Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <QFontDatabase>
#include <QPointer>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

#include "Dialogs.h"
#include "SysUtils.h"
#include "TextCodec.h"
#include "TextEngine.h"

TApplication* Application = nullptr;

std::string ApplicationTitle(const std::string& exeName) {
    std::string name = ExtractFileName(exeName);
    auto dot = name.find('.');
    if (dot != std::string::npos) name.erase(dot);
    for (std::size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

std::string ErrorBoxText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::string OutOfMemoryText(std::string_view doing) {
    return "Not enough memory to " + std::string(doing);
}

std::string RunningExecutablePath() {
    char buffer[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

TApplication::TApplication() : exeName_(RunningExecutablePath()) {
    Application = this;
}

TApplication::~TApplication() {
    DestroyForms();
    if (Application == this) Application = nullptr;
}

void TApplication::Initialize() {
    // Windows are ended by the program's own quit request, never by the last one closing.
    QApplication::setQuitOnLastWindowClosed(false);
    // The windows were laid out for MS Sans Serif; an Arial-metric face fits them best here.
    const auto windowsFamily = [] { SubstituteFamily("MS Sans Serif", "Liberation Sans"); };
    windowsFamily();
    // A font database built anew (application fonts, changed fonts) has forgotten aliases.
    static QPointer<QCoreApplication> watched;
    if (watched != QCoreApplication::instance()) {
        watched = QCoreApplication::instance();
        QObject::connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, qGuiApp, windowsFamily);
    }
}

namespace {
// QPlatformFontDatabase::registerAliasToFontFamily: Qt's own way for a platform to give a
// family another name. Looked up when it is needed, so that the program is bound to no
// private Qt interface: without it a name is only substituted, as before.
using RegisterAlias = void (*)(const QString& family, const QString& alias);
RegisterAlias registerAlias() {
    static const auto function = reinterpret_cast<RegisterAlias>(::dlsym(
        RTLD_DEFAULT, "_ZN21QPlatformFontDatabase25registerAliasToFontFamilyERK7QStringS2_"));
    return function;
}

// A family in Qt's font database by its own name. (QFontDatabase::hasFamily asks fontconfig
// first, for a million instructions a name, and counts aliases too.)
bool knownFamily(const QString& name) {
    for (const QString& family : QFontDatabase::families()) {
        // A family of several foundries is listed as "Family [Foundry]".
        const qsizetype bracket = family.indexOf(" [");
        if (QStringView(family)
                .first(bracket < 0 ? family.size() : bracket)
                .compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}
} // namespace

void SubstituteFamily(const QString& name, const QString& family) {
    // Qt sorts every installed font as fallbacks of a family it does not know before it
    // tries a substitute, and a substitute has it sort the fallbacks of every font it loads;
    // a name of the family itself is found at once.
    RegisterAlias alias = registerAlias();
    if (!alias || !knownFamily(family)) {
        QFont::insertSubstitution(name, family);
        return;
    }
    if (!knownFamily(name)) alias(family, name);
}

void FindFamilyAsPrinted(const TFont& font) {
    const QString name = DecodeText(font.Name());
    RegisterAlias alias = registerAlias();
    if (!alias || name.isEmpty() || knownFamily(name)) return;
    // The face the printer draws the font in, which the job looks up anyway.
    const std::string& family = TextEngine::FontOf(font).primary->family;
    if (!family.empty()) alias(QString::fromStdString(family), name);
}

std::string TApplication::Title() const {
    return ApplicationTitle(exeName_);
}

void TApplication::adoptForm(TForm* form) {
    forms_.push_back(form);
    creating_ = form;
}

void TApplication::formCreated(TForm* form) {
    creating_ = nullptr;
    if (!mainForm_) {
        mainForm_ = form;
        if (closedDuringCreate_) Terminate();
    }
}

void TApplication::Run() {
    if (terminated_ || !mainForm_) return;
    mainForm_->show();
    // A loop of our own: quitting it leaves any nested dialog loop running to its end.
    QEventLoop loop;
    mainLoop_ = &loop;
    if (!terminated_) loop.exec();
    mainLoop_ = nullptr;
}

void TApplication::Terminate() {
    terminated_ = true;
    if (mainLoop_) QMetaObject::invokeMethod(mainLoop_, &QEventLoop::quit, Qt::QueuedConnection);
}

void TApplication::ProcessMessages() {
    QCoreApplication::processEvents();
}

void TApplication::HandleException(const std::exception& error) {
    try {
        // A handler that caught it and passed it on did not say what it was doing.
        const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
        const auto* ours = dynamic_cast<const Exception*>(&error);
        DialogHost::current().errorBox(
            Title(), ErrorBoxText(memory ? OutOfMemoryText("carry out the command") : error.what()),
            ours ? ours->Detail : std::string());
    } catch (...) {
        // Nothing may leave the event loop, not even a failing error box.
    }
}

void TApplication::OutOfMemory(std::string_view doing) noexcept {
    try {
        DialogHost::current().errorBox(Title(), ErrorBoxText(OutOfMemoryText(doing)), {});
    } catch (...) {
    }
}

void TApplication::DestroyForms() {
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        delete *it;
    forms_.clear();
    mainForm_ = creating_ = nullptr;
    closedDuringCreate_ = false;
}

namespace {
struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
QtMessageHandler previousHandler = nullptr;
// Qt's own threads may log while the platform starts.
std::mutex heldLock;
bool holding = false;
std::vector<HeldMessage> heldMessages;
std::string programName = "pagepair";
std::string requestedPlatform;
std::string displayArgument;

// The first line of the last message, without its final full stop.
std::string lastWords(const std::vector<std::string>& messages) {
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        std::string line = it->substr(0, it->find('\n'));
        while (!line.empty() && (line.back() == ' ' || line.back() == '.'))
            line.pop_back();
        if (!line.empty()) return CutForMessage(line);
    }
    return {};
}

void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::lock_guard lock(heldLock);
    if (type != QtFatalMsg) {
        heldMessages.push_back({type, context.category ? context.category : "", text});
        return;
    }
    std::vector<std::string> plugin, loader;
    for (const HeldMessage& m : heldMessages) {
        if (m.category == "qt.qpa.plugin")
            loader.push_back(m.text.toStdString());
        else if (m.category.rfind("qt.qpa", 0) == 0)
            plugin.push_back(m.text.toStdString());
    }
    const char* display =
        displayArgument.empty() ? std::getenv("DISPLAY") : displayArgument.c_str();
    const std::string reason = NoDisplayReason(requestedPlatform, display, plugin, loader);
    std::fprintf(stderr, "%s: cannot open a display (%s)\n", programName.c_str(), reason.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}
} // namespace

std::string NoDisplayReason(const std::string& platform, const char* display,
                            const std::vector<std::string>& pluginMessages,
                            const std::vector<std::string>& loaderMessages) {
    const bool x11 = platform.empty() || platform.find("xcb") != std::string::npos;
    if (x11 && (!display || !*display)) return "DISPLAY is not set";
    for (const auto* messages : {&pluginMessages, &loaderMessages})
        if (std::string words = lastWords(*messages); !words.empty()) return words;
    return "the platform \"" + (platform.empty() ? std::string("xcb") : platform) +
           "\" could not be started";
}

DisplayCheck::DisplayCheck(int argc, char** argv) {
    if (argc > 0 && argv[0] && *argv[0]) programName = ExtractFileName(argv[0]);
    if (const char* env = std::getenv("QT_QPA_PLATFORM")) requestedPlatform = env;
    // The command line's -platform wins over the environment, as in Qt.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            requestedPlatform = argv[i + 1];
        else if (std::strcmp(argv[i], "-display") == 0 || std::strcmp(argv[i], "--display") == 0)
            displayArgument = argv[i + 1];
    }
    holding = true;
    previousHandler = qInstallMessageHandler(startupMessage);
}

void DisplayCheck::passed() {
    if (!holding) return;
    holding = false;
    qInstallMessageHandler(previousHandler);
    std::vector<HeldMessage> held;
    {
        std::lock_guard lock(heldLock);
        held.swap(heldMessages);
    }
    for (const HeldMessage& m : held) {
        const QByteArray category = QByteArray::fromStdString(m.category);
        QMessageLogContext context(nullptr, 0, nullptr,
                                   category.isEmpty() ? "default" : category.constData());
        if (previousHandler) previousHandler(m.type, context, m.text);
    }
}

bool PlatformShowsNoWindows() {
    const QString name = QGuiApplication::platformName();
    return name == "offscreen" || name == "minimal";
}

std::string NoWindowsMessage() {
    return programName + ": cannot print unattended on the \"" +
           QGuiApplication::platformName().toStdString() +
           "\" platform: it shows no printer set-up dialog; nothing was printed";
}

GuardedApplication::GuardedApplication(int& argc, char** argv)
    : DisplayCheck(argc, argv), QApplication(argc, argv) {
    passed();
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    auto deliver = [&] { handled = QApplication::notify(receiver, event); };
    if (Application)
        Application->Guard(deliver, "handle the window's events");
    else
        try {
            deliver();
        } catch (...) {
        }
    return handled;
}

TForm::TForm(QWidget* parent) : QWidget(parent) {}

void TForm::Close() {
    if (!CloseQuery()) return;
    if (Application && Application->MainForm() == this) {
        Application->Terminate();
    } else if (Application && Application->IsCreating(this) && !Application->MainForm()) {
        Application->CloseDuringCreate();
    }
    hide();
}

void TForm::closeEvent(QCloseEvent* event) {
    if (!CloseQuery()) {
        event->ignore();
        return;
    }
    if (Application && Application->MainForm() == this) Application->Terminate();
    event->accept();
}
