#include "terrakiln/src/link_map.hpp"

#include <algorithm>
#include <iterator>

namespace terrakiln {

void LinkMap::append(std::uint32_t link) {
    const std::uint64_t block = blocks_++;
    const auto value = static_cast<std::int64_t>(link);
    if (!runs_.empty() && runs_.back().literal_at < 0) {
        Run& last = runs_.back();
        if (last.length == 1) {
            last.step = value - last.value;
            last.length = 2;
            return;
        }
        if (value == last.value + static_cast<std::int64_t>(last.length) * last.step) {
            ++last.length;
            return;
        }
        if (last.length < kShortestRun) {
            demote_last();
        }
    }
    runs_.push_back(Run{block, 1, value, 0, -1});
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
