#pragma once
// The printer text device: a text file whose output is drawn on a TPrinter. Opening starts
// the job, a line feed starts the next line, a form feed the next page, long text wraps at the
// right edge between characters, and a line that would not fit above the bottom goes to a new
// page by itself. Tabs are drawn with the text, which puts them on its stops (every eight
// spaces) from where the text written since the last flush or line start begins: a line
// written after its margin is flushed keeps its tabs from its own start.
#include <string>

#include "Printer.h"

class PrinterTextFile {
public:
    PrinterTextFile() = default;
    // A job still open is ended, so the pages drawn so far print.
    ~PrinterTextFile();
    PrinterTextFile(const PrinterTextFile&) = delete;
    PrinterTextFile& operator=(const PrinterTextFile&) = delete;

    // Binding starts nothing.
    void AssignPrn(TPrinter* printer);
    // Starts the job on the printer as it stands ("Printing in progress" when one runs).
    void Rewrite();
    // Each call's text is decoded as a whole: UTF-8 where it is valid, else Windows-1252.
    void Write(const std::string& text);
    // A part of a text that was decoded as a whole: `utf8` says how.
    void Write(const std::string& part, bool utf8);
    void WriteLn(const std::string& text = std::string());
    void Flush();
    // Hands over the rest and ends the job.
    void Close();
    // After an error: ends the job so the pages so far print, never raising.
    void CloseAfterError() noexcept;
    bool IsOpen() const { return open_; }

private:
    // All of it, or (all false) as far as what follows can no longer change its lines.
    void drawPending(bool all = true);
    std::size_t lookahead();
    void lineEnd();
    void formFeed();
    void startPagesDue();
    int lineHeight();

    TPrinter* printer_ = nullptr;
    bool open_ = false;
    // The printable area as it stood when the job started.
    int pageWidth_ = 0;
    int pageHeight_ = 0;
    // Pages the device has moved on to that nothing has been drawn on yet; they are started
    // only when text comes, so no blank page is left at the end. The position is on the
    // last of them.
    int pagesDue_ = 0;
    int x_ = 0;
    int y_ = 0;
    // UTF-8 text not drawn yet; a write draws it once it holds drawAt_ bytes.
    std::string pending_;
    std::size_t drawAt_ = 0;
};
