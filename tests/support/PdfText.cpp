/*
 * Reads PDFs back by running command-line tools and parsing what they print. Each tool is started
 * through RunProgram, which reports failure only in the string it returns, so the callers parse
 * that string like any other output: a failed pdftotext run gives ReadPdfWords no words and a size
 * of zero.
 */
#include "PdfText.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

QString RunProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    // The wait also fails when the program could not be started, so that too comes back as
    // "<timeout>". The exit code and standard error are not looked at.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return "<timeout>";
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

const PdfWord* PdfText::find(const QString& text) const {
    for (const PdfWord& w : words)
        if (w.text == text) return &w;
    return nullptr;
}

QStringList PdfText::row(double y, double pitch) const {
    QStringList out;
    // With a pitch of 12 and y at 100, tops between 94 and 106 count, both ends excluded, so the
    // next row at 112 stays out.
    for (const PdfWord& w : words)
        if (w.page == 1 && qAbs(w.yMin - y) < pitch / 2) out << w.text;
    return out;
}

PdfText ReadPdfWords(const QString& pdf) {
    PdfText out;
    const QString xml = RunProgram("pdftotext", {"-bbox", pdf, "-"});
    static const QRegularExpression pageRe(R"re(<page width="([\d.]+)" height="([\d.]+)")re");
    static const QRegularExpression wordRe(
        R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">(.*)</word>)re");
    int page = 0;
    for (const QString& line : xml.split('\n')) {
        if (auto m = pageRe.match(line); m.hasMatch()) {
            if (++page == 1)
                out.width = m.captured(1).toDouble(), out.height = m.captured(2).toDouble();
        } else if (auto w = wordRe.match(line); w.hasMatch()) {
            QString t = w.captured(5);
            // The ampersand comes last: done first, "&amp;lt;" would turn into "&lt;" and then
            // wrongly into "<".
            t.replace("&lt;", "<")
                .replace("&gt;", ">")
                .replace("&quot;", "\"")
                .replace("&amp;", "&");
            out.words.push_back({t, w.captured(1).toDouble(), w.captured(2).toDouble(),
                                 w.captured(3).toDouble(), w.captured(4).toDouble(), page});
        }
    }
    return out;
}

QString PdfPageText(const QString& pdf, int page) {
    return RunProgram("pdftotext", {"-f", QString::number(page), "-l", QString::number(page),
                                    "-layout", pdf, "-"});
}

QStringList PdfPageTexts(const QString& pdf) {
    QStringList texts;
    const int pages = PdfInfo(pdf, "Pages").toInt();
    for (int page = 1; page <= pages; ++page)
        texts << PdfPageText(pdf, page).trimmed();
    return texts;
}

QString PdfInfo(const QString& pdf, const QString& key) {
    for (const QString& line : RunProgram("pdfinfo", {pdf}).split('\n'))
        if (line.startsWith(key + ":")) return line.mid(key.size() + 1).trimmed();
    return "<none>";
}

QString MuPdfText(const QString& pdf) {
    if (QStandardPaths::findExecutable("mutool").isEmpty()) return "<no mutool>";
    return RunProgram("mutool", {"draw", "-q", "-F", "txt", "-o", "-", pdf});
}
