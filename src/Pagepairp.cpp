// Start-up: the application, the main window, the About window, the event loop.
#include <QApplication>
#include <clocale>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "platform/Printers.h"
#include "platform/QtDialogHost.h"
#include "platform/Signals.h"

namespace {
CairoPrinter* realPrinter = nullptr;

// While the printer waits (a full queue), the status line says so; then it shows again what
// it showed before.
void showPrinterStatus(const std::string& text) {
    static QString before;
    static bool showing = false;
    if (!FoPagepair) return;
    if (!text.empty()) {
        if (!showing) before = FoPagepair->StatusBar1->SimpleText();
        showing = true;
        FoPagepair->StatusBar1->SetSimpleText("  " + QString::fromStdString(text));
    } else if (showing) {
        showing = false;
        FoPagepair->StatusBar1->SetSimpleText(before);
    }
}
} // namespace

int main(int argc, char* argv[]) {
    GuardedApplication qapp(argc, argv);
    // Date and time texts follow the user's locale.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv, argv + argc);
    SetCommandLine(args);
    SetPrinterFactory([] {
        auto printer = std::make_unique<CairoPrinter>();
        printer->SetStatusHandler(showPrinterStatus);
        realPrinter = printer.get();
        return printer;
    });
    EndCleanlyOnSignals([] {
        if (realPrinter) realPrinter->AbortAll();
    });
    DialogHost::install(std::make_unique<QtDialogHost>());

    int status = 0;
    {
        TApplication app;
        Application->Initialize();
        Printer()->SetIdleHandler([] { Application->ProcessMessages(); });
        qapp.setWindowIcon(QIcon(":/resources/pagepair.xpm"));
        Application->CreateForm(FoPagepair);
        Application->CreateForm(ForAbout);
        Application->Run();
        status = Application->ExitCode;
        Application->DestroyForms();
        FoPagepair = nullptr;
        ForAbout = nullptr;
    }
    // The printer and the dialogs hold Qt objects: release them while Qt is still up.
    realPrinter = nullptr;
    SetPrinter(nullptr);
    DialogHost::install(nullptr);
    return status;
}
