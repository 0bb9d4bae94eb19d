#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace terrakiln {

// How many threads a run of `count` small tasks deserves: at most one per core, and none beyond
// the caller's own for a handful of tasks, which would cost more to start than to run.
inline unsigned worker_count(std::size_t count, std::size_t tasks_per_worker = 16) {
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t wanted = (count + tasks_per_worker - 1) / tasks_per_worker;
    return static_cast<unsigned>(std::clamp<std::size_t>(wanted, 1, cores));
}

// Runs task(i) for every i in [0, count) on `workers` threads, the calling thread among them.
// Once a task returns false no further task starts; the result says whether all of them ran and
// returned true. The first exception a task throws is rethrown here after every thread stopped.
template <class Task>
bool parallel_for(std::size_t count, unsigned workers, Task&& task) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        while (!stop.load(std::memory_order_relaxed)) {
            const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
            if (index >= count) {
                return;
            }
            try {
                if (!task(index)) {
                    stop = true;
                }
            } catch (...) {
                const std::lock_guard lock(failure_lock);
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < workers; ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    return !stop.load();
}

}  // namespace terrakiln
