#include "Application.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFont>
#include <cctype>
#include <climits>
#include <unistd.h>

#include "Dialogs.h"
#include "SysUtils.h"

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
    QFont::insertSubstitution("MS Sans Serif", "Liberation Sans");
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
        DialogHost::current().errorBox(Title(), ErrorBoxText(error.what()));
    } catch (...) {
        // Nothing may leave the event loop, not even a failing error box.
    }
}

void TApplication::DestroyForms() {
    for (auto it = forms_.rbegin(); it != forms_.rend(); ++it)
        delete *it;
    forms_.clear();
    mainForm_ = creating_ = nullptr;
    closedDuringCreate_ = false;
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    auto deliver = [&] { handled = QApplication::notify(receiver, event); };
    if (Application)
        Application->Guard(deliver);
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
