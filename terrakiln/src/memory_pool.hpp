#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>

namespace terrakiln {

// The memory the read of a bake's three archives may keep, shared by the three: each structure
// that grows with the input (links, claims, nodes, records, the walk's path) asks it first, and
// falls back to reading again what it could not keep. What it counts is the reader's own
// accounting of what it holds, which the tests hold to the pool's size.
class MemoryPool {
  public:
    // Large enough for three 1 GiB archives of 256-byte blocks whose links follow no pattern
    // (16 MiB each), and with the read's buffers and the program itself under 64 MiB of RSS.
    static constexpr std::size_t kDefaultLimit = std::size_t{56} << 20U;

    explicit MemoryPool(std::size_t limit = kDefaultLimit) : limit_(limit) {}
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    // Counts `bytes` as held; false, counting nothing, when that would leave less than
    // `left_free` of the limit.
    bool reserve(std::size_t bytes, std::size_t left_free = 0) {
        const std::size_t limit = limit_ - std::min(left_free, limit_);
        std::size_t held = held_.load(std::memory_order_relaxed);
        do {
            if (bytes > limit || held > limit - bytes) {
                return false;
            }
        } while (!held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        note_peak(held + bytes);
        return true;
    }
    // Counts `bytes` that the read cannot go without (a node the walk stands on), even past the
    // limit; the peak shows it.
    void force(std::size_t bytes) { note_peak(held_.fetch_add(bytes) + bytes); }
    void release(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

    std::size_t limit() const { return limit_; }
    std::size_t held() const { return held_.load(); }
    std::size_t peak() const { return peak_.load(); }

  private:
    void note_peak(std::size_t now) {
        std::size_t peak = peak_.load(std::memory_order_relaxed);
        while (now > peak && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
        }
    }

    std::size_t limit_;
    std::atomic<std::size_t> held_{0};
    std::atomic<std::size_t> peak_{0};
};

// Bytes counted in a pool, given back when the holder goes.
class PoolShare {
  public:
    PoolShare() = default;
    explicit PoolShare(MemoryPool* pool) : pool_(pool) {}
    PoolShare(const PoolShare&) = delete;
    PoolShare& operator=(const PoolShare&) = delete;
    PoolShare(PoolShare&& other) noexcept
        : pool_(other.pool_), bytes_(std::exchange(other.bytes_, 0)) {}
    PoolShare& operator=(PoolShare&& other) noexcept {
        if (this != &other) {
            give_back(bytes_);
            pool_ = other.pool_;
            bytes_ = std::exchange(other.bytes_, 0);
        }
        return *this;
    }
    ~PoolShare() { give_back(bytes_); }

    // Grows or shrinks the share to `bytes`; false, leaving it as it was, when the pool cannot
    // grant the growth and still have `left_free` of its limit.
    bool resize(std::size_t bytes, std::size_t left_free = 0) {
        if (bytes > bytes_) {
            if (pool_ != nullptr && !pool_->reserve(bytes - bytes_, left_free)) {
                return false;
            }
        } else {
            give_back(bytes_ - bytes);
        }
        bytes_ = bytes;
        return true;
    }
    // The same, past the pool's limit if need be.
    void force(std::size_t bytes) {
        if (bytes > bytes_) {
            if (pool_ != nullptr) {
                pool_->force(bytes - bytes_);
            }
        } else {
            give_back(bytes_ - bytes);
        }
        bytes_ = bytes;
    }
    std::size_t bytes() const { return bytes_; }
    const MemoryPool* pool() const { return pool_; }

  private:
    void give_back(std::size_t bytes) {
        if (pool_ != nullptr && bytes != 0) {
            pool_->release(bytes);
        }
    }

    MemoryPool* pool_ = nullptr;
    std::size_t bytes_ = 0;
};

}  // namespace terrakiln
