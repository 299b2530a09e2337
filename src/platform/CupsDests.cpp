#include "CupsDests.h"

#include <QFile>
#include <QSizeF>
#include <QStringList>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <cups/cups.h>
#include <langinfo.h>
#include <map>
#include <memory>

#include "text/Units.h"

namespace CupsDests {
namespace {

struct DestsDeleter {
    int count;
    void operator()(cups_dest_t* dests) const { cupsFreeDests(count, dests); }
};
struct InfoDeleter {
    void operator()(cups_dinfo_t* info) const { cupsFreeDestInfo(info); }
};
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};

QString fromUtf8(const char* text) {
    return text ? QString::fromUtf8(text) : QString();
}

QString option(const cups_dest_t& dest, const char* name) {
    return fromUtf8(cupsGetOption(name, dest.num_options, dest.options));
}

// "tray-1" reads "Tray 1", "media-empty" reads "media empty".
QString words(QString keyword) {
    keyword.replace('-', ' ').replace('_', ' ');
    return keyword;
}
QString capitalized(const QString& keyword) {
    QString text = words(keyword);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    return text;
}

// The reasons other than "none" and "paused" (which the state says already), in words.
QString reasonsText(const QString& reasons) {
    QStringList parts;
    for (QString reason : reasons.split(',', Qt::SkipEmptyParts)) {
        reason = reason.trimmed();
        for (const char* severity : {"-error", "-warning", "-report"})
            if (reason.endsWith(QLatin1String(severity))) reason.chop(int(std::strlen(severity)));
        if (reason.isEmpty() || reason == "none" || reason == "paused") continue;
        parts << words(reason);
    }
    return parts.join(", ");
}

// printer-state-message of every queue, in one request.
std::map<QString, QString> stateMessages() {
    std::map<QString, QString> messages;
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static const char* const wanted[] = {"printer-name", "printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  wanted);
    std::unique_ptr<ipp_t, IppDeleter> response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
    if (!response) return messages;
    QString name, message;
    auto flush = [&] {
        if (!name.isEmpty()) messages[name] = message;
        name.clear();
        message.clear();
    };
    for (ipp_attribute_t* a = ippFirstAttribute(response.get()); a;
         a = ippNextAttribute(response.get())) {
        if (!ippGetName(a)) {
            flush();
            continue;
        }
        if (std::strcmp(ippGetName(a), "printer-name") == 0)
            name = fromUtf8(ippGetString(a, 0, nullptr));
        else if (std::strcmp(ippGetName(a), "printer-state-message") == 0)
            message = fromUtf8(ippGetString(a, 0, nullptr)).trimmed();
    }
    flush();
    return messages;
}

Queue queueOf(const cups_dest_t& dest, const std::map<QString, QString>& messages) {
    Queue queue;
    queue.name = fromUtf8(dest.name);
    queue.isDefault = dest.is_default != 0;
    const QString state = option(dest, "printer-state");
    queue.state = state == "4" ? State::Printing : state == "5" ? State::Stopped : State::Idle;
    queue.accepting = option(dest, "printer-is-accepting-jobs") != "false";
    auto message = messages.find(queue.name);
    queue.reason = message != messages.end() && !message->second.isEmpty()
                       ? message->second
                       : reasonsText(option(dest, "printer-state-reasons"));
    return queue;
}

QString valueOf(ipp_attribute_t* attribute, int index) {
    switch (ippGetValueTag(attribute)) {
    case IPP_TAG_INTEGER:
    case IPP_TAG_ENUM:
        return QString::number(ippGetInteger(attribute, index));
    default:
        return fromUtf8(ippGetString(attribute, index, nullptr));
    }
}

QPageSize pageSizeOf(const cups_size_t& size) {
    // Hundredths of a millimetre.
    const QSizeF mm(size.width / 100.0, size.length / 100.0);
    const QPageSize::PageSizeId id =
        QPageSize::id(mm, QPageSize::Millimeter, QPageSize::FuzzyOrientationMatch);
    if (id != QPageSize::Custom) return QPageSize(id);
    return QPageSize(mm, QPageSize::Millimeter, capitalized(fromUtf8(size.media)));
}

Media mediaOf(const cups_size_t& size) {
    constexpr double pointsPerHundredthMm = text::kPointsPerHundredthMm;
    return {fromUtf8(size.media), pageSizeOf(size),
            QMarginsF(size.left * pointsPerHundredthMm, size.top * pointsPerHundredthMm,
                      size.right * pointsPerHundredthMm, size.bottom * pointsPerHundredthMm)};
}

bool isCLocale(const char* name) {
    return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

} // namespace

QString StateText(const Queue& queue) {
    QString text = queue.state == State::Printing  ? QStringLiteral("printing")
                   : queue.state == State::Stopped ? QStringLiteral("stopped")
                                                   : QStringLiteral("idle");
    if (!queue.accepting)
        text = queue.state == State::Stopped ? QStringLiteral("stopped, not accepting jobs")
                                             : QStringLiteral("not accepting jobs");
    if (!queue.reason.isEmpty()) text += ": " + queue.reason;
    return text;
}

std::vector<Queue> Queues() {
    std::vector<Queue> queues;
    cups_dest_t* dests = nullptr;
    const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    std::unique_ptr<cups_dest_t, DestsDeleter> owner(dests, DestsDeleter{count});
    if (count <= 0) return queues;
    const auto messages = stateMessages();
    for (int i = 0; i < count; ++i)
        if (!dests[i].instance) queues.push_back(queueOf(dests[i], messages));
    return queues;
}

std::optional<Queue> FindQueue(const QString& name) {
    for (Queue& queue : Queues())
        if (queue.name == name) return queue;
    return std::nullopt;
}

const std::vector<QString>& OfferedOptions() {
    static const std::vector<QString> names{"sides", "print-color-mode", "media-source",
                                            "print-quality"};
    return names;
}

QString ChoiceLabel(const QString& option, const QString& value) {
    static const std::map<std::pair<QString, QString>, QString> labels{
        {{"sides", "one-sided"}, "One-sided"},
        {{"sides", "two-sided-long-edge"}, "Two-sided, long edge"},
        {{"sides", "two-sided-short-edge"}, "Two-sided, short edge"},
        {{"print-color-mode", "color"}, "Color"},
        {{"print-color-mode", "monochrome"}, "Monochrome"},
        {{"print-color-mode", "bi-level"}, "Black and white"},
        {{"print-color-mode", "auto"}, "Automatic"},
        {{"media-source", "auto"}, "Automatic"},
        {{"print-quality", "3"}, "Draft"},
        {{"print-quality", "4"}, "Normal"},
        {{"print-quality", "5"}, "High"},
    };
    auto label = labels.find({option, value});
    return label != labels.end() ? label->second : capitalized(value);
}

Capabilities CapabilitiesOf(const QString& queue) {
    Capabilities caps;
    const QByteArray name = queue.toUtf8();
    std::unique_ptr<cups_dest_t, DestsDeleter> dest(
        cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr), DestsDeleter{1});
    if (!dest) return caps;
    std::unique_ptr<cups_dinfo_t, InfoDeleter> info(
        cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info) return caps;
    caps.known = true;

    static const std::map<QString, QString> optionLabels{{"sides", "Two-sided"},
                                                         {"print-color-mode", "Color mode"},
                                                         {"media-source", "Paper source"},
                                                         {"print-quality", "Quality"}};
    for (const QString& optionName : OfferedOptions()) {
        const QByteArray key = optionName.toUtf8();
        ipp_attribute_t* supported =
            cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), key.constData());
        if (!supported || ippGetCount(supported) < 2) continue;
        Option offered{optionName, optionLabels.at(optionName), {}, {}};
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const QString value = valueOf(supported, i);
            if (!value.isEmpty())
                offered.choices.push_back({value, ChoiceLabel(optionName, value)});
        }
        if (offered.choices.size() < 2) continue;
        if (ipp_attribute_t* preset =
                cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), key.constData()))
            offered.defaultValue = valueOf(preset, 0);
        caps.options.push_back(std::move(offered));
    }

    const int count = cupsGetDestMediaCount(CUPS_HTTP_DEFAULT, dest.get(), info.get(), 0);
    for (int i = 0; i < count; ++i) {
        cups_size_t size;
        if (cupsGetDestMediaByIndex(CUPS_HTTP_DEFAULT, dest.get(), info.get(), i, 0, &size))
            caps.media.push_back(mediaOf(size));
    }
    cups_size_t size;
    if (count > 0 && cupsGetDestMediaDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), 0, &size))
        caps.defaultMedia = mediaOf(size);
    return caps;
}

QPageSize PaperSizeNamed(const QString& name) {
    static const std::map<QString, QPageSize::PageSizeId> ids{
        {"a3", QPageSize::A3},
        {"a4", QPageSize::A4},
        {"a5", QPageSize::A5},
        {"b5", QPageSize::B5},
        {"letter", QPageSize::Letter},
        {"legal", QPageSize::Legal},
        {"executive", QPageSize::Executive},
        {"tabloid", QPageSize::Tabloid},
        {"ledger", QPageSize::Ledger},
        {"halfletter", QPageSize::Statement},
    };
    auto id = ids.find(name.trimmed().toLower());
    return id != ids.end() ? QPageSize(id->second) : QPageSize();
}

QPageSize LocalePaperSize(const char* papersizeFile) {
    // The C locale's paper is A4 by definition, not a choice of the user's.
    if (!isCLocale(std::setlocale(LC_PAPER, nullptr))) {
        // glibc hands these numbers (millimetres) back in the pointer itself.
        const auto number = [](nl_item item) {
            return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(nl_langinfo(item)));
        };
        const unsigned width = number(_NL_PAPER_WIDTH), height = number(_NL_PAPER_HEIGHT);
        if (width > 0 && height > 0 && width < 10000 && height < 10000) {
            const QSizeF mm(width, height);
            const QPageSize::PageSizeId id =
                QPageSize::id(mm, QPageSize::Millimeter, QPageSize::FuzzyOrientationMatch);
            return id != QPageSize::Custom ? QPageSize(id) : QPageSize(mm, QPageSize::Millimeter);
        }
    }
    QFile file(QString::fromLocal8Bit(papersizeFile));
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine(256)).trimmed();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QPageSize named = PaperSizeNamed(line);
            if (named.isValid()) return named;
            break;
        }
    }
    return QPageSize(QPageSize::A4);
}

} // namespace CupsDests
