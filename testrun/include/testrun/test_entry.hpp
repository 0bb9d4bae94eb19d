#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace testrun {

// What a test function hands back when it returns instead of stopping through fail().
class TestResult {
  public:
    static TestResult success() { return TestResult{}; }
    static TestResult failure(std::string message) { return TestResult{std::move(message)}; }

    bool ok() const noexcept { return !failure_.has_value(); }
    // Only meaningful when !ok().
    const std::string& message() const { return *failure_; }

  private:
    TestResult() = default;
    explicit TestResult(std::string message) : failure_(std::move(message)) {}
    std::optional<std::string> failure_;
};

using TestFn = TestResult (*)();

enum class TestKind : std::uint8_t { unit, integration, documentation, unspecified };

// Whether a test is expected to fail, and if so whether its message must contain `text`.
struct ExpectedFailure {
    enum class Kind : std::uint8_t { none, any, with_text };
    Kind kind = Kind::none;
    std::string_view text{};
};

// One registry entry, fixed at build time: registries are constexpr arrays of these.
struct TestEntry {
    std::string_view name;
    bool ignored = false;
    std::optional<std::string_view> ignore_note{};
    std::string_view source_file;
    std::uint32_t start_line = 0;
    std::uint32_t start_col = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_col = 0;
    ExpectedFailure should_fail{};
    bool compile_fail = false;
    bool no_run = false;
    TestKind kind = TestKind::unspecified;
    TestFn testfn = nullptr;
};

// True when `entries` is sorted by name in ascending byte order; meant for static_assert.
template <typename Range>
constexpr bool sorted_by_name(const Range& entries) {
    bool first = true;
    std::string_view previous;
    for (const TestEntry& entry : entries) {
        if (!first && !(previous < entry.name)) {
            return false;
        }
        previous = entry.name;
        first = false;
    }
    return true;
}

}  // namespace testrun
