/*
 * Words the counts of long phases and repaints them on one terminal line from a background thread.
 * Callers raise atomic counters while the painter thread reads them through the text callback, so
 * counting never waits for terminal output. The destructor stops and joins the painter before it
 * paints the closing counts itself.
 */
#include "terrakiln/src/progress.hpp"

#include <array>
#include <charconv>

namespace terrakiln {
namespace {

constexpr std::chrono::milliseconds kRedrawEvery{100};

std::string of_total(std::uint64_t done, std::uint64_t total) {
    return std::to_string(done) + " of " + std::to_string(total);
}

}  // namespace

std::string byte_size_text(std::uint64_t bytes) {
    constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    double scaled = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Stops at TiB however large the value: 5242880 bytes start as 5120.0 KiB and end as "5.0
    // MiB".
    while (scaled >= 1024.0 && unit + 1 < kUnits.size()) {
        scaled /= 1024.0;
        ++unit;
    }
    std::array<char, 32> digits{};
    // The largest 64-bit count comes to 16777216.0 TiB, 10 characters, so the buffer cannot run
    // out.
    const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), scaled,
                                       std::chars_format::fixed, 1);
    return std::string(digits.data(), written.ptr) + " " + kUnits[unit];
}

std::string baking_text(std::uint64_t done, std::uint64_t total) {
    return "baked " + of_total(done, total) + " landblocks";
}

std::string reading_text(std::uint64_t done, std::uint64_t total) {
    return "read and hashed " + byte_size_text(done) + " of " + byte_size_text(total);
}

std::string syncing_text(std::uint64_t /*done*/, std::uint64_t total) {
    return "making " + std::to_string(total) + " files durable";
}

std::string publishing_text(std::uint64_t done, std::uint64_t total) {
    return "published " + of_total(done, total) + " files";
}

std::string removing_text(std::uint64_t done, std::uint64_t total) {
    return "removed " + of_total(done, total) + " unfinished files";
}

ProgressLine::ProgressLine(Text text, std::uint64_t total, bool enabled, std::FILE* terminal,
                           std::chrono::milliseconds quiet_start)
    : text_(std::move(text)), terminal_(terminal) {
    // Set before the thread starts, so that its first draw already has the total.
    count_.total = total;
    if (enabled) {
        painter_ = std::jthread(
            [this, quiet_start](const std::stop_token& stop) { run(stop, quiet_start); });
    }
}

ProgressLine::~ProgressLine() {
    if (painter_.joinable()) {
        painter_.request_stop();
        wake_.notify_all();
        painter_.join();
    }
    // With the painter joined, or never started, drawn_ can be read without lock_.
    if (drawn_) {
        draw();
        std::fputc('\n', terminal_);
        std::fflush(terminal_);
    }
}

void ProgressLine::run(const std::stop_token& stop, std::chrono::milliseconds quiet_start) {
    std::unique_lock guard(lock_);
    // The predicate is constantly false, so the wait returns false on timeout and on a stop alike;
    // stop_requested() tells them apart. A stop during quiet_start leaves drawn_ false and nothing
    // is printed.
    if (wake_.wait_for(guard, stop, quiet_start, [] { return false; }) || stop.stop_requested()) {
        return;
    }
    while (!stop.stop_requested()) {
        draw();
        wake_.wait_for(guard, stop, kRedrawEvery, [] { return false; });
    }
}

void ProgressLine::draw() {
    drawn_ = true;
    // Erasing to the end of the line keeps a shorter text from leaving the old one's tail.
    const std::string line = "\r\x1b[K" + text_(count_.done.load(), count_.total.load());
    std::fputs(line.c_str(), terminal_);
    std::fflush(terminal_);
}

}  // namespace terrakiln
