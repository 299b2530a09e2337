#pragma once
// The abstract printer the program draws on: one job is BeginDoc .. EndDoc, positions are
// device pixels from the top-left corner of the printable area, text is placed by its
// top-left corner. Subclasses supply the device; this class keeps the job state.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "SysUtils.h"

enum TPrinterOrientation { poPortrait, poLandscape };

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;

class TFont {
public:
    const std::string& Name() const { return name_; }
    // Face names are held to 31 bytes, cut at a character boundary.
    void SetName(const std::string& name);
    int Size() const { return size_; }
    void SetSize(int points) { size_ = points; }
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles style) { style_ = style; }
    bool operator==(const TFont&) const = default;

private:
    std::string name_ = "Arial";
    int size_ = 9;
    TFontStyles style_ = 0;
};

// Sheets (two-up) or pages (listing) counted from 1; 0: from the first, to the last.
struct TPageRange {
    int from = 0;
    int to = 0;
    bool All() const { return from <= 1 && to <= 0; }
    bool Contains(int n) const { return (from <= 0 || n >= from) && (to <= 0 || n <= to); }
    bool operator==(const TPageRange&) const = default;
};

class TPrinter;

// Of a text from some byte on: where the longest run of whole characters that fits in a room
// ends, and how wide it is laid out on its own.
struct TextFit {
    std::size_t end = 0;
    int width = 0;
};

// The longest run of whole characters of `s` from `start` (valid UTF-8) whose width fits in
// `room`, found by measuring only a little more than what fits: around the guess, then in
// steps that double from there, so a huge line costs what its lines show.
TextFit FitWholeChars(const std::string& s, std::size_t start, int room, int averageCharWidth,
                      const std::function<std::size_t(const std::string&, int)>& guess,
                      const std::function<int(const std::string&)>& width);

class TCanvas {
public:
    explicit TCanvas(TPrinter& printer) : printer_(printer) {}
    TFont Font;
    int TextHeight(const std::string& text);
    int TextWidth(const std::string& text);
    // The width of the font's average character.
    int AverageCharWidth();
    // How many whole characters of the text likely fit in `room` (0: no guess), for a caller
    // that then measures around it instead of searching from nothing.
    std::size_t TextFitGuess(const std::string& text, int room);
    // The longest run of whole characters of the text (valid UTF-8) from `start` that fits in
    // `room`. A device may keep that run laid out for the TextOut of it that follows.
    TextFit FitText(const std::string& text, std::size_t start, int room);
    // Opaque: the text's box is filled white first, so later text covers earlier text. With a
    // right edge the text is cut between characters so that nothing of it shows past that x
    // (a column's edge); without one it runs on to the paper's edge.
    void TextOut(int x, int y, const std::string& text,
                 std::optional<int> rightEdge = std::nullopt);

private:
    TPrinter& printer_;
};

class TPrinter {
public:
    TPrinter();
    virtual ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    TCanvas* Canvas() { return &canvas_; }
    TPrinterOrientation Orientation();
    void SetOrientation(TPrinterOrientation orientation);
    int PageWidth();
    int PageHeight();
    int PageNumber() const { return pageNumber_; }
    bool Printing() const { return printing_; }
    int Copies() const { return copies_; }
    void SetCopies(int copies) { copies_ = copies < 1 ? 1 : copies; }
    // The document title of every job: the name of the file printed.
    std::string Title;
    // What the print dialogs chose to print: the sheets of a two-up job, the pages of a
    // listing.
    TPageRange PrintRange;
    // Pages of a document outside the range are left out of the job: nothing drawn on them
    // reaches the device, and a document with none in it is dropped. The pages keep their
    // numbers (PageNumber).
    void SetPageFilter(TPageRange range) { filter_ = range; }
    // Past the filter's last page: nothing more of the document will print.
    bool PastPageFilter() const { return printing_ && filter_.to > 0 && pageNumber_ > filter_.to; }
    // The last document ended had no page in the filter's range; it had this many.
    bool FilterLeftAllOut() const { return leftAllOut_; }
    int LastDocPages() const { return lastPages_; }

    void BeginDoc();
    void EndDoc();
    void NewPage();
    // Drops the running job; nothing of it is printed.
    void Abort();
    // Returns once every ended job has been handed over; raises the first failure of a job
    // that was still being written when EndDoc returned.
    void WaitForJobs() { deviceWaitForJobs(); }
    // Called on every way out of a Print command, after WaitForJobs or after a failure: the
    // command's jobs are handed over or dropped, and nothing of them is left for the next.
    void EndCommand() noexcept { deviceEndCommand(); }
    // Close during a Print command: the command's jobs not yet handed over are dropped (a
    // bound job whole, a CUPS job cancelled), and what it draws from now on goes nowhere.
    // Safe from the idle handler; the command then ends through WaitForJobs as usual.
    void CancelCommand() noexcept { deviceCancelCommand(); }
    // The sheets of the last command ended that reached the printer or its file.
    int SheetsHandedOver() const { return deviceSheetsHandedOver(); }

    // Called while a page is handed to the device, so the windows stay live.
    void SetIdleHandler(std::function<void()> handler) { idle_ = std::move(handler); }

protected:
    friend class TCanvas;
    void idle() {
        if (idle_) idle_();
    }
    // Raised when no printer at all can be had.
    void requirePrinter();
    virtual bool hasPrinter() { return true; }
    virtual TPrinterOrientation deviceOrientation() = 0;
    virtual void setDeviceOrientation(TPrinterOrientation orientation) = 0;
    virtual int devicePageWidth() = 0;
    virtual int devicePageHeight() = 0;
    virtual int deviceTextHeight(const TFont& font, const std::string& text) = 0;
    virtual int deviceTextWidth(const TFont& font, const std::string& text) = 0;
    virtual int deviceAverageCharWidth(const TFont& font) { return deviceTextWidth(font, "x"); }
    virtual std::size_t deviceTextFitGuess(const TFont&, const std::string&, int) { return 0; }
    virtual TextFit deviceFitText(const TFont& font, const std::string& text, std::size_t start,
                                  int room);
    virtual void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                               std::optional<int> rightEdge) = 0;
    virtual void deviceBeginDoc() = 0;
    virtual void deviceEndDoc() = 0;
    virtual void deviceNewPage() = 0;
    virtual void deviceAbort() = 0;
    virtual void deviceWaitForJobs() {}
    virtual void deviceEndCommand() noexcept {}
    virtual void deviceCancelCommand() noexcept {}
    virtual int deviceSheetsHandedOver() const { return 0; }

private:
    TCanvas canvas_;
    bool printing_ = false;
    int pageNumber_ = 0;
    int copies_ = 1;
    TPageRange filter_;
    bool leftAllOut_ = false;
    int lastPages_ = 0;
    std::function<void()> idle_;
};

// The application's printer object, made on first use.
TPrinter* Printer();
// Replaces the application's printer (tests, and the real printer at start-up); returns the old.
std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer);
// Makes the application's printer when none was set; the real program installs CairoPrinter.
void SetPrinterFactory(std::function<std::unique_ptr<TPrinter>()> factory);
