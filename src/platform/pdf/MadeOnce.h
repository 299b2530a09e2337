#pragma once
// Values made for a key and kept for the next files that ask, most recent first, by any
// thread. A thread that asks for one that another is making waits for it instead of making it
// again: the jobs of consecutive sheets, side by side, mostly ask for the same at once.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <future>
#include <list>
#include <memory>
#include <mutex>

namespace pdf {

template <class Key, class Value> class MadeOnce {
public:
    // At most `count` values kept, none of more than `itemBytes` (by the caller's measure), and
    // all of them within 8 times that.
    MadeOnce(std::size_t count, std::size_t itemBytes) : count_(count), itemBytes_(itemBytes) {}

    template <class Make, class Bytes>
    std::shared_ptr<const Value> get(const Key& key, Make make, Bytes bytes) {
        Made ready;
        std::promise<std::shared_ptr<const Value>> promise;
        std::uint64_t id = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (it->key == key) {
                    entries_.splice(entries_.begin(), entries_, it);
                    ready = it->value;
                    break;
                }
            if (!ready.valid()) {
                id = ++made_;
                entries_.push_front({key, promise.get_future().share(), 0, id});
            }
        }
        if (ready.valid()) return ready.get();
        std::shared_ptr<const Value> value;
        try {
            value = make();
        } catch (...) {
            promise.set_exception(std::current_exception());
            std::lock_guard lock(mutex_);
            entries_.remove_if([&](const Entry& e) { return e.id == id; });
            throw;
        }
        promise.set_value(value);
        const std::size_t size = bytes(*value);
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) return value; // pushed out while it was made
        // A big value serves one big file: kept, it would stay in memory after its job.
        if (size > itemBytes_) {
            entries_.erase(it);
            return value;
        }
        it->bytes = size;
        total_ += size;
        while (entries_.size() > count_ || (entries_.size() > 1 && total_ > 8 * itemBytes_)) {
            total_ -= entries_.back().bytes;
            entries_.pop_back();
        }
        return value;
    }

private:
    using Made = std::shared_future<std::shared_ptr<const Value>>;
    struct Entry {
        Key key;
        Made value;
        std::size_t bytes; // 0 while it is made
        std::uint64_t id;
    };
    const std::size_t count_, itemBytes_;
    std::mutex mutex_;
    std::list<Entry> entries_;
    std::size_t total_ = 0;
    std::uint64_t made_ = 0;
};

} // namespace pdf
