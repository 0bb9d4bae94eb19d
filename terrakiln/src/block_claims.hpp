#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace terrakiln {

// Which chain or node each block of an archive belongs to, kept as runs of consecutive blocks
// with one owner: an archive written in order needs one run per record and node, whatever its
// size, where a table of every block would grow with the file.
class BlockClaims {
  public:
    // The owner of `block`, if it has one.
    std::optional<std::uint32_t> owner_of(std::uint64_t block) const;
    // Gives an unowned block to `owner`.
    void claim(std::uint64_t block, std::uint32_t owner);
    // Runs held: what the claims cost in memory.
    std::size_t runs() const { return runs_.size(); }

  private:
    struct Run {
        std::uint64_t end = 0;  // one past the run's last block
        std::uint32_t owner = 0;
    };
    std::map<std::uint64_t, Run> runs_;  // by first block
};

}  // namespace terrakiln
