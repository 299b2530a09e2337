#include "Job.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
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
// A chunk of several pages holds at most this many bytes of texts and layouts: heavy pages
// (a listing's long lines) go one a chunk, so what waits in finished chunks stays small.
constexpr std::size_t kChunkWeight = kMaxPreparingWeight / 8;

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
struct Chunk;
// Where the workers say that a chunk is ready; the job sleeps here for the one it awaits.
struct ChunksDone {
    std::mutex m;
    std::condition_variable cv;
    const Chunk* awaited = nullptr;
};

// Pages a worker prepares in one go, in order.
struct Chunk {
    std::vector<RecordedPage> in;
    std::vector<Prepared> out;
    std::exception_ptr error;
    std::size_t weight = 0, pages = 0;
    ChunksDone* done = nullptr;
    const std::function<void(int)>* hook = nullptr;
    std::atomic<bool> ready{false};

    void prepareAll() noexcept {
        try {
            out.reserve(in.size());
            for (RecordedPage& page : in) {
                out.push_back(prepare(page, *hook));
                // The pages after a fault are not drawn.
                if (!out.back().fault.empty()) break;
            }
        } catch (...) {
            error = std::current_exception();
        }
        in.clear();
        // Told under the lock: once the job sees it ready, nothing here touches it again.
        std::lock_guard lock(done->m);
        ready.store(true, std::memory_order_release);
        if (done->awaited == this) done->cv.notify_one();
    }
};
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
    // Pages being prepared, in chunks, in order; none outlives the job.
    ChunksDone chunks;
    std::deque<Chunk> preparing;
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
            std::size_t preparingWeight = 0, preparingPages = 0;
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
                Chunk& c = preparing.front();
                if (!c.ready.load(std::memory_order_acquire)) {
                    std::unique_lock lock(chunks.m);
                    chunks.awaited = &c;
                    chunks.cv.wait(lock, [&] { return c.ready.load(std::memory_order_relaxed); });
                    chunks.awaited = nullptr;
                }
                std::vector<Prepared> out = std::move(c.out);
                const std::exception_ptr error = c.error;
                preparingWeight -= c.weight;
                preparingPages -= c.pages;
                preparing.pop_front();
                if (error) std::rethrow_exception(error);
                for (Prepared& p : out)
                    append(p);
            };
            const std::size_t workers = static_cast<std::size_t>(pageWorkers->size());
            // Pages taken and not yet written, at most (and kMaxPreparingWeight).
            const std::size_t ahead = 4 * workers;
            // Pages taken from the command, not yet given to a worker.
            std::deque<RecordedPage> taken;
            std::size_t takenWeight = 0;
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
                    // As many pages at once as there is room for: the command, woken once, fills
                    // the queue again.
                    while (!pages.empty() &&
                           ((taken.empty() && preparing.empty()) ||
                            (taken.size() + preparingPages < ahead &&
                             takenWeight + preparingWeight < kMaxPreparingWeight))) {
                        pagesWeight -= pages.front().weight;
                        takenWeight += pages.front().weight;
                        taken.push_back(std::move(pages.front()));
                        pages.pop_front();
                        arrived = true;
                    }
                    allTaken = closed && pages.empty();
                    for (auto& ops : spent)
                        shared->spent.push_back(std::move(ops));
                    wakeCommand =
                        arrived && shared->commandWaits && pages.size() <= kPagesQueued / 2;
                }
                // Woken after the lock is let go, so that it does not wait for it at once.
                if (wakeCommand) shared->cv.notify_one();
                spent.clear();
                if (taken.empty() && preparing.empty() && allTaken) break;
                // The first pages only: a long sheet (a listing) goes on side by side.
                while (!taken.empty() && prepareHere && preparing.empty() &&
                       pageNo < kPreparedHere && fault.empty()) {
                    takenWeight -= taken.front().weight;
                    Prepared p = prepare(taken.front(), hook);
                    taken.pop_front();
                    append(p);
                }
                if (!fault.empty()) break;
                // The pages taken go out in chunks, a chunk to a worker: one hand-over and one
                // wake-up for several pages.
                while (!taken.empty()) {
                    // Whole chunks where there are enough pages: fewer workers woken, each for
                    // longer; a few pages at the end of what came go out as one chunk.
                    const std::size_t n = std::min(taken.size(), kChunkPages);
                    Chunk& c = preparing.emplace_back();
                    c.done = &chunks;
                    c.hook = &hook;
                    c.in.reserve(n);
                    while (c.in.size() < n && !taken.empty() &&
                           (c.in.empty() || c.weight + taken.front().weight <= kChunkWeight)) {
                        c.weight += taken.front().weight;
                        c.in.push_back(std::move(taken.front()));
                        taken.pop_front();
                    }
                    c.pages = c.in.size();
                    takenWeight -= c.weight;
                    preparingWeight += c.weight;
                    preparingPages += c.pages;
                    pageWorkers->post([chunk = &c] { chunk->prepareAll(); });
                }
                // Waits for the first chunk where nothing new came or no more may be taken.
                if (!preparing.empty() && (!arrived || allTaken || preparingPages >= ahead ||
                                           preparingWeight >= kMaxPreparingWeight))
                    take();
                while (!preparing.empty() &&
                       preparing.front().ready.load(std::memory_order_acquire))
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
    {
        std::unique_lock lock(chunks.m);
        for (Chunk& c : preparing) {
            chunks.awaited = &c;
            chunks.cv.wait(lock, [&] { return c.ready.load(std::memory_order_relaxed); });
        }
        chunks.awaited = nullptr;
    }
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
