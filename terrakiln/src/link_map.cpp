#include "terrakiln/src/link_map.hpp"

#include <algorithm>
#include <iterator>

namespace terrakiln {

template <class T>
bool LinkMap::room(std::vector<T>& items, std::size_t extra) {
    const std::size_t wanted = items.size() + extra;
    if (wanted <= items.capacity()) {
        return true;
    }
    const std::size_t others = bytes_held() - items.capacity() * sizeof(T);
    if (others > limit_ || (limit_ - others) / sizeof(T) < wanted) {
        return false;
    }
    items.reserve(std::min(std::max(wanted, items.capacity() * 2), (limit_ - others) / sizeof(T)));
    return true;
}

bool LinkMap::append(std::uint32_t link) {
    // The most one link costs: a run, and the literals of a short run it ends.
    if (!room(runs_, 1) || !room(literals_, kShortestRun)) {
        return false;
    }
    const std::uint64_t block = blocks_++;
    const auto value = static_cast<std::int64_t>(link);
    if (!runs_.empty() && runs_.back().literal_at < 0) {
        Run& last = runs_.back();
        if (last.length == 1) {
            last.step = value - last.value;
            last.length = 2;
            return true;
        }
        if (value == last.value + static_cast<std::int64_t>(last.length) * last.step) {
            ++last.length;
            return true;
        }
        if (last.length < kShortestRun) {
            demote_last();
        }
    }
    runs_.push_back(Run{block, 1, value, 0, -1});
    return true;
}

void LinkMap::demote_last() {
    const Run last = runs_.back();
    runs_.pop_back();
    const auto literal_at = static_cast<std::int64_t>(literals_.size());
    for (std::uint64_t i = 0; i < last.length; ++i) {
        literals_.push_back(
            static_cast<std::uint32_t>(last.value + static_cast<std::int64_t>(i) * last.step));
    }
    if (!runs_.empty() && runs_.back().literal_at >= 0) {
        runs_.back().length += last.length;  // its literals end where these begin
        return;
    }
    runs_.push_back(Run{last.first, last.length, 0, 0, literal_at});
}

std::uint32_t LinkMap::at(std::uint64_t block) const {
    if (block >= blocks_) {
        return 0;
    }
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), block,
                         [](std::uint64_t wanted, const Run& run) { return wanted < run.first; });
    const Run& run = *std::prev(after);
    const auto i = static_cast<std::int64_t>(block - run.first);
    if (run.literal_at >= 0) {
        return literals_[static_cast<std::size_t>(run.literal_at + i)];
    }
    return static_cast<std::uint32_t>(run.value + i * run.step);
}

std::size_t LinkMap::bytes_held() const {
    return runs_.capacity() * sizeof(Run) + literals_.capacity() * sizeof(std::uint32_t);
}

}  // namespace terrakiln
