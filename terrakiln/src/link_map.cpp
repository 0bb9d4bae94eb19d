/*
 * Stores one 32-bit link per block, appended in block order, and gives it back by block number.
 * Links that change by a constant step are held as runs of a start value and a step, the others as
 * literals that a run points into; once these cost too much beside a plain table, everything is
 * copied into one. Room is asked of the share before the vectors grow. After a refusal, or a link
 * past the table's block count, the map takes no more links but still answers for those it has.
 */
#include "terrakiln/src/link_map.hpp"

#include <algorithm>
#include <iterator>

namespace terrakiln {

bool LinkMap::make_room() {
    // The most one link costs in runs: a run, and the literals of a short run it ends.
    const std::size_t runs = std::max(runs_.capacity(), runs_.size() + 1);
    const std::size_t literals = std::max(literals_.capacity(), literals_.size() + kShortestRun);
    if (runs == runs_.capacity() && literals == literals_.capacity()) {
        return true;
    }
    const std::size_t grown_runs = runs == runs_.capacity() ? runs : std::max(runs, runs * 2);
    const std::size_t grown_literals =
        literals == literals_.capacity() ? literals : std::max(literals, literals * 2);
    // Runs that cost more than half what a table would for the blocks so far give way to it,
    // so that the two together, for the moment of the change, cost at most 6 bytes a block.
    if (table_blocks_ != 0 &&
        runs_cost(grown_runs, grown_literals) > (blocks_ + 1) * sizeof(std::uint32_t) / 2 + 4096) {
        // With 9999 links held, the limit is 10000 * 4 / 2 + 4096 = 24096 bytes.
        return to_table();
    }
    if (!share_.resize(runs_cost(grown_runs, grown_literals), left_free())) {
        return false;
    }
    runs_.reserve(grown_runs);
    literals_.reserve(grown_literals);
    return true;
}

bool LinkMap::to_table() {
    const std::size_t held = share_.bytes();
    // Both forms exist during the copy, since at() reads the runs until tabled_ is set, so the
    // share covers both here and shrinks at the end.
    if (!share_.resize(held + table_blocks_ * sizeof(std::uint32_t), left_free())) {
        return false;
    }
    table_.reserve(table_blocks_);
    for (std::uint64_t block = 0; block < blocks_; ++block) {
        table_.push_back(at(block));
    }
    tabled_ = true;
    runs_ = {};
    literals_ = {};
    share_.resize(table_blocks_ * sizeof(std::uint32_t));
    return true;
}

bool LinkMap::append(std::uint32_t link) {
    if (full_) {
        return false;
    }
    if (!tabled_ && !make_room()) {
        full_ = true;
        return false;
    }
    // Tested again because make_room() may just have switched to the table.
    if (tabled_) {
        if (blocks_ >= table_blocks_) {
            full_ = true;
            return false;
        }
        table_.push_back(link);
        ++blocks_;
        return true;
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
        // Links 5, 6, 7 make value 5, step 1, length 3: a next link of 8 = 5 + 3 * 1 extends the
        // run, 20 does not.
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
    if (tabled_) {
        return table_[block];
    }
    const auto after =
        std::upper_bound(runs_.begin(), runs_.end(), block,
                         [](std::uint64_t wanted, const Run& run) { return wanted < run.first; });
    // The first run starts at block 0 and each later one where its predecessor ends, so the run
    // before the first later start holds the block.
    const Run& run = *std::prev(after);
    const auto i = static_cast<std::int64_t>(block - run.first);
    if (run.literal_at >= 0) {
        return literals_[static_cast<std::size_t>(run.literal_at + i)];
    }
    return static_cast<std::uint32_t>(run.value + i * run.step);
}

}  // namespace terrakiln
