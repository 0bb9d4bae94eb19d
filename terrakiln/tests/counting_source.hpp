#pragma once

// An archive image whose reads are counted, to tell the one read from what is read again; after
// `switch_after` bytes it serves `later` instead (a file rewritten behind the tool's back, seen
// only by a read that comes back for more).

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "terrakiln/src/archive_source.hpp"
#include "terrakiln/tests/dat_builder.hpp"

namespace terrakiln::testing {

class CountingSource final : public ArchiveSource {
  public:
    explicit CountingSource(Bytes first, Bytes later = {},
                            std::uint64_t switch_after = ~std::uint64_t{0})
        : first_(std::move(first)), later_(std::move(later)), switch_after_(switch_after) {}

    std::uint64_t size() const override { return first_.size(); }
    bool read(std::uint64_t offset, std::span<std::byte> into) const override {
        const bool switched = bytes_read_ >= switch_after_;
        bytes_read_ += into.size();
        ++reads_;
        const Bytes& bytes = switched ? later_ : first_;
        return MemorySource(ByteView(bytes.data(), bytes.size())).read(offset, into);
    }
    std::uint64_t bytes_read() const { return bytes_read_; }
    std::uint64_t reads() const { return reads_; }

  private:
    Bytes first_;
    Bytes later_;
    std::uint64_t switch_after_;
    mutable std::atomic<std::uint64_t> bytes_read_{0};
    mutable std::atomic<std::uint64_t> reads_{0};
};

}  // namespace terrakiln::testing
