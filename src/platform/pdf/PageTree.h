#pragma once
// A balanced page tree built as pages arrive: each node is written as soon as it is full, so a
// document of millions of pages keeps one open node a level in memory.
#include <functional>
#include <string>
#include <vector>

namespace pdf {

class PageTree {
public:
    // reserve gives out an object number; write stores an object's dictionary under one.
    PageTree(std::function<int()> reserve, std::function<void(int, const std::string&)> write)
        : reserve_(std::move(reserve)), write_(std::move(write)) {}
    // The node the next page hangs under (its /Parent).
    int parentOfNextPage();
    // The page just written under parentOfNextPage().
    void added(int page);
    // Writes the nodes still open; returns the root's number.
    int finish();
    // Entries that every node carries for the pages to inherit ("/MediaBox[...]"): given
    // before the first node is written.
    void setInherited(std::string entries) { inherited_ = std::move(entries); }
    bool hasInherited() const { return !inherited_.empty(); }

    static constexpr int fanOut = 32;

private:
    struct Node {
        int number = 0; // 0: no node open at this level
        std::vector<int> kids;
        long long count = 0;
    };
    void add(std::size_t level, int kid, long long count);
    void close(std::size_t level, int parent);

    std::function<int()> reserve_;
    std::function<void(int, const std::string&)> write_;
    std::vector<Node> levels_;
    std::string inherited_;
};

} // namespace pdf
