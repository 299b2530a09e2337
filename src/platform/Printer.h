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

class TPrinter;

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
    // The document title of every job; the program leaves it empty.
    std::string Title;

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
    virtual void deviceTextOut(const TFont& font, int x, int y, const std::string& text,
                               std::optional<int> rightEdge) = 0;
    virtual void deviceBeginDoc() = 0;
    virtual void deviceEndDoc() = 0;
    virtual void deviceNewPage() = 0;
    virtual void deviceAbort() = 0;
    virtual void deviceWaitForJobs() {}
    virtual void deviceEndCommand() noexcept {}

private:
    TCanvas canvas_;
    bool printing_ = false;
    int pageNumber_ = 0;
    int copies_ = 1;
    std::function<void()> idle_;
};

// The application's printer object, made on first use.
TPrinter* Printer();
// Replaces the application's printer (tests, and the real printer at start-up); returns the old.
std::unique_ptr<TPrinter> SetPrinter(std::unique_ptr<TPrinter> printer);
// Makes the application's printer when none was set; the real program installs CairoPrinter.
void SetPrinterFactory(std::function<std::unique_ptr<TPrinter>()> factory);
