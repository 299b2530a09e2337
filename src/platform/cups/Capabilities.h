#pragma once
// What a queue supports: its media (page sizes with their printable margins), its default
// media, and the values and defaults of the job options asked for. The facts as the server
// gives them; labels and page sizes for the dialogs are made by CupsDests.
#include <optional>
#include <string>
#include <vector>

namespace CupsQueues {

struct Media {
    std::string name; // PWG name, e.g. "iso_a4_210x297mm"
    // Hundredths of millimetres, of the upright page.
    int width = 0, length = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
};
// A queue as a printer takes it up: whether the server knows it, its name, and its default
// media, from one look-up of the queue, not one for each fact. An empty name looks up the
// system's default queue.
struct QueueFacts {
    bool exists = false;
    std::string name;
    bool hasMedia = false; // the queue names a default media
    Media media;
};
QueueFacts LookUpQueue(const std::string& queue);
// The queue's media of that size (hundredths of mm), for its margins.
bool MediaBySize(const std::string& queue, int width, int length, Media* media);

// A job option the queue supports with at least two values.
struct Supported {
    std::string name;
    // The IPP keywords, or the numbers of integer and enum options, in the server's order.
    std::vector<std::string> values;
    // The queue's own default, or "" where it names none.
    std::string defaultValue;
};

struct Capabilities {
    bool known = false; // the server answered for this queue
    std::vector<Supported> options;
    std::vector<Media> media;
    std::optional<Media> defaultMedia;
};
// Which of `optionNames` the queue supports (in that order), and all its media.
Capabilities CapabilitiesOf(const std::string& queue, const std::vector<std::string>& optionNames);

} // namespace CupsQueues
