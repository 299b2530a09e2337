#pragma once
// A job's command side, behind CairoPrinter on the GUI thread: the pages of each sheet are
// recorded and handed to the sheet's job (one job for the command's sheets, or one a sheet),
// with the window kept live while it waits; the first failure stops the command and names
// the sheets printed.
#include <QString>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Job.h"

class Workers;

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
    // `run`: its thread is given it at once; else submitJob gives it later.
    std::shared_ptr<PrintJob> startJob(bool run = true);
    void submitJob(const std::shared_ptr<PrintJob>& job);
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
    // The jobs' units of work, and the workers that prepare their pages (apart, so that a
    // job waiting for its pages never holds up a page).
    std::unique_ptr<Workers> jobThreads_;
    std::unique_ptr<Workers> pageWorkers_;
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
