/*
 * Converts the plain std::string and integer answers of CupsQueues into the Qt values that the
 * dialogs show. Queues and CapabilitiesOf ask the wrapper anew at each call and pass every record
 * through the small converters in the unnamed namespace; only the constant tables of names and
 * labels are kept between calls. FindQueue is a search over Queues. LocalePaperSize asks no
 * server: it tries the process's locale, then a file read through PaperSizeNamed, then settles for
 * A4.
 */
#include "CupsDests.h"

#include <QFile>
#include <QSizeF>
#include <QStringList>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <langinfo.h>
#include <map>

#include "CupsQueues.h"
#include "text/Units.h"

namespace CupsDests {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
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
        // The severity goes before the comparison below, so "paused-report" is dropped like
        // "paused", and "media-empty-warning,none" becomes just "media empty".
        for (const char* severity : {"-error", "-warning", "-report"})
            if (reason.endsWith(QLatin1String(severity))) reason.chop(int(std::strlen(severity)));
        if (reason.isEmpty() || reason == "none" || reason == "paused") continue;
        parts << words(reason);
    }
    return parts.join(", ");
}

Queue queueOf(const CupsQueues::Destination& d) {
    Queue queue;
    queue.name = fromUtf8(d.name);
    queue.isDefault = d.isDefault;
    queue.state = d.state;
    queue.accepting = d.accepting;
    const QString message = fromUtf8(d.stateMessage).trimmed();
    // A message of nothing but blanks counts as none, because it was trimmed first; the reasons
    // then take its place.
    queue.reason = !message.isEmpty() ? message : reasonsText(fromUtf8(d.stateReasons));
    return queue;
}

// A size of 21000 by 29700 becomes 210 by 297 mm and so the standard A4. The fuzzy match forgives
// small rounding differences and also accepts a sheet given sideways, which then takes the
// standard size's own orientation. Only a size that matches nothing keeps its exact measures, with
// a title made from its media name.
QPageSize pageSizeOf(const CupsQueues::Media& size) {
    // Hundredths of a millimetre.
    const QSizeF mm(size.width / 100.0, size.length / 100.0);
    const QPageSize::PageSizeId id =
        QPageSize::id(mm, QPageSize::Millimeter, QPageSize::FuzzyOrientationMatch);
    if (id != QPageSize::Custom) return QPageSize(id);
    return QPageSize(mm, QPageSize::Millimeter, capitalized(fromUtf8(size.name)));
}

Media mediaOf(const CupsQueues::Media& size) {
    constexpr double pointsPerHundredthMm = text::kPointsPerHundredthMm;
    // QMarginsF takes left, top, right, bottom, in that order. A margin of 423 hundredths of a
    // millimetre comes to about 12 points.
    return {fromUtf8(size.name), pageSizeOf(size),
            QMarginsF(size.left * pointsPerHundredthMm, size.top * pointsPerHundredthMm,
                      size.right * pointsPerHundredthMm, size.bottom * pointsPerHundredthMm)};
}

// A null name, as setlocale gives on failure, counts as the C locale too, so LocalePaperSize goes
// on to the file. The "C." prefix covers variants such as "C.UTF-8".
bool isCLocale(const char* name) {
    return !name || !*name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0 ||
           std::strncmp(name, "C.", 2) == 0;
}

} // namespace

QString StateText(const Queue& queue) {
    QString text = queue.state == State::Printing  ? QStringLiteral("printing")
                   : queue.state == State::Stopped ? QStringLiteral("stopped")
                                                   : QStringLiteral("idle");
    // Refusing jobs outweighs idle and printing, which are replaced; only "stopped" is kept beside
    // it. An idle queue that refuses jobs for the reason "media empty" reads "not accepting jobs:
    // media empty".
    if (!queue.accepting)
        text = queue.state == State::Stopped ? QStringLiteral("stopped, not accepting jobs")
                                             : QStringLiteral("not accepting jobs");
    if (!queue.reason.isEmpty()) text += ": " + queue.reason;
    return text;
}

std::vector<Queue> Queues() {
    std::vector<Queue> queues;
    for (const CupsQueues::Destination& d : CupsQueues::Destinations(true))
        queues.push_back(queueOf(d));
    return queues;
}

std::optional<Queue> FindQueue(const QString& name) {
    // The whole list is fetched for one name, so a loop over several names should call Queues once
    // instead. The comparison is exact, including case.
    for (Queue& queue : Queues())
        if (queue.name == name) return queue;
    return std::nullopt;
}

const std::vector<QString>& OfferedOptions() {
    // A name added here also needs an entry in optionLabels in CapabilitiesOf, which looks labels
    // up with at().
    static const std::vector<QString> names{"sides", "print-color-mode", "media-source",
                                            "print-quality"};
    return names;
}

QString ChoiceLabel(const QString& option, const QString& value) {
    // Keyed by option and value together, since a value means something only within its option:
    // "3" is a draft for print-quality alone.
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
    static const std::map<QString, QString> optionLabels{{"sides", "Two-sided"},
                                                         {"print-color-mode", "Color mode"},
                                                         {"media-source", "Paper source"},
                                                         {"print-quality", "Quality"}};
    std::vector<std::string> names;
    for (const QString& name : OfferedOptions())
        names.push_back(name.toStdString());
    const CupsQueues::Capabilities server = CupsQueues::CapabilitiesOf(queue.toStdString(), names);

    Capabilities caps;
    caps.known = server.known;
    for (const CupsQueues::Supported& supported : server.options) {
        const QString optionName = fromUtf8(supported.name);
        // at() throws std::out_of_range for a name without a label, so the label table must cover
        // every name that was asked for.
        Option offered{optionName, optionLabels.at(optionName), {}, {}};
        for (const std::string& value : supported.values)
            if (!value.empty())
                offered.choices.push_back(
                    {fromUtf8(value), ChoiceLabel(optionName, fromUtf8(value))});
        // Counted after the empty values were skipped: "one-sided" and an empty value leave one
        // choice, which is nothing to choose from, so the option is left out.
        if (offered.choices.size() < 2) continue;
        offered.defaultValue = fromUtf8(supported.defaultValue);
        caps.options.push_back(std::move(offered));
    }
    for (const CupsQueues::Media& media : server.media)
        caps.media.push_back(mediaOf(media));
    if (server.defaultMedia) caps.defaultMedia = mediaOf(*server.defaultMedia);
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
    // Trimming and lowering the case lets "A4" with a line end after it find "a4". An unknown name
    // yields a default QPageSize, whose isValid() is false; callers must test that.
    auto id = ids.find(name.trimmed().toLower());
    return id != ids.end() ? QPageSize(id->second) : QPageSize();
}

QPageSize LocalePaperSize(const char* papersizeFile) {
    // The C locale's paper is A4 by definition, not a choice of the user's.
    if (!isCLocale(std::setlocale(LC_PAPER, nullptr))) {
        // glibc hands these numbers (millimetres) back in the pointer itself.
        const auto number = [](nl_item item) {
            // The pointer is a number in disguise and must never be dereferenced. It goes through
            // uintptr_t, an integer as wide as a pointer, before it is narrowed.
            return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(nl_langinfo(item)));
        };
        const unsigned width = number(_NL_PAPER_WIDTH), height = number(_NL_PAPER_HEIGHT);
        // Zero or ten metres and more is not taken for paper; the file is tried instead. A
        // locale's 216 by 279 mm passes and becomes Letter through the fuzzy match, although
        // Letter is really 215.9 by 279.4 mm.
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
            // Blank lines and comments are passed over, so the first line with content is the one
            // that decides.
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QPageSize named = PaperSizeNamed(line);
            if (named.isValid()) return named;
            // An unknown name ends the search: later lines are not tried, and the result is A4, as
            // it is when the file cannot be opened.
            break;
        }
    }
    return QPageSize(QPageSize::A4);
}

} // namespace CupsDests
