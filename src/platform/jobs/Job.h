#pragma once
// A job's worker side: one unit of work per job takes the pages the command hands it, has
// workers lay them out and prepare them side by side, appends them in order to a PDF written
// by our writer into the job's sink, and hands the job over (file published, CUPS document
// ended) only when whole and only after the job before it, so that output appears in sheet
// order and a failure leaves no holes.
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PageDrawing.h"
#include "platform/CupsQueues.h"

class Workers;
struct _http_s;

// Pages queued for a job, at most; the command waiting for room is woken once half is free.
constexpr std::size_t kPagesQueued = 16;

struct RecordedPage {
    PageGeometry geometry;
    std::vector<TextOp> ops;
    // Its sheet (one BeginDoc .. EndDoc), counted from 1 in the command, and whether it is
    // that sheet's last page.
    int sheet = 0;
    bool lastOfSheet = false;
    // The bytes its texts and their layouts hold: pages on their way are bounded by it too.
    std::size_t weight = 0;
};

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

struct JobShared {
    std::mutex m;
    // The command's thread waits here (for room, for its jobs); `commandWaits` while it sleeps.
    std::condition_variable cv;
    bool commandWaits = false;
    QString lastOutput;
    std::function<void(int)> hook;
    // Sheets of the running command whose jobs were handed over.
    int printedSheets = 0;
    // The CUPS jobs of the running command handed over, by their ids.
    std::vector<int> sentJobs;
    // Texts and layouts of pages written, handed back to be freed by the thread that made
    // them: freed on a job's thread, each block would wait for that thread's allocator lock.
    std::vector<std::vector<TextOp>> spent;
};

class PrintJob {
public:
    enum State { Running, Committed, Aborted, Failed, Skipped };

    // All under shared->m.
    std::deque<RecordedPage> pages;
    std::size_t pagesWeight = 0;
    bool closed = false;
    std::atomic<bool> cancelled{false};
    bool committing = false;
    bool done = false;
    State state = Running;
    std::string failure;
    int sheets = 0;
    std::shared_ptr<PrintJob> prev;
    // The job after this one, woken when this one is done.
    std::weak_ptr<PrintJob> next;
    // What the job waits for (its pages, the job before it) is signalled here, so that the
    // other jobs sleep on.
    std::condition_variable cv;
    // The job's thread sleeps on cv for pages: only then is it woken for them.
    bool waiting = false;

    // Fixed at creation.
    std::shared_ptr<JobShared> shared;
    JobTarget target;
    std::function<void(int)> hook;
    // Where the job's pages are prepared; a job of one sheet, among others running side by
    // side, prepares its first pages itself (`prepareHere`): no hand-over to a worker and
    // back a page.
    Workers* pageWorkers = nullptr;
    bool prepareHere = false;
    QString plannedPath;
    int plannedNumber = 1;
    std::string tempPath;
    int fd = -1;
    int cupsJob = 0;

    void run() noexcept;
    // Lets go of whatever the job made; never raises.
    void discard() noexcept;

private:
    void publish();
    std::string cannotWrite(const std::string& why) const;

    _http_s* http_ = nullptr;
};
