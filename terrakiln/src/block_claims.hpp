#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace terrakiln {

// Which blocks of an archive some chain or node already uses: one bit a block, whatever the
// order of the chains. Who holds a block is not kept; the walk finds that out again only for a
// block used twice, the rare case that needs it for its message.
class BlockClaims {
  public:
    explicit BlockClaims(std::uint64_t blocks = 0) : words_((blocks + 63) / 64) {}

    bool claimed(std::uint64_t block) const {
        return (words_[block / 64] >> (block % 64) & 1U) != 0;
    }
    void claim(std::uint64_t block) { words_[block / 64] |= std::uint64_t{1} << (block % 64); }
    // What the claims hold in memory, in bytes.
    std::size_t bytes_held() const { return words_.capacity() * sizeof(std::uint64_t); }

  private:
    std::vector<std::uint64_t> words_;
};

}  // namespace terrakiln
