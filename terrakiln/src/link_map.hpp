#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace terrakiln {

// The link word of every block of an archive, recorded in file order as one read passes the
// blocks, so that chains can be followed afterwards in any order without reading again.
//
// Stretches whose links step evenly (a chain written forward: each block names the next; free
// space: all zeros; one half of a chain that alternates between two halves) are kept as one run
// each, whatever their length; links without such a pattern (a chain in random order) cost their
// 4 bytes each. What the map holds never exceeds its limit: a link that would take it beyond is
// not kept.
class LinkMap {
  public:
    explicit LinkMap(std::size_t limit = ~std::size_t{0}) : limit_(limit) {}

    // Keeps the link of the block after the last one appended; false, keeping nothing, when that
    // would take the map beyond its limit.
    bool append(std::uint32_t link);
    // The link of block `block` (an index, not an offset); 0 for a block never appended.
    std::uint32_t at(std::uint64_t block) const;
    std::uint64_t blocks() const { return blocks_; }
    // What the map holds in memory, in bytes.
    std::size_t bytes_held() const;

  private:
    // Below this length a run costs more than its links kept one by one.
    static constexpr std::uint64_t kShortestRun = 8;

    struct Run {
        std::uint64_t first = 0;  // block index
        std::uint64_t length = 0;
        // Arithmetic run: link(first + i) = value + i * step.
        std::int64_t value = 0;
        std::int64_t step = 0;
        // A literal run's links are literals_[literal_at, literal_at + length); -1 otherwise.
        std::int64_t literal_at = -1;
    };

    // Makes room for `extra` more elements of `items` within the limit, growing it by doubling
    // as far as the limit allows; false when it cannot.
    template <class T>
    bool room(std::vector<T>& items, std::size_t extra);
    // Turns the last run, a short arithmetic one, into literals joined to the run before it.
    void demote_last();

    std::vector<Run> runs_;  // by first block, without gaps
    std::vector<std::uint32_t> literals_;
    std::uint64_t blocks_ = 0;
    std::size_t limit_;
};

}  // namespace terrakiln
