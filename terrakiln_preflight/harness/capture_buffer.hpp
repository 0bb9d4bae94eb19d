#pragma once

// Where a drain keeps the bytes of its two pipes until they are read in full.
//
// Each trick below is here for one benchmark row (bench/README.md) and goes if that row no longer
// needs it:
// - A stream's first 64 KiB go straight into its string: the whole-suite row, whose tools say
//   little, pays for one small heap buffer and no mapping.
// - Beyond that, bytes go into anonymous mappings doubling from 256 KiB to 16 MiB, zero already,
//   so nothing is zero-filled and nothing is copied until the final string is built once:
//   "capture, throughput".
// - 16 MiB blocks are populated ahead on a thread of their own (drain_memory::BlockSupply), and
//   the reader populates the smaller ones a few MiB at a time: "capture, throughput", since the
//   first touch of fresh memory costs more here than the copy that fills it.
// - When the strings are built, each copied block's pages are moved with mremap under the room
//   the next copy fills: "capture, throughput" (the copy lands on pages already in memory) and
//   "capture, peak memory" (at most one block is held twice). This assumes of the allocator that
//   a string's reserved room is ordinary private anonymous memory of this process that it keeps
//   no bookkeeping in, and that freeing the string unmaps (or reuses) that range whatever pages
//   are under it: true of glibc malloc, which serves large sizes from a mapping of their own.
// - Two large streams' strings are built at once, on two threads: "capture, throughput".

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "harness/drain_memory.hpp"

namespace terrakiln_preflight {

// The bytes of a drain's two streams, 0 and 1, each kept in arrival order behind what its string
// held already.
class CaptureBuffers {
  public:
    CaptureBuffers(std::string first, std::string second);
    CaptureBuffers(const CaptureBuffers&) = delete;
    CaptureBuffers& operator=(const CaptureBuffers&) = delete;
    ~CaptureBuffers();

    // Where the next read of `stream` may write: at least one byte, or nothing with `error` set
    // to the errno of the failed mapping.
    std::span<char> space(std::size_t stream, int& error);
    // The first `bytes` of the last space() are real.
    void commit(std::size_t stream, std::size_t bytes);
    // Each stream's bytes as one exactly sized string. Called once; the buffers are spent then.
    std::array<std::string, 2> take();

  private:
    struct Block {
        drain_memory::Mapping mapping;
        std::size_t used = 0;
        std::size_t populated = 0;
    };
    // The string holds the first bytes, `length` of them real and the rest room for reads; the
    // blocks hold the rest, in order.
    struct Stream {
        std::string text;
        std::size_t length;
        bool inline_room_given = false;
        std::vector<Block> blocks{};
    };

    Block next_block(const Stream& stream, int& error);
    static std::size_t bytes_in_blocks(const Stream& stream);
    static void finish(Stream& stream);

    std::array<Stream, 2> streams_;
    // Started once a stream outgrows the smaller blocks, so ordinary runs never pay for it.
    std::optional<drain_memory::BlockSupply> supply_;
    bool supply_unavailable_ = false;
};

}  // namespace terrakiln_preflight
