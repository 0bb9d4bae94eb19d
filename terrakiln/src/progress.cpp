/*
 * Paints a progress counter from a background thread while other threads bump an atomic count
 * through advance(). The painter waits out a quiet start and then redraws at a fixed interval
 * until the destructor stops it. The destructor draws the final count and ends the line, but only
 * if something was drawn before.
 */
#include "terrakiln/src/progress.hpp"

#include <chrono>

namespace terrakiln {
namespace {

constexpr std::chrono::milliseconds kQuietStart{500};
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

std::string progress_text(std::size_t done, std::size_t total) {
    return "baked " + std::to_string(done) + " of " + std::to_string(total) + " landblocks";
}

ProgressLine::ProgressLine(std::size_t total, bool enabled, std::FILE* terminal)
    : total_(total), terminal_(terminal) {
    if (enabled) {
        painter_ = std::jthread([this](const std::stop_token& stop) { run(stop); });
    }
}

ProgressLine::~ProgressLine() {
    if (painter_.joinable()) {
        // The join must come before drawn_ is read and the last draw is made, because drawn_ is a
        // plain bool that the painter writes.
        painter_.request_stop();
        wake_.notify_all();
        painter_.join();
    }
    if (drawn_) {
        draw();
        std::fputc('\n', terminal_);
        std::fflush(terminal_);
    }
}

void ProgressLine::run(const std::stop_token& stop) {
    std::unique_lock guard(lock_);
    // The predicate is always false, so the wait itself returns false; stop_requested() is what
    // tells a stop from the 500 ms running out.
    if (wake_.wait_for(guard, stop, kQuietStart, [] { return false; }) || stop.stop_requested()) {
        return;
    }
    while (!stop.stop_requested()) {
        draw();
        wake_.wait_for(guard, stop, kRedrawEvery, [] { return false; });
    }
}

void ProgressLine::draw() {
    drawn_ = true;
    const std::string line = "\r\x1b[K" + progress_text(done_.load(), total_);
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
}

}  // namespace terrakiln
