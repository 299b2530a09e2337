/*
 * Asks CUPS about one queue and copies the answers into plain structs, so that callers hold
 * strings and numbers and no CUPS objects. Each look-up first finds the destination by name and
 * then its detailed information, from which media and options are taken. Where a step gives
 * nothing, the flags and defaults of the result say so, and no error is raised here.
 */
#include "Capabilities.h"

#include "Handles.h"

namespace CupsQueues {
namespace {
Media fromSize(const cups_size_t& s) {
    Media m;
    m.name = s.media;
    m.width = s.width;
    m.length = s.length;
    m.left = s.left;
    m.top = s.top;
    m.right = s.right;
    m.bottom = s.bottom;
    return m;
}

std::string valueOf(ipp_attribute_t* attribute, int index) {
    // Numbers become decimal text, so an enum value of 4 is kept as "4".
    switch (ippGetValueTag(attribute)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
        return std::to_string(ippGetInteger(attribute, index));
    default:
        return detail::text(ippGetString(attribute, index, nullptr));
    }
}
} // namespace

QueueFacts LookUpQueue(const std::string& queue) {
    QueueFacts facts;
    detail::NamedDest d(queue.empty() ? nullptr : queue.c_str());
    if (!d.dest) return facts;
    // A default that is an instance carries the instance's options: the queue itself is
    // looked up, as a queue chosen by name is.
    if (queue.empty() && d.dest->instance) return LookUpQueue(detail::text(d.dest->name));
    // From here the queue counts as existing even if its media cannot be learned; hasMedia then
    // stays false.
    facts.exists = true;
    facts.name = detail::text(d.dest->name);
    detail::DestInfo info(d);
    cups_size_t size{};
    if (info.info && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, d.dest, info.info, 0, &size)) {
        facts.media = fromSize(size);
        facts.hasMedia = facts.media.width > 0 && facts.media.length > 0;
    }
    return facts;
}

// When this returns false, *media is left as it was.
bool MediaBySize(const std::string& queue, int width, int length, Media* media) {
    detail::NamedDest d(queue.c_str());
    detail::DestInfo info(d);
    if (!info.info) return false;
    cups_size_t size{};
    if (!cupsGetDestMediaBySize(CUPS_HTTP_DEFAULT, d.dest, info.info, width, length, 0, &size))
        return false;
    *media = fromSize(size);
    return true;
}

Capabilities CapabilitiesOf(const std::string& queue, const std::vector<std::string>& optionNames) {
    Capabilities caps;
    detail::NamedDest d(queue.c_str());
    if (!d.dest) return caps;
    detail::DestInfo info(d);
    if (!info.info) return caps;
    caps.known = true;

    for (const std::string& name : optionNames) {
        ipp_attribute_t* supported =
            cupsFindDestSupported(CUPS_HTTP_DEFAULT, d.dest, info.info, name.c_str());
        // An option with one value offers no choice: sides with nothing but one-sided is left out.
        if (!supported || ippGetCount(supported) < 2) continue;
        Supported option{name, {}, {}};
        for (int i = 0; i < ippGetCount(supported); ++i)
            option.values.push_back(valueOf(supported, i));
        if (ipp_attribute_t* preset =
                cupsFindDestDefault(CUPS_HTTP_DEFAULT, d.dest, info.info, name.c_str()))
            option.defaultValue = valueOf(preset, 0);
        caps.options.push_back(std::move(option));
    }

    const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, d.dest, info.info, 0);
    for (int i = 0; i < count; ++i) {
        cups_size_t size;
        // A size that cannot be fetched is skipped, so caps.media may hold fewer entries than
        // count.
        if (cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, d.dest, info.info, i, 0, &size))
            caps.media.push_back(fromSize(size));
    }
    cups_size_t size;
    if (count > 0 && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, d.dest, info.info, 0, &size))
        caps.defaultMedia = fromSize(size);
    return caps;
}

} // namespace CupsQueues
