/*
 * Looks a block up in the last run that starts at or before it, which is enough only while runs do
 * not overlap, so callers must claim unowned blocks only.
 */
#include "terrakiln/src/block_claims.hpp"

#include <iterator>

namespace terrakiln {

std::optional<std::uint32_t> BlockClaims::owner_of(std::uint64_t block) const {
    auto after = runs_.upper_bound(block);
    if (after == runs_.begin()) {
        return std::nullopt;
    }
    const auto& [first, run] = *std::prev(after);
    if (block < run.end) {
        return run.owner;
    }
    return std::nullopt;
}

void BlockClaims::claim(std::uint64_t block, std::uint32_t owner) {
    auto next = runs_.upper_bound(block);
    auto run = next;
    if (next != runs_.begin() && std::prev(next)->second.end == block &&
        std::prev(next)->second.owner == owner) {
        run = std::prev(next);
        run->second.end = block + 1;
    } else {
        run = runs_.emplace_hint(next, block, Run{block + 1, owner});
    }
    // With runs [5,6) and [7,8) of one owner, claiming 6 first extends the left run to [5,7), then
    // joins both into [5,8).
    if (next != runs_.end() && next->first == block + 1 && next->second.owner == owner) {
        run->second.end = next->second.end;
        runs_.erase(next);
    }
}

}  // namespace terrakiln
