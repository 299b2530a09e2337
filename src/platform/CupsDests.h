#pragma once
// What the CUPS server says of its queues, as the printer dialogs show it: each queue's state
// in words, the job options it supports with labels and defaults, and its own paper sizes as
// QPageSize. Also the paper the user's locale prefers, for a printer that has no default of
// its own. The server is asked through the wrapper of cups/, which stays free of Qt because
// the jobs' workers use it too; this file only turns its answers into what the dialogs show.
#include <QMarginsF>
#include <QPageSize>
#include <QString>
#include <optional>
#include <vector>

#include "cups/Destinations.h"

namespace CupsDests {

using State = CupsQueues::State;

struct Queue {
    QString name;
    bool isDefault = false;
    State state = State::Idle;
    bool accepting = true;
    // The server's printer-state-message, else its printer-state-reasons in words.
    QString reason;
};

// "idle", "printing", "stopped" or "not accepting jobs", with ": " and the reason if any.
QString StateText(const Queue& queue);

// The server's queues, in its order; none when there is no server.
std::vector<Queue> Queues();
// One queue's state; nothing when the server does not know it.
std::optional<Queue> FindQueue(const QString& name);

struct Choice {
    QString value; // the IPP keyword or number, as sent with a job
    QString label; // as shown
};

// One job option that the queue supports with at least two values.
struct Option {
    QString name; // "sides", "print-color-mode", "media-source", "print-quality"
    QString label;
    std::vector<Choice> choices;
    // The queue's own default, or empty where it names none.
    QString defaultValue;
};

struct Media {
    QString name; // the PWG name, for example "iso_a4_210x297mm"
    QPageSize size;
    // The printable area's margins, in points.
    QMarginsF margins;
};

struct Capabilities {
    bool known = false; // the server answered for this queue
    std::vector<Option> options;
    std::vector<Media> media;
    std::optional<Media> defaultMedia;
};

// The options that the dialogs offer, in the order shown.
const std::vector<QString>& OfferedOptions();
// What the queue supports of the offered options, and its paper sizes, default first.
Capabilities CapabilitiesOf(const QString& queue);

// The label of an option's value ("Short edge", "Tray 1", "High").
QString ChoiceLabel(const QString& option, const QString& value);

// The paper of the user's locale (LC_PAPER), else the one /etc/papersize names, else A4.
QPageSize LocalePaperSize(const char* papersizeFile = "/etc/papersize");
// A paper name as /etc/papersize and libpaper write it ("a4", "letter"); invalid if unknown.
QPageSize PaperSizeNamed(const QString& name);

} // namespace CupsDests
