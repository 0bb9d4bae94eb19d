#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "terrakiln/src/memory_pool.hpp"

namespace terrakiln {

// The link word of every block of an archive, recorded in file order as one read passes the
// blocks, so that chains can be followed afterwards in any order without reading again.
//
// Stretches whose links step evenly (a chain written forward: each block names the next; free
// space: all zeros; one half of a chain that alternates between two halves) are kept as one run
// each, whatever their length. Once the runs would cost more than a plain table, the map turns
// into that table: 4 bytes a block at most, whatever the pattern (and, for the moment of the
// change, the runs beside it, at most half that). Every byte is asked of the pool first, leaving
// a sixteenth of it for the walk; a link the pool cannot hold is not kept, nor any after it.
class LinkMap {
  public:
    // `blocks` is how many blocks the file has (the table's size); 0 for no table.
    explicit LinkMap(std::uint64_t blocks = 0, MemoryPool* pool = nullptr)
        : table_blocks_(blocks), share_(pool) {}

    // Keeps the link of the block after the last one appended; false, keeping nothing, when the
    // pool cannot hold it (and for every link after).
    bool append(std::uint32_t link);
    // The link of block `block` (an index, not an offset); 0 for a block never appended.
    std::uint32_t at(std::uint64_t block) const;
    std::uint64_t blocks() const { return blocks_; }
    // What the map holds in memory, in bytes, as counted in the pool.
    std::size_t bytes_held() const { return share_.bytes(); }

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

    static std::size_t runs_cost(std::size_t runs, std::size_t literals) {
        return runs * sizeof(Run) + literals * sizeof(std::uint32_t);
    }
    // Makes room for one more link in the runs, or turns them into the table when that is
    // cheaper; false when the pool cannot hold either.
    bool make_room();
    // What the links leave of the pool for the walk that follows the read: a sixteenth.
    std::size_t left_free() const {
        return share_.pool() != nullptr ? share_.pool()->limit() / 16 : 0;
    }
    bool to_table();
    // Turns the last run, a short arithmetic one, into literals joined to the run before it.
    void demote_last();

    std::vector<Run> runs_;  // by first block, without gaps
    std::vector<std::uint32_t> literals_;
    std::vector<std::uint32_t> table_;  // every link, once the runs gave way to it
    bool tabled_ = false;
    bool full_ = false;
    std::uint64_t blocks_ = 0;
    std::uint64_t table_blocks_;
    PoolShare share_;
};

}  // namespace terrakiln
