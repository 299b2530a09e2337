/*
 * Lists the CUPS queues and tells their state. Destinations and FindDestination, with Names and
 * Exists built on them, read the state from the options that come with each destination; the
 * messages need a request of their own, which stateMessages makes for all queues at once and
 * Destinations joins on by name. Refusal takes another way: it asks the server for two attributes
 * of one queue and turns the answer into a sentence, or an empty string when neither speaks
 * against printing.
 */
#include "Destinations.h"

#include <cstring>
#include <map>

#include "Handles.h"

namespace CupsQueues {
namespace {
using detail::text;

// The state as the destination's options carry it.
Destination destinationOf(const cups_dest_t& dest) {
    const auto option = [&](const char* name) {
        return text(cupsGetOption(name, dest.num_options, dest.options));
    };
    Destination d;
    d.name = text(dest.name);
    d.isDefault = dest.is_default != 0;
    const std::string state = option("printer-state");
    // The option holds the IPP number as text: 4 is processing and 5 is stopped. Every other value
    // counts as idle.
    d.state = state == "4" ? State::Printing : state == "5" ? State::Stopped : State::Idle;
    d.accepting = option("printer-is-accepting-jobs") != "false";
    d.stateReasons = option("printer-state-reasons");
    return d;
}

// printer-state-message of every queue, in one request: the destinations do not carry it.
std::map<std::string, std::string> stateMessages() {
    std::map<std::string, std::string> messages;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    detail::IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response.ipp) return messages;
    std::string name, message;
    // Stores the printer gathered so far; a group without a printer-name, such as the operation
    // attributes at the start, adds nothing.
    auto flush = [&] {
        if (!name.empty()) messages[name] = message;
        name.clear();
        message.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.ipp); a;
         a = ippNextAttribute(response.ipp)) {
        // CUPS puts a nameless attribute between two groups, so this is where one printer ends and
        // the next begins.
        if (!ippGetName(a)) {
            flush();
            continue;
        }
        if (std::strcmp(ippGetName(a), "printer-name") == 0)
            name = text(ippGetString(a, 0, nullptr));
        else if (std::strcmp(ippGetName(a), "printer-state-message") == 0)
            message = text(ippGetString(a, 0, nullptr));
    }
    // The last printer may have no separator after it.
    flush();
    return messages;
}
} // namespace

std::vector<Destination> Destinations(bool withMessages) {
    std::vector<Destination> list;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // An instance is the same queue under another set of options, so listing it would show the
    // queue twice.
    for (int i = 0; i < count; ++i)
        if (!dests[i].instance) list.push_back(destinationOf(dests[i]));
    cupsFreeDests(count, dests);
    if (withMessages && !list.empty()) {
        const auto messages = stateMessages();
        for (Destination& d : list)
            if (auto m = messages.find(d.name); m != messages.end()) d.stateMessage = m->second;
    }
    return list;
}

std::optional<Destination> FindDestination(const std::string& queue) {
    detail::NamedDest d(queue.c_str());
    if (!d.dest) return std::nullopt;
    return destinationOf(*d.dest);
}

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (Destination& d : Destinations()) {
        // The default goes to the front and the others keep their order: a, b, c with b the
        // default gives b, a, c.
        if (d.isDefault)
            names.insert(names.begin(), std::move(d.name));
        else
            names.push_back(std::move(d.name));
    }
    return names;
}

std::string DefaultName() {
    detail::NamedDest d(nullptr);
    return d.dest ? text(d.dest->name) : std::string();
}

bool Exists(const std::string& queue) {
    return !queue.empty() && FindDestination(queue).has_value();
}

std::string Refusal(const std::string& queue) {
    // The two attributes asked of the queue alone: a named destination would cost a request
    // for every attribute of the queue, on the thread that lays out the sheets.
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const wanted[] = {"printer-state", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    detail::IppMessage response(
        cupsDoRequest(CUPS_HTTP_DEFAULT, request, ("/printers/" + queue).c_str()));
    // Status codes up to this one are kinds of success, some with remarks, so only a higher one
    // counts as an error.
    if (!response.ipp || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE)
        return "Printer \"" + queue + "\" is not available: " + detail::lastError();
    ipp_attribute_t* accepting =
        ippFindAttribute(response.ipp, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    // An attribute the server left out is no ground for refusal; the same holds for the state
    // below.
    if (accepting && !ippGetBoolean(accepting, 0))
        return "Printer \"" + queue + "\" is not accepting jobs";
    ipp_attribute_t* state = ippFindAttribute(response.ipp, "printer-state", IPP_TAG_ENUM);
    if (state && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED)
        return "Printer \"" + queue + "\" is stopped";
    return {};
}

} // namespace CupsQueues
