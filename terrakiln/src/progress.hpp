#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace terrakiln {

// "baked N of M landblocks", the text of the progress line.
std::string progress_text(std::size_t done, std::size_t total);

// A progress line on a terminal: silent unless enabled, and silent for bakes that end within the
// first moment, so quick runs and redirected output stay clean.
class ProgressLine {
  public:
    ProgressLine(std::size_t total, bool enabled, std::FILE* terminal = stderr);
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;
    ~ProgressLine();

    void advance() { done_.fetch_add(1, std::memory_order_relaxed); }

  private:
    void run(const std::stop_token& stop);
    void draw();

    std::size_t total_;
    std::FILE* terminal_;
    std::atomic<std::size_t> done_{0};
    bool drawn_ = false;
    std::mutex lock_;
    std::condition_variable_any wake_;
    std::jthread painter_;
};

}  // namespace terrakiln
