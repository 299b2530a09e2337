#pragma once
// The main window, the program's shared state and its procedures.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Application.h"
#include "platform/Dialogs.h"
#include "platform/Printer.h"
#include "platform/PrnText.h"
#include "platform/TextFile.h"
#include "ui_Pagepairu.h"

class TFoPagepair : public TForm, public Ui_TFoPagepair {
    Q_OBJECT
public:
    explicit TFoPagepair(QWidget* parent = nullptr);
    ~TFoPagepair() override;

    TPrinterSetupDialog PSetupDialog;
    TOpenDialog OpenDialog1;
    TPrintDialog PrintDialog1;
    TFontDialog FontDialog1;

    void FormCreate() override;
    // Close during a Print command stops it after the sheet in progress; the window closes
    // once the job has stopped.
    bool CloseQuery() override;
    void BitBtnOpenClick(QObject* sender);
    void BBPrintClick(QObject* sender);
    void BBFontClick(QObject* sender);
    void BBAboutClick(QObject* sender);
};

extern TFoPagepair* FoPagepair;

// Shared state, alive for the whole run.
extern std::string CurrentFile;
extern int LinesPerPage;
extern bool Unattended;
extern int PageCounter;
// Slots 1 to 300; slot 0 is unused so the numbers read as the sheet's rows.
constexpr int SheetSlots = 300;
using SheetSlotArray = std::array<std::string, SheetSlots + 1>;
extern SheetSlotArray SheetLines;

// The Print command in progress. The window stays live while a job runs, so its commands
// can run in the middle of one.
struct TPrintRun {
    bool running = false;
    // Close was asked for: stop after the sheet in progress, then close the window.
    bool stopRequested = false;
    // Open came during the job: Print is enabled once the job is over.
    bool openedMeanwhile = false;
    // What became of the printed file while it was read, its size when the job began, and
    // the sheets (or pages) drawn from it: said once the job is out.
    TextFile::Change inputChange = TextFile::Change::None;
    std::uint64_t inputSize = 0;
    int printedFromInput = 0;
};
extern TPrintRun PrintRun;

// The status text of the current file: two spaces and its name.
QString StatusFileName();
// Keeps, for the end of the command, what became of its input since the job opened it.
// Called once the input is read, before it is closed.
void NoteInputChange(const TextFile& input, int printed);
// "~/Documents/Pagepair.pdf" for a file under the home folder, else the path as it is.
QString HomeRelative(const QString& path);

// Puts the shared state back to its load values (each test starts a fresh run).
void ResetSharedState();

// True when the line holds a character other than space and tab.
bool LineHasText(const std::string& line);

void LoadSettings();
void SaveSettings(TPrinter* printer);
// The settings file beside the executable.
std::string SettingsPath();

void PrintSheet(int n);
// Draws one two-up sheet on the open job: n rows a column from cells 1 to 2n, and the
// footer with the sheet number and the file's name. The job and the preview both use it.
void DrawSheet(TPrinter* printer, int n, const SheetSlotArray& cells, int page,
               const std::string& fileName);
// The first sheet of the file as the two-up job would print it on this printer, from the
// file's first lines only; an empty sheet with its footer when the file cannot be read.
void PreviewFirstSheet(TPrinter& printer, const std::string& fileName, bool strip);
void PrintPlainListing(TPrinter* printer, const std::string& HeaderTitle, int TopLines,
                       int BottomLines, int Margin);

struct ListingFormat {
    std::string HeaderTitle;
    int TopLines = 0;
    int BottomLines = 0;
    int Margin = 0;
};
// Called where a page of the listing opens with its header: the offset of its first line and
// the page's number. Returning false ends the listing there, before the header.
using ListingPageOpens = std::function<bool(std::uint64_t lineStart, int page)>;
// The listing's pages from where `input` stands, a page's first line, on the open job: the
// job's first page carries the number `firstPage`. The listing and its previews use it.
void ListLines(TPrinter* printer, PrinterTextFile& prn, TextFile& input,
               const ListingFormat& format, int firstPage, const ListingPageOpens& opens);

// The sheets of `fileName` as the Print command would print them now: two-up sheets, or the
// listing's pages (`printer` is turned portrait, as the listing turns it). Laid out for
// `printer`'s page and font.
std::unique_ptr<TSheetSource> MakeSheetSource(TPrinter& printer, const std::string& fileName,
                                              bool strip, bool twoUp);

// The label's two-line text for the printer font.
QString FontCaption(const TFont& font);
