/*
 * Pages hang under an open node at level 0, and a node that reaches fanOut kids is written and
 * handed with its page count to the level above, which may fill in turn. parentOfNextPage()
 * reserves the number that the page names as its parent, so it comes before added() for that page.
 * finish() closes what is still open, bottom up, and the topmost level becomes the root.
 */
#include "PageTree.h"

#include "Format.h"

namespace pdf {

int PageTree::parentOfNextPage() {
    if (levels_.empty()) levels_.emplace_back();
    if (!levels_[0].number) levels_[0].number = reserve_();
    return levels_[0].number;
}

void PageTree::added(int page) {
    add(0, page, 1);
}

void PageTree::add(std::size_t level, int kid, long long count) {
    if (levels_.size() <= level) levels_.emplace_back();
    Node& node = levels_[level];
    if (!node.number) node.number = reserve_();
    node.kids.push_back(kid);
    node.count += count;
    if (node.kids.size() == fanOut) {
        const int number = node.number;
        const long long total = node.count;
        // (Growing levels_ moves the node.)
        if (levels_.size() <= level + 1) levels_.emplace_back();
        // The parent's number must exist before the child is written, as the child names it; the
        // parent itself is written later. The 1024th page fills level 0, whose node then fills
        // level 1, leaving level 2 open with a count of 1024.
        if (!levels_[level + 1].number) levels_[level + 1].number = reserve_();
        const int parent = levels_[level + 1].number;
        close(level, parent);
        add(level + 1, number, total);
    }
}

void PageTree::close(std::size_t level, int parent) {
    Node& node = levels_[level];
    std::string dict = "<</Type/Pages";
    if (parent) {
        dict += "/Parent ";
        appendInt(dict, parent);
        dict += " 0 R";
    }
    dict += "/Kids[";
    for (std::size_t i = 0; i < node.kids.size(); ++i) {
        if (i) dict += ' ';
        appendInt(dict, node.kids[i]);
        dict += " 0 R";
    }
    dict += "]/Count ";
    appendInt(dict, node.count);
    dict += inherited_;
    dict += ">>";
    write_(node.number, dict);
    node = Node();
}

int PageTree::finish() {
    if (levels_.empty()) parentOfNextPage();
    for (std::size_t level = 0;; ++level) {
        Node& node = levels_[level];
        const bool top = level + 1 == levels_.size();
        if (top) {
            // A document without pages still has a (empty) root.
            if (!node.number) node.number = reserve_();
            const int root = node.number;
            close(level, 0);
            return root;
        }
        if (node.kids.empty()) {
            // Reserved for a page that never came: it must still be written, as an empty node
            // can be, under the level above.
            if (!node.number) continue;
        }
        // A node left open by add() has at most 31 kids, so one more pushed here cannot overfill
        // it.
        Node& up = levels_[level + 1];
        if (!up.number) up.number = reserve_();
        const int number = node.number;
        const long long total = node.count;
        close(level, up.number);
        up.kids.push_back(number);
        up.count += total;
    }
}

} // namespace pdf
