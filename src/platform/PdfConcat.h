#pragma once
// Joins whole PDF files that cairo wrote into one, page after page, as they come: their
// objects are renumbered and copied (streams byte for byte), their pages hung under one page
// tree. One surface can only be drawn by one thread; this lets the pages of one job be drawn
// in parts side by side and still leave as one document.
#include <functional>
#include <string>
#include <vector>

class PdfConcat {
public:
    using Output = std::function<void(const char* data, std::size_t size)>;
    explicit PdfConcat(Output out);

    // Appends the pages of a whole PDF (cairo's: classic cross-reference table, one page
    // tree). Raises std::runtime_error for anything else.
    void add(const std::string& pdf);
    // Writes the page tree, the catalog and the cross-reference table.
    void finish();
    int pages() const { return static_cast<int>(kids_.size()); }

private:
    void write(const std::string& s);

    Output out_;
    std::size_t offset_ = 0;
    // Byte offset of each object written, by number (0: none).
    std::vector<std::size_t> offsets_;
    std::vector<int> kids_;
    int next_ = 2; // 1 is the page tree
};
