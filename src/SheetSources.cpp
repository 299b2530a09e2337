#include <algorithm>
#include <climits>
#include <vector>

#include "Pagepairu.h"
#include "platform/TextFile.h"

namespace {
// No column shows more than the start of a line; a longer line is skipped to its end.
constexpr std::size_t LineBytes = 1024 * 1024;
// Sheets laid out a step of counting in idle time, so each step is a few milliseconds.
constexpr int SheetsPerStep = 8;

// Reads a file for pictures: opened once, moved to where a sheet starts, its bytes counted.
class Reader {
public:
    explicit Reader(const std::string& fileName) {
        open_ = !fileName.empty() && input_.Reset(fileName) == ioOK;
    }
    bool open() const { return open_; }
    TextFile& input() { return input_; }
    void seek(std::uint64_t offset) {
        if (input_.BytesRead() != offset) input_.Seek(offset);
    }
    // Counts what was read since the last call.
    void tally(std::uint64_t from) {
        read_ += input_.BytesRead() - std::min(from, input_.BytesRead());
    }
    std::uint64_t read() const { return read_; }

private:
    TextFile input_;
    bool open_ = false;
    std::uint64_t read_ = 0;
};

// Two-up sheets: each is one pass of the Print command over 2n kept lines.
class TwoUpSource : public TSheetSource {
public:
    TwoUpSource(TPrinter& printer, const std::string& fileName, bool strip)
        : fileName_(fileName), strip_(strip), reader_(fileName) {
        const int h = printer.Canvas()->TextHeight("X");
        n_ = h > 0 ? printer.PageHeight() / h - 2 : 0;
        // The job would refuse this font: one blank sheet.
        if (n_ < 1 || n_ > SheetSlots / 2) n_ = 0;
        if (!reader_.open() || n_ == 0 || reader_.input().Eof()) count_ = 1;
    }

    bool Draw(TPrinter& printer, int number) override {
        if (number < 1 || (count_ && number > *count_)) return false;
        SheetSlotArray cells;
        if (n_ > 0 && reader_.open()) {
            while (!count_ && known() < number)
                pass(known(), nullptr);
            if (number > known()) return false;
            pass(number, &cells);
        }
        printer.BeginDoc();
        DrawSheet(&printer, n_, cells, number, fileName_);
        printer.EndDoc();
        return true;
    }

    std::optional<int> CountStep(TPrinter&) override {
        for (int i = 0; i < SheetsPerStep && !count_; ++i)
            pass(known(), nullptr);
        return count_;
    }
    std::optional<int> Count() const override { return count_; }
    std::string Unit() const override { return "Sheet"; }
    std::uint64_t BytesRead() const override { return reader_.read(); }

private:
    int known() const { return static_cast<int>(starts_.size()); }

    // Sheet `number`'s lines as the Print command reads them in one pass; the last sheet
    // known tells where the next one starts, or that it is the last.
    void pass(int number, SheetSlotArray* cells) {
        TextFile& input = reader_.input();
        const std::uint64_t from = starts_[static_cast<std::size_t>(number - 1)];
        try {
            reader_.seek(from);
            std::string line;
            int index = 1;
            bool cut = false;
            while (index <= 2 * n_) {
                if (readLimit_ > 0 && input.BytesRead() - from >= readLimit_) {
                    cut = true;
                    break;
                }
                input.ReadLn(line, LineBytes);
                if (!strip_ || LineHasText(line)) {
                    if (cells) (*cells)[static_cast<std::size_t>(index)].swap(line);
                    ++index;
                }
                if (input.Eof()) break;
            }
            if (!cut && number == known()) {
                if (input.Eof())
                    count_ = number;
                else
                    starts_.push_back(input.BytesRead());
            }
        } catch (const std::exception&) {
            // A read error ends the sheets there; the job reports it.
            count_ = known();
        }
        reader_.tally(from);
    }

    std::string fileName_;
    bool strip_;
    Reader reader_;
    int n_ = 0;
    // Where each sheet known so far starts; the first at the file's start.
    std::vector<std::uint64_t> starts_{0};
    std::optional<int> count_;
};

// The listing's pages. A page opened by a header starts a run that needs nothing before
// it: its first line's offset and its number are kept, and a page is drawn by running the
// listing from the last such page before it. Pages a long line runs on to lie in between.
class ListingSource : public TSheetSource {
public:
    explicit ListingSource(const std::string& fileName) : reader_(fileName) {
        if (!reader_.open()) count_ = 1;
    }

    bool Draw(TPrinter& printer, int number) override {
        if (number < 1 || (count_ && number > *count_)) return false;
        if (!reader_.open()) {
            printer.BeginDoc();
            printer.EndDoc();
            return true;
        }
        while (!count_ && marks_.back().page <= number)
            run(printer, marks_.back(), Nothing, number);
        if (count_ && number > *count_) return false;
        auto after = std::upper_bound(marks_.begin(), marks_.end(), number,
                                      [](int n, const Mark& m) { return n < m.page; });
        const Mark from = *(after - 1);
        const int page = number - from.page + 1;
        run(printer, from, {page, page}, number);
        return true;
    }

    std::optional<int> CountStep(TPrinter& printer) override {
        if (!count_) run(printer, marks_.back(), Nothing, marks_.back().page + SheetsPerStep);
        return count_;
    }
    std::optional<int> Count() const override { return count_; }
    std::string Unit() const override { return "Page"; }
    std::uint64_t BytesRead() const override { return reader_.read(); }

private:
    struct Mark {
        std::uint64_t offset;
        int page;
    };
    static constexpr TPageRange Nothing{INT_MAX, INT_MAX};

    // The listing from `from` on, drawing only the pages of `shown` (counted from `from`'s),
    // to the end of the file or to the header of a page past `last`.
    void run(TPrinter& printer, Mark from, TPageRange shown, int last) {
        TextFile& input = reader_.input();
        bool stopped = false;
        printer.SetPageFilter(shown);
        try {
            reader_.seek(from.offset);
            PrinterTextFile prn;
            prn.AssignPrn(&printer);
            prn.Rewrite();
            ListLines(&printer, prn, input, ListingFormat{}, from.page,
                      [&](std::uint64_t lineStart, int page) {
                          if (page > marks_.back().page) marks_.push_back({lineStart, page});
                          stopped = page > last;
                          return !stopped;
                      });
            prn.Close();
            if (!stopped && input.Eof()) count_ = from.page + printer.LastDocPages() - 1;
        } catch (const std::exception&) {
            // A read error ends the pages there; the job reports it.
            count_ = marks_.back().page;
        }
        printer.SetPageFilter({});
        reader_.tally(from.offset);
    }

    Reader reader_;
    std::vector<Mark> marks_{{0, 1}};
    std::optional<int> count_;
};
} // namespace

std::unique_ptr<TSheetSource> MakeSheetSource(TPrinter& printer, const std::string& fileName,
                                              bool strip, bool twoUp) {
    if (twoUp) return std::make_unique<TwoUpSource>(printer, fileName, strip);
    printer.SetOrientation(poPortrait);
    return std::make_unique<ListingSource>(fileName);
}

void PreviewFirstSheet(TPrinter& printer, const std::string& fileName, bool strip) {
    auto source = MakeSheetSource(printer, fileName, strip, true);
    // A picture in a dialog: a file of blank lines stripped away is not read to its end.
    source->SetReadLimit(4 * 1024 * 1024);
    source->Draw(printer, 1);
}
