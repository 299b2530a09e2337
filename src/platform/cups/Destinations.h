#pragma once
// The CUPS server's destinations and their states: the one listing of the queues and the one
// reading of a queue's state, for the printers, the jobs and (through CupsDests) the dialogs.
// std::string and no Qt, like the rest of this folder: the jobs' workers use it too.
#include <optional>
#include <string>
#include <vector>

namespace CupsQueues {

enum class State { Idle, Printing, Stopped };

struct Destination {
    std::string name;
    bool isDefault = false;
    State state = State::Idle;
    bool accepting = true;
    // printer-state-reasons as the server gives them ("media-empty-error,paused").
    std::string stateReasons;
    // printer-state-message, only where the listing was asked for it.
    std::string stateMessage;
};

// The server's queues (no instances), in its order; none when there is no server.
// `withMessages` adds one request for every queue's printer-state-message.
std::vector<Destination> Destinations(bool withMessages = false);
// One queue with its state; nothing when the server does not know it.
std::optional<Destination> FindDestination(const std::string& queue);

// The queues' names, the default first where there is one.
std::vector<std::string> Names();
// The system's default queue, or "".
std::string DefaultName();
bool Exists(const std::string& queue);

// Why the queue cannot print a job now, or "" when it can.
std::string Refusal(const std::string& queue);

} // namespace CupsQueues
