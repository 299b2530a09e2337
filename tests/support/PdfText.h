#pragma once
// Reading back a PDF the way its readers do: poppler's pdftotext (words with their boxes, a
// page's text) and pdfinfo, and MuPDF's mutool.
#include <QList>
#include <QString>
#include <QStringList>

// The standard output of a program run to its end (a minute at most), or "<timeout>".
QString RunProgram(const QString& program, const QStringList& args);

struct PdfWord {
    QString text;
    double xMin, yMin, xMax, yMax;
    int page;
};

struct PdfText {
    double width = 0, height = 0; // of the first page, in points
    QList<PdfWord> words;
    const PdfWord* find(const QString& text) const;
    // The words whose top lies within half a row of y, left to right, on page 1.
    QStringList row(double y, double pitch) const;
};

// Every word with its box (pdftotext -bbox), in points from the page's top-left corner.
PdfText ReadPdfWords(const QString& pdf);
// The page's text as pdftotext gives it (-layout), unfolded.
QString PdfPageText(const QString& pdf, int page);
// Each page's text, trimmed.
QStringList PdfPageTexts(const QString& pdf);
// The value pdfinfo gives for the key, or "<none>".
QString PdfInfo(const QString& pdf, const QString& key);
// The whole text as MuPDF extracts it (mutool draw -F txt); "<no mutool>" where it is missing.
QString MuPdfText(const QString& pdf);
