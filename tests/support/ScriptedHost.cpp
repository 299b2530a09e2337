/*
 * Replaces real dialogs with queued answers. The expect methods append to the back of the script;
 * each dialog method first logs its call, then asks take for the answer at the front. It returns
 * true and changes its argument only when that answer is of its own kind and has ok set. Messages
 * need no answer: they go through record, which stores the line and then runs the hook.
 */
#include "ScriptedHost.h"

void ScriptedHost::expectPrinterSetup(bool ok, std::function<void(TPrinter&)> apply) {
    script.push_back({PrinterSetup, ok, {}, {}, std::move(apply)});
}
void ScriptedHost::expectPrint(bool ok, std::function<void(TPrinter&)> apply) {
    script.push_back({Print, ok, {}, {}, std::move(apply)});
}
void ScriptedHost::expectOpen(bool ok, const std::string& fileName) {
    script.push_back({Open, ok, fileName, {}, {}});
}
void ScriptedHost::expectFont(bool ok, const TFont& font) {
    script.push_back({Font, ok, {}, font, {}});
}

void ScriptedHost::record(const QString& line) {
    messages << line;
    // The line is stored before the hook runs, so a hook that reads messages finds it as the last
    // entry.
    if (onMessage) onMessage(line);
}

namespace {
QString withDetail(const std::string& detail) {
    return detail.empty() ? QString() : "|" + QString::fromStdString(detail);
}
} // namespace

void ScriptedHost::showMessage(const std::string& title, const std::string& text,
                               const std::string& detail) {
    record("ShowMessage|" + QString::fromStdString(title) + "|" + QString::fromStdString(text) +
           withDetail(detail));
}

int ScriptedHost::messageDlg(const std::string& title, const std::string& text, TMsgDlgType type,
                             TMsgDlgButtons buttons) {
    QString kind = type == mtWarning ? "mtWarning" : type == mtError ? "mtError" : "other";
    // The button set is logged after the type, so a warning with OK alone ends in
    // "|mtWarning|mbOK".
    record("MessageDlg|" + QString::fromStdString(title) + "|" + QString::fromStdString(text) +
           "|" + kind + (buttons == mbOK ? "|mbOK" : "|buttons"));
    return mrOk;
}

void ScriptedHost::errorBox(const std::string& title, const std::string& text,
                            const std::string& detail) {
    record("Error|" + QString::fromStdString(title) + "|" + QString::fromStdString(text) +
           withDetail(detail));
}

// Looks at the front of the script alone, so the order across kinds counts. On a mismatch nothing
// is removed: with Open queued, a Font call fails and the next Open call still gets its answer.
bool ScriptedHost::take(Kind kind, const QString& name, Answer& answer) {
    if (script.empty() || script.front().kind != kind) {
        unexpected << name;
        return false;
    }
    answer = std::move(script.front());
    script.pop_front();
    return true;
}

bool ScriptedHost::printerSetup(TPrinter& printer, const std::string& fileName) {
    dialogs << "PrinterSetup";
    printerDialogFiles << QString::fromStdString(fileName);
    Answer a;
    // A scripted cancel has been taken off the queue by now, while an unexpected dialog has only
    // been noted; both leave the printer as it was.
    if (!take(PrinterSetup, "PrinterSetup", a) || !a.ok) return false;
    if (a.apply) a.apply(printer);
    return true;
}

bool ScriptedHost::print(TPrinter& printer, const std::string& fileName) {
    dialogs << "Print";
    printerDialogFiles << QString::fromStdString(fileName);
    Answer a;
    if (!take(Print, "Print", a) || !a.ok) return false;
    if (a.apply) a.apply(printer);
    return true;
}

bool ScriptedHost::open(TOpenDialog& dialog) {
    dialogs << QString("Open start=%1 name=%2")
                   .arg(QString::fromStdString(dialog.InitialDir),
                        QString::fromStdString(dialog.FileName));
    Answer a;
    if (!take(Open, "Open", a) || !a.ok) return false;
    // Written after OK only, so a cancelled dialog keeps the name it came with.
    dialog.FileName = a.fileName;
    return true;
}

bool ScriptedHost::font(TFontDialog& dialog) {
    dialogs << QString("Font %1 %2")
                   .arg(QString::fromStdString(dialog.Font.Name()))
                   .arg(dialog.Font.Size());
    Answer a;
    if (!take(Font, "Font", a) || !a.ok) return false;
    dialog.Font = a.font;
    return true;
}
