#include "Runner.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "OutputNames.h"
#include "Workers.h"

namespace {
constexpr std::size_t HeldPages = 8;
// Pages queued that wake a job sleeping for them.
constexpr std::size_t WakeAtPages = kPagesQueued / 2;
// Pages queued for a job hold at most this many bytes of texts and layouts (one at least).
constexpr std::size_t MaxQueuedWeight = 2 << 20;
// Pages of a sheet held back until it is whole, as bytes (one at least).
constexpr std::size_t MaxHeldWeight = 1 << 20;

// What the allocator adds to each block it hands out, as far as it counts here: a header and
// the rounding up to its 16-byte steps.
constexpr std::size_t BlockCost = 32;

std::size_t weightOf(const TextOp& op) {
    std::size_t bytes = sizeof(TextOp) + op.text.size() + BlockCost;
    if (op.line) {
        // A line of many short runs (right-to-left words, emoji) weighs mostly in its blocks.
        bytes += sizeof(text::Line) + 2 * BlockCost;
        for (const text::Run& run : op.line->runs)
            bytes += sizeof(text::Run) + run.text.size() + run.glyphs.size() * sizeof(text::Glyph) +
                     run.clusters.size() * sizeof(text::Cluster) + 3 * BlockCost;
    }
    return bytes;
}
} // namespace

JobRunner::JobRunner(std::function<void()> idle)
    : idle_(std::move(idle)), shared_(std::make_shared<JobShared>()) {
    // Beyond four workers a job gets little faster while its memory grows.
    const int n = std::clamp(QThread::idealThreadCount(), 1, 4);
    jobThreads_ = std::make_unique<Workers>(n);
    pageWorkers_ = std::make_unique<Workers>(n);
    inFlightLimit_ = n;
}

JobRunner::~JobRunner() {
    endCommand(false);
    // The workers end once the jobs' last tasks are done.
    jobThreads_.reset();
    pageWorkers_.reset();
}

void JobRunner::setStatusHandler(std::function<void(const std::string&)> handler) {
    status_ = std::move(handler);
}

void JobRunner::setPageHook(std::function<void(int)> hook) {
    std::lock_guard lock(shared_->m);
    shared_->hook = std::move(hook);
}

QString JobRunner::lastOutputFile() const {
    std::lock_guard lock(shared_->m);
    return shared_->lastOutput;
}

void JobRunner::waitFor(const std::function<bool()>& done) {
    for (;;) {
        {
            std::unique_lock lock(shared_->m);
            if (done()) return;
            // The open job may sleep on pages it was not yet woken for.
            if (current_ && current_->waiting && !current_->pages.empty())
                current_->cv.notify_one();
            shared_->commandWaits = true;
            const bool ready = shared_->cv.wait_for(lock, std::chrono::milliseconds(20), done);
            shared_->commandWaits = false;
            if (ready) return;
        }
        if (idle_) idle_();
    }
}

bool JobRunner::failedLocked() const {
    for (const auto& job : jobs_)
        if (job->done && (job->state == PrintJob::Failed)) return true;
    return false;
}

void JobRunner::precheck(const JobTarget& target) {
    if (target.pdf) {
        const QString planned =
            QFileInfo(NumberedFileName(target.fileName, 1, target.numbered)).absoluteFilePath();
        const std::string dir = LocalPath(QFileInfo(planned).absolutePath());
        struct stat st {};
        int error = 0;
        if (::stat(dir.c_str(), &st) != 0)
            error = errno;
        else if (!S_ISDIR(st.st_mode))
            error = ENOTDIR;
        else if (::access(dir.c_str(), W_OK | X_OK) != 0)
            error = errno;
        if (error)
            throw EPrinter("Cannot create the file \"" + LocalPath(planned) +
                           "\": " + std::strerror(error));
        return;
    }
    const std::string refusal = CupsQueues::Refusal(target.queue);
    if (!refusal.empty()) throw EPrinter(refusal);
}

void JobRunner::beginSheet(const JobTarget& target, bool bound) {
    if (aborted_) throw EPrinter("Printing was stopped");
    {
        std::unique_lock lock(shared_->m);
        if (failedLocked()) {
            lock.unlock();
            // This sheet counts: the command has more than the sheets begun so far, however
            // soon the failure was noticed.
            raiseFailure({}, true);
        }
    }
    // A bound job takes the sheets of one target; another target starts a job of its own.
    if (current_ && (!(target == target_) || bound != bound_)) {
        std::lock_guard lock(shared_->m);
        current_->closed = true;
        current_->cv.notify_one();
        current_.reset();
    }
    // Asked once a command, not once a sheet: a queue's state is a request to the server.
    if (!checked_ || !(target == target_)) {
        precheck(target);
        checked_ = true;
    }
    target_ = target;
    bound_ = bound;
    inSheet_ = true;
    ++sheets_;
    page_ = {};
}

void JobRunner::addText(TextOp op) {
    page_.weight += weightOf(op);
    page_.ops.push_back(std::move(op));
}

std::shared_ptr<PrintJob> JobRunner::startJob(bool run) {
    waitFor([&] {
        int active = 0;
        for (const auto& job : jobs_)
            if (!job->done) ++active;
        // Files of a sheet each queue as many again ahead of the threads, so that a thread done
        // with one takes the next at once and the command seldom waits for one to end. (A
        // queue's jobs do not: each one created waits on the server.)
        const bool ahead = !bound_ && target_.pdf;
        return active < (ahead ? 2 * inFlightLimit_ : inFlightLimit_) || failedLocked();
    });
    if (cancelled_) return nullptr;
    {
        std::unique_lock lock(shared_->m);
        if (failedLocked()) {
            lock.unlock();
            raiseFailure();
        }
        // Jobs handed over or dropped have nothing more to say.
        jobs_.erase(std::remove_if(jobs_.begin(), jobs_.end(),
                                   [](const std::shared_ptr<PrintJob>& j) {
                                       return j->done && (j->state == PrintJob::Committed ||
                                                          j->state == PrintJob::Aborted);
                                   }),
                    jobs_.end());
    }
    auto job = std::make_shared<PrintJob>();
    job->shared = shared_;
    job->target = target_;
    job->pageWorkers = pageWorkers_.get();
    job->prepareHere = !bound_;
    {
        std::lock_guard lock(shared_->m);
        job->hook = shared_->hook;
    }
    if (target_.pdf) {
        int number = plannedNext_;
        // A file a sheet: past the command's first, the next number is planned unlooked-at.
        // Where it is taken, publishing takes the next free one, as it does for a file that
        // appears meanwhile: one lstat less a sheet, the same names.
        const QString name =
            !bound_ && plannedNext_ > 1
                ? NumberedFileName(target_.fileName, number, target_.numbered)
                : FindFreeFileName(target_.fileName, &number, plannedNext_, target_.numbered);
        job->plannedPath = QFileInfo(name).absoluteFilePath();
        job->plannedNumber = number;
        plannedNext_ = number + 1;
        const std::string dir = LocalPath(QFileInfo(job->plannedPath).absolutePath());
        if (jobs_.empty() && !last_) RemoveStaleJobTemporaries(dir);
        try {
            // A file a sheet saves a create and a rename each unnamed; a bound job's long
            // file keeps its hidden name, so that it shows while it is written.
            job->fd = CreateJobTemporary(dir, job->tempPath, !bound_);
        } catch (const std::runtime_error& e) {
            throw EPrinter("Cannot create the file \"" + LocalPath(job->plannedPath) +
                           "\": " + e.what());
        }
    } else {
        bool waited = false;
        auto retry = std::chrono::milliseconds(25);
        for (;;) {
            int id = 0;
            std::string error;
            const auto created =
                CupsQueues::CreateJob(target_.queue, target_.title, target_.options, &id, &error);
            if (created == CupsQueues::Created::Ok) {
                job->cupsJob = id;
                break;
            }
            if (created == CupsQueues::Created::Failed) {
                if (waited && status_) status_("");
                throw EPrinter("Printer error: \"" + target_.queue +
                               "\" did not take the job: " + error);
            }
            // The queue is full: wait, with the window live, until it takes jobs again.
            if (!waited && status_)
                status_("Waiting for the printer \"" + target_.queue + "\": its queue is full");
            // Soon at first, for a server that holds a handful of jobs; less often later: a
            // full queue keeps the printer busy meanwhile.
            const auto until = std::chrono::steady_clock::now() + retry;
            retry = std::min(retry * 2, std::chrono::milliseconds(400));
            waited = true;
            while (std::chrono::steady_clock::now() < until) {
                if (idle_) idle_();
                if (aborted_) throw EPrinter("Printing was stopped");
                if (cancelled_) return nullptr;
                QThread::msleep(10);
            }
        }
        if (waited && status_) status_("");
    }
    {
        std::lock_guard lock(shared_->m);
        job->prev = last_;
        if (last_) last_->next = job;
        last_ = job;
        jobs_.push_back(job);
    }
    if (run) submitJob(job);
    return job;
}

void JobRunner::submitJob(const std::shared_ptr<PrintJob>& job) {
    // No future: a job tells its end through its state, and a future's shared state is made
    // ready through call_once, a futex wake-up of every file.
    jobThreads_->post([job] { job->run(); });
}

void JobRunner::endPage(const PageGeometry& geometry, bool lastOfSheet) {
    page_.geometry = geometry;
    page_.sheet = sheets_;
    page_.lastOfSheet = lastOfSheet;
    const std::size_t ops = page_.ops.size();
    held_.push_back(std::move(page_));
    page_ = {};
    // Mostly as many as the page before.
    page_.ops.reserve(ops);
    // A sheet's pages wait until it is whole, so a dropped sheet leaves nothing; a long one
    // (a listing) streams on past a few pages or bytes, and once it streams, each page goes
    // as it ends, so memory stays bounded.
    std::size_t heldWeight = 0;
    for (const RecordedPage& page : held_)
        heldWeight += page.weight;
    if (lastOfSheet || sheetStreamed_ || held_.size() > HeldPages || heldWeight > MaxHeldWeight)
        sendHeld();
}

void JobRunner::sendHeld() {
    if (cancelled_) {
        held_.clear();
        return;
    }
    {
        std::unique_lock lock(shared_->m);
        if (failedLocked()) {
            lock.unlock();
            raiseFailure();
        }
    }
    // A new job that all the pages held fit into starts with them there: its thread need not
    // sleep for them and be woken (a job for each sheet: its one page).
    std::size_t heldWeight = 0;
    for (const RecordedPage& page : held_)
        heldWeight += page.weight;
    const bool fits = held_.size() < kPagesQueued && heldWeight < MaxQueuedWeight;
    std::shared_ptr<PrintJob> unsubmitted;
    if (!current_) {
        try {
            current_ = startJob(!fits);
        } catch (const EPrinter& e) {
            raiseFailure(e.what());
        }
        if (fits) unsubmitted = current_;
    }
    // Whichever way this ends, the job runs: only then is it ever done.
    struct Submit {
        JobRunner& runner;
        std::shared_ptr<PrintJob>& job;
        ~Submit() {
            if (job) runner.submitJob(job);
        }
    } submit{*this, unsubmitted};
    auto job = current_;
    // Freed here, once the lock is let go.
    std::vector<std::vector<TextOp>> spent;
    while (!held_.empty()) {
        if (job)
            waitFor([&] {
                return (job->pages.size() < kPagesQueued &&
                        (job->pages.empty() || job->pagesWeight < MaxQueuedWeight)) ||
                       job->done;
            });
        // Cancelled while it waited: the pages go nowhere.
        if (cancelled_ || !job) {
            held_.clear();
            return;
        }
        bool wake = false;
        {
            std::unique_lock lock(shared_->m);
            if (job->done) {
                lock.unlock();
                raiseFailure();
            }
            if (spent.empty()) spent.swap(shared_->spent);
            job->pagesWeight += held_.front().weight;
            job->pages.push_back(std::move(held_.front()));
            held_.pop_front();
            sheetStreamed_ = true;
            // A sleeping job is woken for several pages at once, not for each: once half the
            // queue is there; the rest wakes it when the command waits or closes the job.
            wake = job->waiting &&
                   (job->pages.size() >= WakeAtPages || job->pagesWeight >= MaxQueuedWeight / 2);
        }
        if (wake) job->cv.notify_one();
    }
}

void JobRunner::endSheet() {
    inSheet_ = false;
    sheetStreamed_ = false;
    if (!current_) return;
    std::lock_guard lock(shared_->m);
    ++current_->sheets;
    if (!bound_) {
        current_->closed = true;
        current_->cv.notify_one();
        current_.reset();
    }
}

void JobRunner::abortSheet() noexcept {
    page_ = {};
    held_.clear();
    inSheet_ = false;
    const bool streamed = sheetStreamed_;
    sheetStreamed_ = false;
    // Pages of the sheet already in its job cannot be taken back: that job is dropped. A
    // bound job only gets there with a sheet of many pages, which this program's commands
    // never bind with others.
    if (!current_ || (bound_ && !streamed)) return;
    std::lock_guard lock(shared_->m);
    if (!current_->committing) current_->cancelled = true;
    current_->closed = true;
    current_->cv.notify_one();
    current_.reset();
}

void JobRunner::closeAndWaitForJobs() {
    {
        std::lock_guard lock(shared_->m);
        if (current_) {
            current_->closed = true;
            current_->cv.notify_one();
        }
    }
    current_.reset();
    waitFor([&] {
        for (const auto& job : jobs_)
            if (!job->done) return false;
        return true;
    });
}

void JobRunner::raiseFailure(const std::string& here, bool anotherSheet) {
    // Every job before the failure is handed over first, so the message is exact.
    closeAndWaitForJobs();
    std::string message = here;
    int printed = 0;
    {
        std::lock_guard lock(shared_->m);
        for (const auto& job : jobs_)
            if (job->state == PrintJob::Failed) {
                message = job->failure;
                break;
            }
        printed = shared_->printedSheets;
    }
    const int sheets = sheets_ + (anotherSheet ? 1 : 0);
    resetCommand();
    if (message.empty()) message = "Printer error: the job failed";
    if (sheets > 1) {
        message += ". ";
        if (printed == 0)
            message += "No sheet was printed.";
        else if (printed == 1)
            message += "Sheet 1 was printed.";
        else
            message += "Sheets 1 to " + std::to_string(printed) + " were printed.";
    }
    throw EPrinter(message);
}

void JobRunner::resetCommand() {
    const int sheets = sheets_;
    cancelled_ = false;
    current_.reset();
    last_.reset();
    jobs_.clear();
    sheets_ = 0;
    plannedNext_ = 1;
    checked_ = false;
    inSheet_ = false;
    sheetStreamed_ = false;
    page_ = {};
    held_.clear();
    std::lock_guard lock(shared_->m);
    // A command is reset again on its way out: what it handed over stays known.
    if (sheets > 0) {
        handedOver_ = shared_->printedSheets;
        sentJobs_.swap(shared_->sentJobs);
    }
    shared_->printedSheets = 0;
    shared_->sentJobs.clear();
    shared_->spent.clear();
}

void JobRunner::cancelCommand() noexcept {
    cancelled_ = true;
    page_ = {};
    held_.clear();
    std::lock_guard lock(shared_->m);
    // A job already being handed over is whole: it stays.
    for (const auto& job : jobs_) {
        if (!job->done && !job->committing) job->cancelled = true;
        job->cv.notify_one();
    }
    if (current_) current_->closed = true;
    current_.reset();
}

void JobRunner::endCommand(bool raise) {
    try {
        if (inSheet_) abortSheet();
        closeAndWaitForJobs();
        bool failed = false;
        {
            std::lock_guard lock(shared_->m);
            failed = failedLocked();
        }
        // A command cancelled by the user does not report what went wrong meanwhile.
        if (failed && raise && !cancelled_) raiseFailure();
    } catch (...) {
        resetCommand();
        if (raise) throw;
        return;
    }
    resetCommand();
}

void JobRunner::abortAll() noexcept {
    aborted_ = true;
    {
        std::lock_guard lock(shared_->m);
        for (const auto& job : jobs_) {
            if (!job->done && !job->committing) job->cancelled = true;
            job->cv.notify_one();
        }
    }
    // The workers drop their own output; give them a moment, then nothing waits longer.
    {
        std::unique_lock lock(shared_->m);
        shared_->cv.wait_for(lock, std::chrono::seconds(2), [&] {
            for (const auto& job : jobs_)
                if (!job->done) return false;
            return true;
        });
    }
    std::lock_guard lock(shared_->m);
    for (const auto& job : jobs_) {
        if (job->done || job->committing) continue;
        if (!job->tempPath.empty()) ::unlink(job->tempPath.c_str());
        if (!job->target.pdf && job->cupsJob > 0)
            CupsQueues::CancelJob(job->target.queue, job->cupsJob);
    }
}
