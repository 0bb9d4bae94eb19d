/*
 * Runs tests on one thread each, with a single scheduling thread in charge. That thread starts
 * workers up to the limit and then sleeps on a queue; a worker executes its test and pushes the
 * outcome, which wakes the scheduler to join it, report it and fill the free slot. The sleep also
 * ends when a running test becomes due for a slow notice. Only the queue is shared under a lock:
 * the table of running tests and the observer are used by the scheduling thread alone.
 */
#include "testrun/src/scheduler.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "testrun/cancel.hpp"

namespace testrun::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Completion {
    std::size_t index;
    Outcome outcome;
};

// Workers hand their outcomes to the scheduling thread through this.
class CompletionQueue {
  public:
    void push(Completion completion) {
        {
            const std::lock_guard lock(mutex_);
            done_.push_back(std::move(completion));
        }
        // Notified after the lock is released, so the woken thread does not run straight into a
        // held mutex.
        ready_.notify_one();
    }

    // The next completion, or nothing once `deadline` (if any) has passed.
    std::optional<Completion> pop(std::optional<Clock::time_point> deadline) {
        std::unique_lock lock(mutex_);
        const auto has_item = [this] { return !done_.empty(); };
        if (deadline) {
            // The predicate is tested once more at the deadline, so a completion that arrives just
            // then is returned and not taken for a timeout.
            if (!ready_.wait_until(lock, *deadline, has_item)) {
                return std::nullopt;
            }
        } else {
            ready_.wait(lock, has_item);
        }
        Completion completion = std::move(done_.front());
        done_.pop_front();
        return completion;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Completion> done_;
};

// Destroying an entry joins its thread, so erasing one blocks until that worker has ended.
struct Running {
    Clock::time_point started;
    bool noticed = false;
    std::jthread thread;
};

class Scheduler {
  public:
    Scheduler(std::span<const ScheduledTest> tests, const ScheduleSettings& settings,
              RunObserver& observer)
        : tests_(tests), settings_(settings), observer_(observer) {}

    void run() {
        std::size_t next = 0;
        while (true) {
            // The limit is raised to at least 1, because with 0 nothing would start and the run
            // would end at once. Ignored tests take no slot: with 2 threads and test 1 ignored,
            // one pass starts 0, reports 1 and starts 2. Halting and cancellation are checked
            // again before each test.
            while (next < tests_.size() &&
                   running_.size() < std::max<std::size_t>(settings_.threads, 1) &&
                   !observer_.halted() && !cancelled()) {
                start(next++);
            }
            // With nothing running after the loop above, either the tests are used up or no more
            // may start.
            if (running_.empty()) {
                return;
            }
            if (std::optional<Completion> completion = queue_.pop(next_deadline())) {
                finish(*completion);
            }
            announce_slow_tests();
        }
    }

  private:
    void start(std::size_t index) {
        const TestEntry& entry = *tests_[index].entry;
        if (!tests_[index].run) {
            observer_.test_finished(entry, Outcome{Verdict::ignored, {}});
            return;
        }
        observer_.test_started(entry);
        // The entry goes in before the thread exists. References into a map stay valid while other
        // entries come and go.
        Running& running = running_[index];
        running.started = Clock::now();
        try {
            running.thread = std::jthread([this, index, &entry] {
                queue_.push(
                    Completion{index, execute_test(entry, {.uncaptured = settings_.uncaptured,
                                                           .program = settings_.program,
                                                           .ensure_time = settings_.ensure_time})});
            });
        } catch (const std::system_error& error) {
            // No worker will push a completion for this test, so its entry must go or the run
            // would wait for it forever. The test is reported as failed and the run carries on.
            running_.erase(index);
            const std::string message =
                std::string("cannot start a thread for the test: ") + error.what();
            observer_.test_finished(
                entry, Outcome{Verdict::failed, failure_notice(entry, message, settings_.program),
                               message, "runner"});
        }
    }

    void finish(const Completion& completion) {
        running_.erase(completion.index);  // joins the worker, which is done by now
        observer_.test_finished(*tests_[completion.index].entry, completion.outcome);
    }

    // The earliest notice still owed, or nothing once all running tests were announced, which
    // makes pop wait without limit. With a 60 s limit and starts at 0 s and 20 s, this gives 60 s,
    // then 80 s after the first notice.
    std::optional<Clock::time_point> next_deadline() const {
        std::optional<Clock::time_point> deadline;
        for (const auto& [index, running] : running_) {
            if (!running.noticed) {
                const Clock::time_point due = running.started + settings_.slow_notice_after;
                if (!deadline || due < *deadline) {
                    deadline = due;
                }
            }
        }
        return deadline;
    }

    // Runs after completions as well as timeouts, and may announce several tests at once. The flag
    // keeps it to one notice per test.
    void announce_slow_tests() {
        const Clock::time_point now = Clock::now();
        for (auto& [index, running] : running_) {
            if (!running.noticed && now >= running.started + settings_.slow_notice_after) {
                running.noticed = true;
                observer_.test_slow(*tests_[index].entry);
            }
        }
    }

    std::span<const ScheduledTest> tests_;
    // Held by reference, so the settings must outlive the scheduler; run_scheduled guarantees this
    // by finishing the run within the call.
    const ScheduleSettings& settings_;
    RunObserver& observer_;
    // Declared before the workers so that it outlives them: every worker pushes into it.
    CompletionQueue queue_;
    std::map<std::size_t, Running> running_;
};

}  // namespace

void run_scheduled(std::span<const ScheduledTest> tests, const ScheduleSettings& settings,
                   RunObserver& observer) {
    Scheduler(tests, settings, observer).run();
}

}  // namespace testrun::detail
