// Start-up: the application, the main window, the About window, the event loop.
#include <QApplication>
#include <clocale>
#include <cstdio>

#include "PagepairAbout.h"
#include "Pagepairu.h"
#include "platform/Controls.h"
#include "platform/Printers.h"
#include "platform/QtDialogHost.h"
#include "platform/Signals.h"

namespace {
// For the signal handler, which drops the printer's jobs. (What the printer says while it
// waits is shown by the Print command that waits.)
CairoPrinter* realPrinter = nullptr;
} // namespace

int main(int argc, char* argv[]) {
    GuardedApplication qapp(argc, argv);
    // Date and time texts follow the user's locale.
    std::setlocale(LC_ALL, "");
    std::vector<std::string> args(argv, argv + argc);
    SetCommandLine(args);
    // Nobody would see the set-up dialog of an unattended run: it would wait for ever.
    if (ParamCount() >= 1 && PlatformShowsNoWindows()) {
        std::fprintf(stderr, "%s\n", NoWindowsMessage().c_str());
        return 1;
    }
    SetPrinterFactory([] {
        auto printer = std::make_unique<CairoPrinter>();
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
        qapp.setWindowIcon(ResourceIcon(":/resources/pagepair.xpm"));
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
