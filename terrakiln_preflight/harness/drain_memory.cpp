/*
 * Supplies anonymous memory whose pages the kernel is asked to fault in before use. The thread of
 * BlockSupply maps and populates blocks into a queue that take() empties; one mutex guards the
 * queue, the count of blocks taken and the two flags, and one condition variable wakes both sides.
 * Blocks travel by move, so the last Mapping to hold one unmaps it.
 */
#include "harness/drain_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace terrakiln_preflight::drain_memory {

std::pair<char*, char*> whole_pages(char* begin, std::size_t length) noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(begin) % page;
    const std::size_t skip = (page - offset) % page;
    // With 4096-byte pages, a range that starts 100 bytes into a page and is 10000 long skips 3996
    // bytes and keeps one page of the 6004 left.
    if (length < skip + page) {
        return {begin, begin};
    }
    char* const first = begin + skip;
    return {first, first + (length - skip) / page * page};
}

void populate(char* begin, std::size_t length) noexcept {
    const auto [first, last] = whole_pages(begin, length);
    if (first != last) {
        ::madvise(first, static_cast<std::size_t>(last - first), MADV_POPULATE_WRITE);
    }
}

Mapping Mapping::anonymous(std::size_t size, int& error) noexcept {
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        error = errno;
        return {};
    }
    return {static_cast<char*>(data), size};
}

int Mapping::move_front_to(char* to, std::size_t length) noexcept {
    if (::mremap(data_, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, to) == MAP_FAILED) {
        return errno;
    }
    data_ += length;
    size_ -= length;
    if (size_ == 0) {
        data_ = nullptr;
    }
    return 0;
}

void Mapping::reset() noexcept {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
    data_ = nullptr;
    size_ = 0;
}

BlockSupply::BlockSupply(std::size_t block_size, std::size_t max_ahead)
    : block_size_(block_size), max_ahead_(max_ahead), thread_([this] { run(); }) {}

BlockSupply::~BlockSupply() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

Mapping BlockSupply::take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || failed_; });
    // Blocks queued before a failure are still handed out; the empty mapping comes only after
    // them.
    if (ready_.empty()) {
        return {};
    }
    Mapping block = std::move(ready_.front());
    ready_.pop_front();
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return block;
}

// Called with the mutex held.
std::size_t BlockSupply::ahead() const {
    // The lead stays at one block up to 15 taken and becomes two at 16. std::clamp requires
    // max_ahead_ to be at least 1.
    return std::clamp<std::size_t>(taken_ / 8, 1, max_ahead_);
}

void BlockSupply::run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || ready_.size() < ahead(); });
            if (stopping_) {
                return;
            }
        }
        int error = 0;
        // Mapped and populated without the mutex, so take() can hand out ready blocks meanwhile.
        Mapping block = Mapping::anonymous(block_size_, error);
        if (error == 0) {
            populate(block.data(), block.size());
        }
        {
            const std::lock_guard lock(mutex_);
            if (error != 0) {
                failed_ = true;
            } else {
                ready_.push_back(std::move(block));
            }
        }
        changed_.notify_all();
        if (error != 0) {
            return;
        }
    }
}

}  // namespace terrakiln_preflight::drain_memory
