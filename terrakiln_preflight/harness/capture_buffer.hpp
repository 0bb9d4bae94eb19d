#pragma once

// Where a drain keeps the bytes of its two pipes until they are read in full. Each stream's
// reads go into a list of fixed 2 MiB blocks, each its own anonymous mapping; at the end each
// stream's string is reserved once at its exact size and the blocks are copied into it, each
// block unmapped as soon as it is copied, so no more than one block's bytes are ever held twice.
//
// One trick, for the benchmark row "capture, throughput": on this kind of machine the first touch
// of each fresh 4 KiB page costs far more than the copy that fills it (a large capture spent
// most of its time there), while memory backed by huge pages is touched once per 2 MiB. So every
// block after a stream's first is aligned to 2 MiB and advised MADV_HUGEPAGE, and so is the
// string's room; a tool that says little touches only the few small pages of its first block.
// The advice is only a hint: where huge pages are off or refused, pages fault in as usual.
//
// What it assumes of the allocator: nothing beyond std::string. Blocks are mapped and unmapped
// directly rather than taken from the heap, because a freed heap block may stay resident, which
// would double the peak of a large capture made after an earlier one ("capture, peak memory").
//
// This plain design replaced blocks populated ahead on a second thread and recycled with mremap
// under the string: measured side by side against the capture floor, that machinery was no
// faster and held more memory at its peak (bench/README.md).

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace terrakiln_preflight {

// The bytes of a drain's two streams, 0 and 1, each kept in arrival order behind what its string
// held already.
class CaptureBuffers {
  public:
    CaptureBuffers(std::string first, std::string second);
    CaptureBuffers(const CaptureBuffers&) = delete;
    CaptureBuffers& operator=(const CaptureBuffers&) = delete;
    ~CaptureBuffers();

    // Where the next read of stream `index` may write: at least one byte, or nothing with
    // `error` set to the errno of the failed mapping.
    std::span<char> space(std::size_t index, int& error);
    // The first `bytes` of the last space() are real.
    void commit(std::size_t index, std::size_t bytes);
    // Each stream's bytes as one exactly sized string. Called once; the buffers are spent then.
    std::array<std::string, 2> take();

  private:
    // Sole owner of one block's private anonymous mapping.
    class Block {
      public:
        Block(bool huge, int& error) noexcept;
        Block(Block&& other) noexcept;
        Block& operator=(Block&&) = delete;
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;
        ~Block();

        char* data() const noexcept { return data_; }
        void reset() noexcept;

        std::size_t used = 0;

      private:
        char* data_;
    };
    struct Stream {
        std::string text;
        std::vector<Block> blocks{};
    };

    std::array<Stream, 2> streams_;
};

}  // namespace terrakiln_preflight
