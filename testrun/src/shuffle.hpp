#pragma once

#include <cstdint>
#include <span>
#include <utility>

namespace testrun::detail {

// SplitMix64: a 64-bit generator fixed down to the bit, so that one seed gives one sequence
// with every compiler and standard library.
class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15U;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30U)) * 0xBF58476D1CE4E5B9U;
        z = (z ^ (z >> 27U)) * 0x94D049BB133111EBU;
        return z ^ (z >> 31U);
    }

  private:
    std::uint64_t state_;
};

// Fisher-Yates driven by SplitMix64(seed): for i from the last index down to 1, swap item i
// with item next() % (i + 1). std::shuffle is not used because its result differs between
// standard libraries.
template <typename T>
void shuffle_with_seed(std::span<T> items, std::uint64_t seed) {
    SplitMix64 random(seed);
    for (std::size_t i = items.size(); i > 1; --i) {
        const std::size_t last = i - 1;
        const auto j = static_cast<std::size_t>(random.next() % i);
        std::swap(items[last], items[j]);
    }
}

// A seed for --shuffle without --shuffle-seed: the wall clock in nanoseconds.
std::uint64_t seed_from_clock();

}  // namespace testrun::detail
