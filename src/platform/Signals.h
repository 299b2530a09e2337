#pragma once
// SIGTERM, SIGINT and SIGHUP end the program cleanly: the handler only wakes the GUI thread,
// which runs `stop` (drop the jobs, remove their temporaries, cancel their CUPS jobs) and
// then ends the program with exit status 1, as for any job that did not run to its end.
#include <functional>

void EndCleanlyOnSignals(std::function<void()> stop);
