/*
 * Supplies a shuffle seed from the current time, so that separate runs normally get different
 * orders.
 */
#include "testrun/src/shuffle.hpp"

#include <chrono>

namespace testrun::detail {

std::uint64_t seed_from_clock() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

}  // namespace testrun::detail
