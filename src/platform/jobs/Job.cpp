#include "Job.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <stdexcept>
#include <unistd.h>

#include "OutputNames.h"
#include "Sinks.h"
#include "Workers.h"
#include "platform/TextCodec.h"
#include "platform/pdf/Document.h"

namespace {
// A page of a job as a worker prepared it, or the fault its hook raised before it was drawn
// (the pages before it are whole).
// Past this many bytes of texts and layouts being prepared, the job waits for the first.
constexpr std::size_t kMaxPreparingWeight = 2 << 20;
// Pages a job of its own sheet prepares itself before the rest go to the workers.
constexpr int kPreparedHere = 4;

struct Prepared {
    pdf::PreparedPage page;
    bool lastOfSheet = false;
    std::string fault;
    // The page's texts and layouts, done with.
    std::vector<TextOp> spent;
};

Prepared prepare(RecordedPage& page, const std::function<void(int)>& hook) {
    Prepared out;
    out.lastOfSheet = page.lastOfSheet;
    try {
        if (hook) hook(page.sheet);
    } catch (const std::exception& e) {
        out.fault = e.what();
    } catch (...) {
        out.fault = "Printer error: the job failed";
    }
    if (out.fault.empty()) out.page = PreparePage(page.geometry, page.ops);
    out.spent = std::move(page.ops);
    return out;
}
} // namespace

std::string PrintJob::cannotWrite(const std::string& why) const {
    return target.pdf ? "Cannot write " + LocalPath(plannedPath) + ": " + why
                      : "Printer error: \"" + target.queue + "\" did not take the job: " + why;
}

void PrintJob::publish() {
    const std::string path = PublishTemporary(tempPath, fd, plannedPath, plannedNumber,
                                              target.fileName, target.numbered);
    tempPath.clear();
    if (fd >= 0) {
        // An unnamed temporary is linked first and closed after; should close report a
        // failure after all, the file it named is not whole and goes again.
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) {
            const std::string why = std::strerror(errno);
            ::unlink(path.c_str());
            throw std::runtime_error(cannotWrite(why));
        }
    }
    std::lock_guard lock(shared->m);
    shared->lastOutput = QFile::decodeName(path.c_str());
}

void PrintJob::run() noexcept {
    State end = Failed;
    std::string why;
    int printed = 0;
    // Pages being prepared, in order; none outlives the job.
    std::deque<std::future<Prepared>> preparing;
    try {
        if (!target.pdf) {
            http_ = CupsQueues::Connect();
            std::string error;
            if (!CupsQueues::StartDocument(http_, target.queue, cupsJob, &error))
                throw std::runtime_error("Printer error: \"" + target.queue +
                                         "\" did not take the job: " + error);
        }
        FileSink fileSink(fd, cancelled);
        CupsSink cupsSink(http_, cancelled);
        pdf::Sink& sink = target.pdf ? static_cast<pdf::Sink&>(fileSink) : cupsSink;
        pdf::DocumentInfo info;
        info.title = FromQString(DecodeText(target.title));
        // A PDF file holds every copy, collated; a queue makes them itself.
        info.copies = target.pdf ? std::max(1, target.copies) : 1;
        // The cross-reference table waits beside the file it belongs to, on the disk the
        // user writes to, not in a /tmp that may be memory.
        if (target.pdf) info.spoolFolder = LocalPath(QFileInfo(plannedPath).absolutePath());
        int pageNo = 0;
        int wholeSheets = 0;
        std::string fault;
        try {
            pdf::Document doc(sink, info);
            std::deque<std::size_t> weights; // of the pages being prepared
            std::size_t preparingWeight = 0;
            std::vector<std::vector<TextOp>> spent; // handed back with the next page taken
            // Appends a page prepared, in order; after a fault nothing more.
            auto append = [&](Prepared p) {
                if (!p.spent.empty()) spent.push_back(std::move(p.spent));
                if (!fault.empty()) return;
                if (!p.fault.empty()) {
                    fault = p.fault;
                    return;
                }
                doc.add(std::move(p.page));
                ++pageNo;
                if (p.lastOfSheet) ++wholeSheets;
            };
            auto take = [&] {
                Prepared p = preparing.front().get();
                preparing.pop_front();
                preparingWeight -= weights.front();
                weights.pop_front();
                append(std::move(p));
            };
            const std::size_t ahead = 2 * static_cast<std::size_t>(pageWorkers->size());
            for (;;) {
                RecordedPage page;
                {
                    std::unique_lock lock(shared->m);
                    cv.wait(lock, [&] { return !pages.empty() || closed || cancelled; });
                    if (cancelled) throw JobCancelled{};
                    if (pages.empty()) break;
                    page = std::move(pages.front());
                    pages.pop_front();
                    pagesWeight -= page.weight;
                    for (auto& ops : spent)
                        shared->spent.push_back(std::move(ops));
                    // The command may wait for room in the queue.
                    shared->cv.notify_all();
                }
                spent.clear();
                // The first pages only: a long sheet (a listing) goes on side by side.
                if (prepareHere && preparing.empty() && pageNo < kPreparedHere) {
                    append(prepare(page, hook));
                    if (!fault.empty()) break;
                    continue;
                }
                weights.push_back(page.weight);
                preparingWeight += page.weight;
                preparing.push_back(
                    pageWorkers->submit([page = std::move(page), hook = hook]() mutable {
                        return prepare(page, hook);
                    }));
                while (preparing.size() > ahead || preparingWeight > kMaxPreparingWeight ||
                       (!preparing.empty() && preparing.front().wait_for(std::chrono::seconds(0)) ==
                                                  std::future_status::ready))
                    take();
                if (!fault.empty()) break;
            }
            while (!preparing.empty())
                take();
            if (!fault.empty() && pageNo == 0) throw std::runtime_error(fault);
            if (pageNo > 0) doc.finish();
        } catch (const pdf::WriteError& e) {
            throw std::runtime_error(cannotWrite(e.what()));
        }
        // A named temporary is closed before it is published, so that a failure that close
        // reports (a network file system's) stops it; an unnamed one stays open to be linked.
        if (target.pdf && !tempPath.empty()) {
            const int closing = fd;
            fd = -1;
            if (::close(closing) != 0) throw std::runtime_error(cannotWrite(std::strerror(errno)));
        }
        // Handed over only after the job before it, so output comes in sheet order and a
        // failure leaves no hole.
        {
            std::unique_lock lock(shared->m);
            cv.wait(lock, [&] { return !prev || prev->done || cancelled; });
            if (cancelled) throw JobCancelled{};
            if (prev && (prev->state == Failed || prev->state == Skipped)) {
                end = Skipped;
                throw JobCancelled{};
            }
            if (pageNo == 0) throw JobCancelled{};
            committing = true;
        }
        if (target.pdf) {
            publish();
        } else {
            const std::string answer = CupsQueues::FinishDocument(http_, target.queue);
            CupsQueues::Close(http_);
            http_ = nullptr;
            if (!answer.empty())
                throw std::runtime_error("Printer error: \"" + target.queue +
                                         "\" did not take the job: " + answer);
            {
                std::lock_guard lock(shared->m);
                shared->sentJobs.push_back(cupsJob);
            }
            cupsJob = 0;
        }
        end = Committed;
        printed = wholeSheets;
        // The pages before a fault were handed over; the job still failed there.
        if (!fault.empty()) {
            end = Failed;
            why = fault;
        }
    } catch (const JobCancelled&) {
        if (end != Skipped) end = Aborted;
    } catch (const std::exception& e) {
        end = Failed;
        why = e.what();
    } catch (...) {
        end = Failed;
        why = "Printer error: the job failed";
    }
    for (auto& p : preparing)
        p.wait();
    preparing.clear();
    if (end != Committed && printed == 0) discard();
    std::shared_ptr<PrintJob> after; // let go of after the lock
    std::lock_guard lock(shared->m);
    state = end;
    failure = why;
    shared->printedSheets += printed;
    done = true;
    prev.reset();
    pages.clear();
    shared->cv.notify_all();
    after = next.lock();
    if (after) after->cv.notify_all();
}

void PrintJob::discard() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tempPath.empty()) ::unlink(tempPath.c_str());
    tempPath.clear();
    if (http_) CupsQueues::Close(http_);
    http_ = nullptr;
    if (cupsJob > 0) CupsQueues::CancelJob(target.queue, cupsJob);
    cupsJob = 0;
}
