#pragma once
// A thread's recent answers about glyphs or characters of a font: lines of other scripts ask
// for the same few hundred again and again. Four entries a set, so that two keys used on every
// line never keep pushing each other out (with one slot a hash, which keys collide depends on
// where the fonts were loaded, and a costly answer could be asked for at every use).
#include <array>
#include <cstdint>
#include <vector>

namespace text {

template <class Value, unsigned SetBits = 9> class RecentTable {
public:
    RecentTable() : entries_(std::size_t{kWays} << SetBits), next_(std::size_t{1} << SetBits) {}

    // The value kept for (owner, id), made by fill(value) where the table has none; a new one
    // takes the place of its set's oldest.
    template <class Fill> const Value& get(const void* owner, std::uint32_t id, Fill fill) {
        const std::uint64_t key =
            id ^ (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(owner)) << 20);
        const std::size_t set = (key * 0x9E3779B97F4A7C15ull) >> (64 - SetBits);
        Entry* ways = entries_.data() + set * kWays;
        for (unsigned w = 0; w < kWays; ++w)
            if (ways[w].owner == owner && ways[w].id == id) return ways[w].value;
        Entry& e = ways[next_[set]];
        next_[set] = static_cast<std::uint8_t>((next_[set] + 1) % kWays);
        e.owner = owner;
        e.id = id;
        e.value = Value{};
        fill(e.value);
        return e.value;
    }

private:
    static constexpr unsigned kWays = 4;
    struct Entry {
        const void* owner = nullptr;
        std::uint32_t id = 0;
        Value value{};
    };
    std::vector<Entry> entries_;
    std::vector<std::uint8_t> next_;
};

} // namespace text
