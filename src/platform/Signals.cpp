#include "Signals.h"

#include <QSocketNotifier>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int wakeFds[2] = {-1, -1};
std::function<void()> stopWork;

void onSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; a full pipe means a wake-up is pending already.
    [[maybe_unused]] const ssize_t n = ::write(wakeFds[1], &byte, 1);
}
} // namespace

void EndCleanlyOnSignals(std::function<void()> stop) {
    stopWork = std::move(stop);
    if (wakeFds[0] < 0 && ::pipe2(wakeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // Runs in whatever event loop the GUI thread is in, a print command's included.
    auto* notifier = new QSocketNotifier(wakeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        if (stopWork) stopWork();
        ::_exit(1);
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
