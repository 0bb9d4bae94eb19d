#pragma once

// Memory for draining large outputs. On this kind of machine the first touch of fresh memory
// costs far more than the copy that fills it, so the drain reads into anonymous mappings whose
// pages the kernel has already populated, ideally by another thread while the reading goes on.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace terrakiln_preflight::drain_memory {

// The whole pages inside [begin, begin + length): their first byte and the end, equal when there
// are none.
std::pair<char*, char*> whole_pages(char* begin, std::size_t length) noexcept;

// Prefaults the whole pages inside [begin, begin + length) for writing. Only a speed-up: a kernel
// without MADV_POPULATE_WRITE, or short of memory, leaves the pages to fault in on first write.
void populate(char* begin, std::size_t length) noexcept;

// Sole owner of one private anonymous mapping.
class Mapping {
  public:
    Mapping() = default;
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    Mapping(Mapping&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    Mapping& operator=(Mapping&& other) noexcept {
        if (this != &other) {
            reset();
            data_ = std::exchange(other.data_, nullptr);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~Mapping() { reset(); }

    // A new zero-filled mapping of `size` bytes, or an empty one with `error` set to the errno of
    // the failed mmap.
    static Mapping anonymous(std::size_t size, int& error) noexcept;

    // Moves the first `length` bytes (whole pages) to the page-aligned address `to`, in place of
    // whatever was mapped there, so the pages are reused instead of copied; this keeps the rest.
    // Returns 0 or the errno of the failed mremap, which leaves both ranges as they were.
    int move_front_to(char* to, std::size_t length) noexcept;

    char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    void reset() noexcept;

  private:
    Mapping(char* data, std::size_t size) noexcept : data_(data), size_(size) {}

    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Keeps mappings of one size mapped and populated ahead of need, on its own thread, so the cost of
// first touch overlaps the reading instead of adding to it. The lead grows with the blocks taken,
// one for every eight up to `max_ahead`, so the memory populated but never used stays a small
// share of what was taken.
class BlockSupply {
  public:
    BlockSupply(std::size_t block_size, std::size_t max_ahead);
    BlockSupply(const BlockSupply&) = delete;
    BlockSupply& operator=(const BlockSupply&) = delete;
    ~BlockSupply();

    // A populated block, waiting for the one in preparation if none is ready; an empty mapping
    // once the supplier has failed, so the caller maps its own and gets the error itself.
    Mapping take();

  private:
    void run();
    std::size_t ahead() const;

    const std::size_t block_size_;
    const std::size_t max_ahead_;
    std::size_t taken_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Mapping> ready_;
    bool stopping_ = false;
    bool failed_ = false;
    std::thread thread_;  // last, so it starts once everything it uses is in place
};

}  // namespace terrakiln_preflight::drain_memory
