#pragma once
// The jobs of the platform behind CairoPrinter. The GUI thread records each page's texts and
// hands the page to its job; one unit of work per job (a QtConcurrent task) draws the pages
// on a cairo PDF surface that streams into the job's sink: a hidden temporary file in the
// target folder, or a CUPS job. A job is handed over (file published, CUPS document ended)
// only when whole, and only after the job before it, so output appears in sheet order and a
// failure leaves no holes.
#include <QFuture>
#include <QString>
#include <QThreadPool>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CupsQueues.h"
#include "Printer.h"

struct _cairo;

struct TextOp {
    TFont font;
    int x = 0, y = 0;
    std::string text;
    // A column's edge: the text is cut between characters there. None: the paper's edge.
    std::optional<int> rightEdge;
};

// One page as drawn: paper in points, its texts in device pixels (1200 dpi) from the
// printable area's top-left corner.
struct PageGeometry {
    double widthPt = 0, heightPt = 0;
    // The printable area's top-left corner and the paper's right edge, in device pixels of
    // the paper.
    double originX = 0, originY = 0, paperWidth = 0;
};

struct RecordedPage {
    PageGeometry geometry;
    std::vector<TextOp> ops;
    // Its sheet (one BeginDoc .. EndDoc), counted from 1 in the command, and whether it is
    // that sheet's last page.
    int sheet = 0;
    bool lastOfSheet = false;
};

// Draws a page's texts on `cr`, whose unit is a point of the paper.
void DrawRecordedTexts(_cairo* cr, const PageGeometry& geometry, const std::vector<TextOp>& ops);

// Where a job goes; jobs of the same target may be bound into one.
struct JobTarget {
    bool pdf = true;
    QString fileName; // as asked for ("Print to PDF")
    std::string queue;
    int copies = 1;
    // The printed file's name: the CUPS job's name and the PDF's /Title.
    std::string title;
    // Every file of the command numbered (-1, -2, ...): a PDF for each sheet.
    bool numbered = false;
    CupsQueues::Options options;
    bool operator==(const JobTarget&) const = default;
};

// `wanted` (".pdf" added when it has no suffix, "Pagepair.pdf" when empty) for number 1,
// else <stem>-<number>.<suffix>; `numbered`: number 1 too is <stem>-1.<suffix>.
QString NumberedFileName(const QString& wanted, int number, bool numbered = false);
// The first number from `from` on whose name is free (no file, no link).
QString FindFreeFileName(const QString& wanted, int* number, int from, bool numbered = false);

struct JobShared;
class PrintJob;

class JobRunner {
public:
    explicit JobRunner(std::function<void()> idle);
    ~JobRunner();

    void setStatusHandler(std::function<void(const std::string&)> handler);
    void setPageHook(std::function<void(int)> hook);
    QString lastOutputFile() const;

    // BeginDoc: raises a failure of an earlier sheet of the command, or why the target
    // cannot take a job.
    void beginSheet(const JobTarget& target, bool bound);
    void addText(TextOp op);
    // The page is complete; it goes to its job (made when its first page goes) once its
    // sheet is whole or long.
    void endPage(const PageGeometry& geometry, bool lastOfSheet);
    // EndDoc, after endPage of the last page.
    void endSheet();
    // Drops the sheet being drawn: of a job of its own nothing is printed; a bound job
    // keeps the pages it had before.
    void abortSheet() noexcept;
    // The command ends: the bound job is handed over, every job waited for; with `raise`
    // the first failure is raised. Nothing of the command is kept.
    void endCommand(bool raise);
    // Close during the command: every job not yet handed over is dropped, and pages drawn
    // from now on go nowhere; the command still ends with endCommand.
    void cancelCommand() noexcept;
    // The sheets the last command ended handed over.
    int sheetsHandedOver() const { return handedOver_; }
    // The ids of the CUPS jobs the last command ended handed over, in order.
    const std::vector<int>& sentJobs() const { return sentJobs_; }
    void abortAll() noexcept;

private:
    std::shared_ptr<PrintJob> startJob();
    void sendHeld();
    void waitFor(const std::function<bool()>& done);
    // Closes the open job, then waits until every job of the command is done.
    void closeAndWaitForJobs();
    // Waits for the command's jobs, then raises the first failure (or `here`), naming the
    // sheets that were printed where the command has more than one; `anotherSheet`: a sheet
    // is beginning that sheets_ does not count yet.
    [[noreturn]] void raiseFailure(const std::string& here = {}, bool anotherSheet = false);
    bool failedLocked() const;
    void precheck(const JobTarget& target);
    void resetCommand();

    std::function<void()> idle_;
    std::function<void(const std::string&)> status_;
    std::shared_ptr<JobShared> shared_;
    // The jobs' units of work; the parts of bound jobs are drawn on a pool of their own, so
    // a job waiting for its parts never holds up a part.
    QThreadPool pool_;
    QThreadPool chunkPool_;
    int inFlightLimit_ = 1;

    // The command's state (GUI thread).
    JobTarget target_;
    bool bound_ = true;
    bool inSheet_ = false;
    bool checked_ = false;
    int sheets_ = 0;
    int plannedNext_ = 1;
    RecordedPage page_;
    std::deque<RecordedPage> held_;
    bool sheetStreamed_ = false;
    std::shared_ptr<PrintJob> current_;
    std::shared_ptr<PrintJob> last_;
    std::vector<std::shared_ptr<PrintJob>> jobs_;
    bool aborted_ = false;
    bool cancelled_ = false;
    int handedOver_ = 0;
    std::vector<int> sentJobs_;
};
