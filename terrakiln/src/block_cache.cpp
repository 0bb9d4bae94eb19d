/*
 * Serves small reads from one aligned window of the source and reloads it when a request falls
 * outside. Such a request bypasses the window, leaving it as it was, if it is over half the
 * window's size.
 */
#include "terrakiln/src/block_cache.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace terrakiln {

bool BlockCache::read(std::uint64_t offset, std::span<std::byte> into) {
    const std::uint64_t end = offset + into.size();
    if (end > source_.size()) {
        std::fill(into.begin(), into.end(), std::byte{0});
        return false;
    }
    if (offset < window_at_ || end > window_at_ + window_.size()) {
        if (into.size() > window_size_ / 2) {
            // Larger than a window could serve: straight from the source.
            if (!source_.read(offset, into)) {
                std::fill(into.begin(), into.end(), std::byte{0});
                return false;
            }
            return true;
        }
        const std::uint64_t at = offset - offset % kAlign;
        // With a 262144-byte window, a miss at 5000 loads from 4096 up to 266240, or to the
        // source's end if that is nearer.
        window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(
            std::max<std::uint64_t>(window_size_, end - at), source_.size() - at)));
        if (!source_.read(at, window_)) {
            // Emptied so that the next read loads again instead of serving a half-filled window.
            window_.clear();
            window_at_ = 0;
            std::fill(into.begin(), into.end(), std::byte{0});
            return false;
        }
        window_at_ = at;
    }
    std::memcpy(into.data(), window_.data() + (offset - window_at_), into.size());
    return true;
}

std::uint32_t BlockCache::u32(std::uint64_t offset) {
    std::array<std::byte, 4> raw{};
    read(offset, raw);
    return load_u32(raw, 0);
}

}  // namespace terrakiln
