#include "Job.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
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
// Pages a worker takes at once, at most.
constexpr std::size_t kChunkPages = 4;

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
    std::deque<std::future<std::vector<Prepared>>> preparing;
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
            std::deque<std::size_t> weights; // of the chunks being prepared
            std::size_t preparingWeight = 0;
            std::vector<std::vector<TextOp>> spent; // handed back with the next pages taken
            // Appends a page prepared, in order; after a fault nothing more.
            auto append = [&](Prepared& p) {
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
                std::vector<Prepared> chunk = preparing.front().get();
                preparing.pop_front();
                preparingWeight -= weights.front();
                weights.pop_front();
                for (Prepared& p : chunk)
                    append(p);
            };
            const std::size_t workers = static_cast<std::size_t>(pageWorkers->size());
            const std::size_t ahead = 2 * workers;
            // Pages taken from the command, not yet given to a worker.
            std::deque<RecordedPage> taken;
            bool allTaken = false;
            for (;;) {
                bool arrived = false;
                bool wakeCommand = false;
                {
                    std::unique_lock lock(shared->m);
                    // Sleeps only with nothing to do: no page to give out, none being prepared.
                    if (taken.empty() && preparing.empty()) {
                        waiting = true;
                        cv.wait(lock, [&] { return !pages.empty() || closed || cancelled; });
                        waiting = false;
                    }
                    if (cancelled) throw JobCancelled{};
                    // Every page queued at once: the command, woken once, fills the queue again.
                    arrived = !pages.empty();
                    while (!pages.empty()) {
                        pagesWeight -= pages.front().weight;
                        taken.push_back(std::move(pages.front()));
                        pages.pop_front();
                    }
                    allTaken = closed;
                    for (auto& ops : spent)
                        shared->spent.push_back(std::move(ops));
                    wakeCommand = arrived && shared->commandWaits;
                }
                // Woken after the lock is let go, so that it does not wait for it at once.
                if (wakeCommand) shared->cv.notify_one();
                spent.clear();
                if (taken.empty() && preparing.empty() && allTaken) break;
                // The first pages only: a long sheet (a listing) goes on side by side.
                while (!taken.empty() && prepareHere && preparing.empty() &&
                       pageNo < kPreparedHere && fault.empty()) {
                    Prepared p = prepare(taken.front(), hook);
                    taken.pop_front();
                    append(p);
                }
                if (!fault.empty()) break;
                // The pages taken go out in chunks, a chunk to a worker: one hand-over and one
                // wake-up for several pages, yet each worker gets some.
                while (!taken.empty() && preparing.size() < ahead &&
                       preparingWeight <= kMaxPreparingWeight) {
                    const std::size_t n = std::clamp<std::size_t>(
                        (taken.size() + workers - 1) / workers, 1, kChunkPages);
                    std::vector<RecordedPage> chunk;
                    chunk.reserve(n);
                    std::size_t weight = 0;
                    while (chunk.size() < n && !taken.empty()) {
                        weight += taken.front().weight;
                        chunk.push_back(std::move(taken.front()));
                        taken.pop_front();
                    }
                    weights.push_back(weight);
                    preparingWeight += weight;
                    preparing.push_back(
                        pageWorkers->submit([chunk = std::move(chunk), hook = hook]() mutable {
                            std::vector<Prepared> out;
                            out.reserve(chunk.size());
                            for (RecordedPage& page : chunk) {
                                out.push_back(prepare(page, hook));
                                // The pages after a fault are not drawn.
                                if (!out.back().fault.empty()) break;
                            }
                            return out;
                        }));
                }
                // Waits for the first chunk where no more can go out, or nothing new came.
                if (!preparing.empty() &&
                    (!taken.empty() || !arrived || allTaken || preparing.size() >= ahead ||
                     preparingWeight > kMaxPreparingWeight))
                    take();
                while (!preparing.empty() && preparing.front().wait_for(std::chrono::seconds(0)) ==
                                                 std::future_status::ready)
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
    shared->cv.notify_one();
    after = next.lock();
    if (after) after->cv.notify_one();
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
