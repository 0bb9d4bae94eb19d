#include "testrun/src/cancellation.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "foundation/signal_end.hpp"
#include "testrun/cancel.hpp"
#include "testrun/fail.hpp"

namespace testrun {
namespace detail {
namespace {

constexpr std::array watched_signals{SIGINT, SIGTERM, SIGHUP};

// Shared with the signal handler, so only lock-free atomics: touching them is
// async-signal-safe.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> first_signal{0};
// The self-pipe: the handler writes one byte into it on the first signal and nobody ever reads
// it, so its read end stays readable from then on.
std::atomic<int> pipe_read_end{-1};
std::atomic<int> pipe_write_end{-1};
// Which of watched_signals got the handler; only touched outside the handler, by the thread
// that starts and ends the run.
std::array<bool, watched_signals.size()> handled{};

using foundation::set_default_disposition;

// Async-signal-safe calls only: atomics, write, sigaction and raise.
extern "C" void on_cancel_signal(int signal) {
    const int saved_errno = errno;
    int none = 0;
    if (first_signal.compare_exchange_strong(none, signal)) {
        const char byte = 1;
        // Non-blocking, and one byte into an empty pipe always fits.
        static_cast<void>(::write(pipe_write_end.load(), &byte, 1));
    } else {
        // Cleaning up takes too long for whoever sent this: end now, by this signal. It is
        // blocked while its handler runs, so it is delivered, with its default action, as soon
        // as the handler returns.
        set_default_disposition(signal);
        ::raise(signal);
    }
    errno = saved_errno;
}

}  // namespace

bool watch_for_cancellation() noexcept {
    if (pipe_read_end.load() >= 0) {
        return true;
    }
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    pipe_read_end.store(ends[0]);
    pipe_write_end.store(ends[1]);

    struct sigaction action {};
    action.sa_handler = on_cancel_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : watched_signals) {
        sigaddset(&action.sa_mask, signal);
    }
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
        struct sigaction previous {};
        if (::sigaction(watched_signals[i], nullptr, &previous) != 0 ||
            previous.sa_handler == SIG_IGN) {
            continue;
        }
        handled[i] = ::sigaction(watched_signals[i], &action, nullptr) == 0;
    }
    return true;
}

void end_if_cancelled() noexcept {
    // Default dispositions first, then the look: a signal that comes after it ends the process
    // by itself instead of being taken for a cancellation that nobody acts on any more.
    for (std::size_t i = 0; i < watched_signals.size(); ++i) {
        if (handled[i]) {
            set_default_disposition(watched_signals[i]);
            handled[i] = false;
        }
    }
    const int signal = first_signal.load();
    if (signal == 0) {
        return;
    }
    foundation::end_by_signal(signal);
}

std::string interrupted_line(int signal, std::size_t not_run) {
    std::string line = "test run interrupted by " + signal_name(signal);
    if (not_run > 0) {
        line += "; " + std::to_string(not_run) + (not_run == 1 ? " test" : " tests") + " not run";
    }
    return line + "\n";
}

}  // namespace detail

int cancellation_fd() noexcept {
    return detail::pipe_read_end.load();
}

bool cancelled() noexcept {
    return detail::first_signal.load() != 0;
}

int cancellation_signal() noexcept {
    return detail::first_signal.load();
}

std::string interrupted_message() {
    return "interrupted by " + detail::signal_name(cancellation_signal());
}

void stop_if_cancelled() {
    if (cancelled()) {
        // No check failed here: without a site the notice names the test's entry, not this line.
        throw TestFailure(interrupted_message());
    }
}

}  // namespace testrun
