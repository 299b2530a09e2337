#include "PrintJobs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "PdfConcat.h"
#include "TextCodec.h"
#include "TextEngine.h"
#include "text/Units.h"

namespace {
constexpr std::size_t PagesQueued = 16;
constexpr std::size_t HeldPages = 8;
constexpr const char* TempPrefix = ".pagepair-";
constexpr const char* TempSuffix = ".pdf.part";

std::string local(const QString& s) {
    return QFile::encodeName(s).toStdString();
}

std::string errnoText(int error) {
    return std::strerror(error);
}

struct Cancelled {};

// A dangling link is taken too: publishing will not replace it.
bool nameTaken(const QString& path) {
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes our own temporaries that a killed run left in the folder.
void removeStaleTemporaries(const std::string& dir) {
    RemoveStaleTemporaries(dir, TempPrefix, TempSuffix, StaleTemporarySeconds);
}

// A job's pages kept on disk to be drawn again for its further copies, so memory does not
// grow with the job.
class PageSpool {
public:
    PageSpool() : file_(std::tmpfile()) {}
    ~PageSpool() {
        if (file_) std::fclose(file_);
    }
    bool ok() const { return file_ != nullptr; }
    void write(const RecordedPage& page) {
        put(&page.geometry, sizeof page.geometry);
        putSize(page.ops.size());
        for (const TextOp& op : page.ops) {
            putString(op.font.Name());
            const int numbers[] = {
                op.font.Size(), static_cast<int>(op.font.Style()), op.x,
                op.y,           op.rightEdge.has_value(),          op.rightEdge.value_or(0)};
            put(numbers, sizeof numbers);
            putString(op.text);
        }
    }
    void rewind() { std::rewind(file_); }
    bool read(RecordedPage& page) {
        page.ops.clear();
        if (std::fread(&page.geometry, sizeof page.geometry, 1, file_) != 1) return false;
        const std::size_t n = getSize();
        for (std::size_t i = 0; i < n; ++i) {
            TextOp op;
            op.font.SetName(getString());
            int numbers[6] = {};
            get(numbers, sizeof numbers);
            op.font.SetSize(numbers[0]);
            op.font.SetStyle(static_cast<TFontStyles>(numbers[1]));
            op.x = numbers[2];
            op.y = numbers[3];
            if (numbers[4]) op.rightEdge = numbers[5];
            op.text = getString();
            page.ops.push_back(std::move(op));
        }
        return true;
    }
    bool failed() const { return !file_ || std::ferror(file_); }

private:
    void put(const void* p, std::size_t n) { std::fwrite(p, 1, n, file_); }
    void get(void* p, std::size_t n) {
        if (std::fread(p, 1, n, file_) != n)
            throw std::runtime_error("cannot read the copies back");
    }
    void putSize(std::size_t n) { put(&n, sizeof n); }
    std::size_t getSize() {
        std::size_t n = 0;
        get(&n, sizeof n);
        return n;
    }
    void putString(const std::string& s) {
        putSize(s.size());
        put(s.data(), s.size());
    }
    std::string getString() {
        std::string s(getSize(), '\0');
        if (!s.empty()) get(s.data(), s.size());
        return s;
    }
    FILE* file_;
};
} // namespace

QString NumberedFileName(const QString& wanted, int number, bool numbered) {
    QString name = wanted.isEmpty() ? QStringLiteral("Pagepair.pdf") : wanted;
    if (QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".pdf");
    if (number < 1) number = 1;
    if (number == 1 && !numbered) return name;
    const QString suffix = QFileInfo(name).suffix();
    const QString stem = name.left(name.size() - suffix.size() - 1);
    return stem + "-" + QString::number(number) + "." + suffix;
}

QString FindFreeFileName(const QString& wanted, int* number, int from, bool numbered) {
    int i = from < 2 ? 1 : from;
    while (nameTaken(NumberedFileName(wanted, i, numbered)))
        ++i;
    if (number) *number = i;
    return NumberedFileName(wanted, i, numbered);
}

void DrawRecordedTexts(cairo_t* cr, const PageGeometry& g, const std::vector<TextOp>& ops) {
    // Each call draws a page of its own: white boxes only where they cover something.
    TextEngine::BeginPage(cr);
    cairo_save(cr);
    cairo_scale(cr, text::kPointsPerPixel, text::kPointsPerPixel);
    cairo_translate(cr, g.originX, g.originY);
    const double paperEdge = g.paperWidth - g.originX;
    for (const TextOp& op : ops)
        TextEngine::DrawText(cr, op.font, text::kDeviceDpi, op.x, op.y, op.text,
                             op.rightEdge ? std::min<double>(*op.rightEdge, paperEdge) : paperEdge,
                             op.rightEdge.has_value());
    TextEngine::EndPage(cr);
    cairo_restore(cr);
}

struct JobShared {
    std::mutex m;
    std::condition_variable cv;
    QString lastOutput;
    std::function<void(int)> hook;
    // Sheets of the running command whose jobs were handed over.
    int printedSheets = 0;
    // The CUPS jobs of the running command handed over, by their ids.
    std::vector<int> sentJobs;
};

class PrintJob {
public:
    enum State { Running, Committed, Aborted, Failed, Skipped };

    // All under shared->m.
    std::deque<RecordedPage> pages;
    bool closed = false;
    std::atomic<bool> cancelled{false};
    bool committing = false;
    bool done = false;
    State state = Running;
    std::string failure;
    int sheets = 0;
    std::shared_ptr<PrintJob> prev;

    // Fixed at creation.
    std::shared_ptr<JobShared> shared;
    JobTarget target;
    std::function<void(int)> hook;
    // Where a bound job's parts are drawn; none: the job draws its one part itself.
    QThreadPool* chunkPool = nullptr;
    QString plannedPath;
    int plannedNumber = 1;
    std::string tempPath;
    int fd = -1;
    int cupsJob = 0;

    void run() noexcept;
    // Lets go of whatever the job made; never raises.
    void discard() noexcept;

private:
    cairo_status_t write(const char* data, std::size_t length);
    bool flush();
    // Hands bytes to the sink, raising when it took no more.
    void send(const char* data, std::size_t length);
    void checkWritten();
    void publish();
    std::string cannotWrite() const {
        return target.pdf
                   ? "Cannot write " + local(plannedPath) + ": " + writeError_
                   : "Printer error: \"" + target.queue + "\" did not take the job: " + writeError_;
    }

    _http_s* http_ = nullptr;
    std::string buffer_;
    std::string writeError_;
};

cairo_status_t PrintJob::write(const char* data, std::size_t length) {
    if (cancelled) return CAIRO_STATUS_WRITE_ERROR;
    if (!writeError_.empty()) return CAIRO_STATUS_WRITE_ERROR;
    buffer_.append(data, length);
    if (buffer_.size() >= 64 * 1024 && !flush()) return CAIRO_STATUS_WRITE_ERROR;
    return CAIRO_STATUS_SUCCESS;
}

bool PrintJob::flush() {
    if (!writeError_.empty()) return false;
    if (buffer_.empty()) return true;
    if (target.pdf) {
        const char* p = buffer_.data();
        std::size_t left = buffer_.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                writeError_ = errnoText(n < 0 ? errno : ENOSPC);
                return false;
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    } else if (!CupsQueues::Write(http_, buffer_.data(), buffer_.size())) {
        writeError_ = "the connection to the print server was lost";
        return false;
    }
    buffer_.clear();
    return true;
}

void PrintJob::checkWritten() {
    if (cancelled) throw Cancelled{};
    if (!writeError_.empty()) throw std::runtime_error(cannotWrite());
}

void PrintJob::send(const char* data, std::size_t length) {
    if (write(data, length) != CAIRO_STATUS_SUCCESS) checkWritten();
    checkWritten();
}

namespace {
// A part of a job, drawn by a worker of its own into a PDF of its own.
struct Chunk {
    std::string pdf;
    int pages = 0;
    int wholeSheets = 0;
    // A fault before a page's drawing began: the pages before it are whole.
    std::string fault;
    // A fault in the middle of drawing: the part is lost.
    std::string error;
};

// Held by a worker while its surface copies the whole table of a font costly to embed (15 MB
// for a CJK font), so that one such copy exists at a time, not one per worker.
std::mutex costlyFontGate;

cairo_status_t appendChunk(void* pdf, const unsigned char* data, unsigned length) {
    static_cast<std::string*>(pdf)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

Chunk drawChunk(const std::vector<RecordedPage>& pages, const std::function<void(int)>& hook,
                const std::string& title, const std::atomic<bool>& cancelled) noexcept {
    Chunk chunk;
    cairo_surface_t* surface = nullptr;
    cairo_t* cr = nullptr;
    int costlyFonts = 0;
    try {
        for (const RecordedPage& page : pages) {
            if (cancelled) break;
            try {
                if (hook) hook(page.sheet);
            } catch (const std::exception& e) {
                chunk.fault = e.what();
            } catch (...) {
                chunk.fault = "Printer error: the job failed";
            }
            if (!chunk.fault.empty()) break;
            const PageGeometry& g = page.geometry;
            if (!surface) {
                surface = cairo_pdf_surface_create_for_stream(appendChunk, &chunk.pdf, g.widthPt,
                                                              g.heightPt);
                cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Pagepair");
                if (!title.empty())
                    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE,
                                                   FromQString(DecodeText(title)).c_str());
                cr = cairo_create(surface);
                // Fonts costly to embed come from subsets that hold the part's characters.
                std::vector<TextEngine::FontText> texts;
                for (const RecordedPage& p : pages)
                    for (const TextOp& op : p.ops)
                        texts.push_back({&op.font, &op.text});
                TextEngine::UseFontSubsets(surface, texts);
            } else {
                cairo_pdf_surface_set_size(surface, g.widthPt, g.heightPt);
            }
            DrawRecordedTexts(cr, g, page.ops);
            // A context in error draws nothing more: the page would come out short.
            if (cairo_status(cr) != CAIRO_STATUS_SUCCESS)
                throw std::runtime_error(std::string("Printer error: ") +
                                         cairo_status_to_string(cairo_status(cr)));
            {
                // A page is set in the PDF here: a costly font new on the surface is looked
                // over whole.
                const int drawn = TextEngine::CostlyFontsDrawn(surface);
                std::unique_lock gate(costlyFontGate, std::defer_lock);
                if (drawn > costlyFonts) gate.lock();
                TextEngine::GlyphTurn turn;
                cairo_show_page(cr);
                costlyFonts = drawn;
            }
            ++chunk.pages;
            if (page.lastOfSheet) ++chunk.wholeSheets;
        }
    } catch (const std::exception& e) {
        chunk.error = e.what();
    } catch (...) {
        chunk.error = "Printer error: the job failed";
    }
    if (cr) {
        TextEngine::GlyphTurn turn;
        cairo_destroy(cr);
    }
    if (surface) {
        {
            // The fonts are subset here, each from a copy of its whole table.
            std::unique_lock gate(costlyFontGate, std::defer_lock);
            if (costlyFonts > 0) gate.lock();
            TextEngine::GlyphTurn turn;
            cairo_surface_finish(surface);
        }
        if (chunk.error.empty() && cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            chunk.error = std::string("Printer error: ") +
                          cairo_status_to_string(cairo_surface_status(surface));
        TextEngine::GlyphTurn turn;
        cairo_surface_destroy(surface);
    }
    return chunk;
}

// Pages of a bound job per part: big enough that a part's fonts are embedded rarely, small
// enough that the parts of a long job keep every worker busy.
constexpr std::size_t ChunkPages = 32;

// Allocations from this size are mapped, and unmapped when freed: far below a CJK font's
// table, above what drawing a part allocates in one piece.
constexpr int MmapThreshold = 4 << 20;
// Free memory at the top of an arena from this size is given back to the system.
constexpr int TrimThreshold = 1 << 20;
} // namespace

void PrintJob::publish() {
    const QString dir = QFileInfo(plannedPath).absolutePath();
    for (int n = plannedNumber;; ++n) {
        const std::string path = local(
            n == plannedNumber
                ? plannedPath
                : dir + "/" +
                      QFileInfo(NumberedFileName(target.fileName, n, target.numbered)).fileName());
        int error = 0;
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) ==
            0) {
        } else if ((errno == EINVAL || errno == ENOSYS) &&
                   ::link(tempPath.c_str(), path.c_str()) == 0) {
            // File systems without renameat2: link refuses an existing name just the same.
            ::unlink(tempPath.c_str());
        } else {
            error = errno;
        }
        if (error == EEXIST) continue;
        if (error) throw std::runtime_error("Cannot write " + path + ": " + errnoText(error));
        tempPath.clear();
        std::lock_guard lock(shared->m);
        shared->lastOutput = QFile::decodeName(path.c_str());
        return;
    }
}

void PrintJob::run() noexcept {
    State end = Failed;
    std::string why;
    int printed = 0;
    try {
        if (!target.pdf) {
            http_ = CupsQueues::Connect();
            std::string error;
            if (!CupsQueues::StartDocument(http_, target.queue, cupsJob, &error))
                throw std::runtime_error("Printer error: \"" + target.queue +
                                         "\" did not take the job: " + error);
        }
        // A PDF file holds every copy, collated; a queue makes them itself.
        const int copies = target.pdf ? std::max(1, target.copies) : 1;
        std::unique_ptr<PageSpool> spool;
        if (copies > 1) {
            spool = std::make_unique<PageSpool>();
            if (!spool->ok())
                throw std::runtime_error("Cannot write " + local(plannedPath) +
                                         ": no room for the copies");
        }
        // The parts are drawn side by side and joined in order; a job of one part is that
        // part's PDF as it stands.
        std::deque<QFuture<Chunk>> drawing;
        std::optional<PdfConcat> joined;
        std::optional<Chunk> first;
        int pageNo = 0;
        int wholeSheets = 0;
        std::string fault;
        auto take = [&](Chunk chunk) {
            if (!chunk.error.empty()) throw std::runtime_error(chunk.error);
            if (!fault.empty()) return;
            if (!chunk.fault.empty()) fault = chunk.fault;
            if (chunk.pages == 0) return;
            pageNo += chunk.pages;
            wholeSheets += chunk.wholeSheets;
            if (!first && !joined) {
                first = std::move(chunk);
                return;
            }
            if (!joined) {
                joined.emplace([this](const char* d, std::size_t n) { send(d, n); });
                joined->add(first->pdf);
                first.reset();
            }
            joined->add(chunk.pdf);
        };
        auto startChunk = [&](std::vector<RecordedPage> pages) {
            if (pages.empty()) return;
            if (!chunkPool) {
                take(drawChunk(pages, hook, target.title, cancelled));
                return;
            }
            while (drawing.size() > static_cast<std::size_t>(chunkPool->maxThreadCount())) {
                take(drawing.front().result());
                drawing.pop_front();
            }
            drawing.push_back(QtConcurrent::run(chunkPool, [this, pages = std::move(pages)] {
                return drawChunk(pages, hook, target.title, cancelled);
            }));
        };
        try {
            std::vector<RecordedPage> part;
            for (;;) {
                RecordedPage page;
                {
                    std::unique_lock lock(shared->m);
                    shared->cv.wait(lock, [&] { return !pages.empty() || closed || cancelled; });
                    if (cancelled) throw Cancelled{};
                    if (pages.empty()) break;
                    page = std::move(pages.front());
                    pages.pop_front();
                    shared->cv.notify_all();
                }
                if (spool) spool->write(page);
                part.push_back(std::move(page));
                if (part.size() >= ChunkPages) {
                    startChunk(std::move(part));
                    part.clear();
                }
                while (!drawing.empty() && drawing.front().isFinished()) {
                    take(drawing.front().result());
                    drawing.pop_front();
                }
                if (!fault.empty()) break;
            }
            startChunk(std::move(part));
            for (int copy = 2; copy <= copies && fault.empty(); ++copy) {
                spool->rewind();
                std::vector<RecordedPage> again;
                RecordedPage page;
                while (spool->read(page)) {
                    page.sheet = 0; // the hook is for the first copy
                    again.push_back(std::move(page));
                    if (again.size() >= ChunkPages) {
                        startChunk(std::move(again));
                        again.clear();
                    }
                }
                startChunk(std::move(again));
            }
            while (!drawing.empty()) {
                take(drawing.front().result());
                drawing.pop_front();
            }
        } catch (...) {
            // No part outlives its job.
            for (auto& f : drawing)
                f.waitForFinished();
            throw;
        }
        if (!fault.empty() && pageNo == 0) throw std::runtime_error(fault);
        if (spool && spool->failed())
            throw std::runtime_error("Cannot write " + local(plannedPath) +
                                     ": no room for the copies");
        if (joined)
            joined->finish();
        else if (first)
            send(first->pdf.data(), first->pdf.size());
        if (!flush()) checkWritten();
        if (target.pdf) {
            const int closing = fd;
            fd = -1;
            if (::close(closing) != 0) {
                writeError_ = errnoText(errno);
                checkWritten();
            }
        }
        // Handed over only after the job before it, so output comes in sheet order and a
        // failure leaves no hole.
        {
            std::unique_lock lock(shared->m);
            shared->cv.wait(lock, [&] { return !prev || prev->done || cancelled; });
            if (cancelled) throw Cancelled{};
            if (prev && (prev->state == Failed || prev->state == Skipped)) {
                end = Skipped;
                throw Cancelled{};
            }
            if (pageNo == 0) throw Cancelled{};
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
    } catch (const Cancelled&) {
        if (end != Skipped) end = Aborted;
    } catch (const std::exception& e) {
        end = Failed;
        why = e.what();
    } catch (...) {
        end = Failed;
        why = "Printer error: the job failed";
    }
    if (end != Committed && printed == 0) discard();
    std::lock_guard lock(shared->m);
    state = end;
    failure = why;
    shared->printedSheets += printed;
    done = true;
    prev.reset();
    pages.clear();
    shared->cv.notify_all();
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

JobRunner::JobRunner(std::function<void()> idle)
    : idle_(std::move(idle)), shared_(std::make_shared<JobShared>()) {
    // Beyond four workers a job gets little faster while its CPU time and memory grow: the
    // workers share the font caches, which take turns, and each holds fonts of its own.
    // cairo frees its copy of a font table (above) at once, but glibc's sliding threshold
    // would serve the next copy of that size from the worker's arena, which then keeps it: a
    // fixed threshold maps every such copy and gives it back when freed. A fixed threshold
    // also stops glibc raising the trim threshold with it: left at 128 KB, every worker's
    // arena gives back and takes again its free top all the time, and each give-back stops
    // every core to flush its view of the memory. 1 MB saves most of that (system time of a
    // long job 0.2 s to under 0.1 s) while four arenas keep little more than before.
    static std::once_flag mallocTuned;
    std::call_once(mallocTuned, [] {
        ::mallopt(M_MMAP_THRESHOLD, MmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, TrimThreshold);
    });
    const int n = std::clamp(QThread::idealThreadCount(), 1, 4);
    pool_.setMaxThreadCount(n);
    chunkPool_.setMaxThreadCount(n);
    inFlightLimit_ = n;
}

JobRunner::~JobRunner() {
    endCommand(false);
    pool_.waitForDone();
    chunkPool_.waitForDone();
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
            if (shared_->cv.wait_for(lock, std::chrono::milliseconds(20), done)) return;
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
        const std::string dir = local(QFileInfo(planned).absolutePath());
        struct stat st {};
        int error = 0;
        if (::stat(dir.c_str(), &st) != 0)
            error = errno;
        else if (!S_ISDIR(st.st_mode))
            error = ENOTDIR;
        else if (::access(dir.c_str(), W_OK | X_OK) != 0)
            error = errno;
        if (error)
            throw EPrinter("Cannot create the file \"" + local(planned) +
                           "\": " + errnoText(error));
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
        shared_->cv.notify_all();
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
    page_.ops.push_back(std::move(op));
}

std::shared_ptr<PrintJob> JobRunner::startJob() {
    waitFor([&] {
        int active = 0;
        for (const auto& job : jobs_)
            if (!job->done) ++active;
        return active < inFlightLimit_ || failedLocked();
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
    if (bound_) job->chunkPool = &chunkPool_;
    {
        std::lock_guard lock(shared_->m);
        job->hook = shared_->hook;
    }
    if (target_.pdf) {
        int number = 1;
        job->plannedPath =
            QFileInfo(FindFreeFileName(target_.fileName, &number, plannedNext_, target_.numbered))
                .absoluteFilePath();
        job->plannedNumber = number;
        plannedNext_ = number + 1;
        const std::string dir = local(QFileInfo(job->plannedPath).absolutePath());
        if (jobs_.empty() && !last_) removeStaleTemporaries(dir);
        std::string pattern = dir + "/" + TempPrefix + "XXXXXX" + TempSuffix;
        const int fd =
            ::mkostemps(pattern.data(), static_cast<int>(std::strlen(TempSuffix)), O_CLOEXEC);
        if (fd < 0)
            throw EPrinter("Cannot create the file \"" + local(job->plannedPath) +
                           "\": " + errnoText(errno));
        // As any file the user makes: the umask decides, not mkstemp's 0600.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        job->fd = fd;
        job->tempPath = pattern;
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
        last_ = job;
        jobs_.push_back(job);
    }
    (void)QtConcurrent::run(&pool_, [job] { job->run(); });
    return job;
}

void JobRunner::endPage(const PageGeometry& geometry, bool lastOfSheet) {
    page_.geometry = geometry;
    page_.sheet = sheets_;
    page_.lastOfSheet = lastOfSheet;
    held_.push_back(std::move(page_));
    page_ = {};
    // A sheet's pages wait until it is whole, so a dropped sheet leaves nothing; a long one
    // (a listing) streams on past a few pages, so memory stays bounded.
    if (lastOfSheet || held_.size() > HeldPages) sendHeld();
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
    if (!current_) {
        try {
            current_ = startJob();
        } catch (const EPrinter& e) {
            raiseFailure(e.what());
        }
    }
    auto job = current_;
    while (!held_.empty()) {
        if (job) waitFor([&] { return job->pages.size() < PagesQueued || job->done; });
        // Cancelled while it waited: the pages go nowhere.
        if (cancelled_ || !job) {
            held_.clear();
            return;
        }
        std::unique_lock lock(shared_->m);
        if (job->done) {
            lock.unlock();
            raiseFailure();
        }
        job->pages.push_back(std::move(held_.front()));
        held_.pop_front();
        sheetStreamed_ = true;
        shared_->cv.notify_all();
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
        current_.reset();
    }
    shared_->cv.notify_all();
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
    current_.reset();
    shared_->cv.notify_all();
}

void JobRunner::closeAndWaitForJobs() {
    {
        std::lock_guard lock(shared_->m);
        if (current_) current_->closed = true;
        shared_->cv.notify_all();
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
}

void JobRunner::cancelCommand() noexcept {
    cancelled_ = true;
    page_ = {};
    held_.clear();
    std::lock_guard lock(shared_->m);
    // A job already being handed over is whole: it stays.
    for (const auto& job : jobs_)
        if (!job->done && !job->committing) job->cancelled = true;
    if (current_) current_->closed = true;
    current_.reset();
    shared_->cv.notify_all();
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
        for (const auto& job : jobs_)
            if (!job->done && !job->committing) job->cancelled = true;
        shared_->cv.notify_all();
    }
    // The workers drop their own output; give them a moment, then nothing waits longer.
    pool_.waitForDone(2000);
    std::lock_guard lock(shared_->m);
    for (const auto& job : jobs_) {
        if (job->done || job->committing) continue;
        if (!job->tempPath.empty()) ::unlink(job->tempPath.c_str());
        if (!job->target.pdf && job->cupsJob > 0)
            CupsQueues::CancelJob(job->target.queue, job->cupsJob);
    }
}
