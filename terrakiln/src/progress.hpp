#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace terrakiln {

// The texts of the progress lines, one per long phase.
std::string baking_text(std::uint64_t done, std::uint64_t total);  // "baked N of M landblocks"
std::string reading_text(std::uint64_t done,
                         std::uint64_t total);  // "read and hashed 1.5 of 3.8 GiB"
std::string syncing_text(std::uint64_t done, std::uint64_t total);     // "making M files durable"
std::string publishing_text(std::uint64_t done, std::uint64_t total);  // "published N of M files"
std::string removing_text(std::uint64_t done, std::uint64_t total);    // "removed N of M files"
// A byte count for a person: "512 bytes", "1.5 KiB", "3.8 GiB".
std::string byte_size_text(std::uint64_t bytes);

// Work done of a total, both added to from any thread.
struct ProgressCount {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
};

// A progress line on a terminal: silent unless enabled, and silent for phases that end within
// the first moment, so quick runs and redirected output stay clean. Redrawn in place a few
// times a second from a thread of its own; ended with a line feed when it was drawn at all.
class ProgressLine {
  public:
    using Text = std::function<std::string(std::uint64_t done, std::uint64_t total)>;
    static constexpr std::chrono::milliseconds kQuietStart{500};

    ProgressLine(Text text, std::uint64_t total, bool enabled, std::FILE* terminal = stderr,
                 std::chrono::milliseconds quiet_start = kQuietStart);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    void advance(std::uint64_t by = 1) { count_.done.fetch_add(by, std::memory_order_relaxed); }
    ProgressCount& count() { return count_; }

  private:
    void run(const std::stop_token& stop, std::chrono::milliseconds quiet_start);
    void draw();

    Text text_;
    std::FILE* terminal_;
    ProgressCount count_;
    bool drawn_ = false;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::jthread painter_;
};

}  // namespace terrakiln
