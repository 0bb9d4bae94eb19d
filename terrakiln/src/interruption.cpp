#include "terrakiln/src/interruption.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/signal_end.hpp"

namespace terrakiln {
namespace {

constexpr std::array kStopSignals{SIGINT, SIGTERM, SIGHUP};

// One word, so that a handler on any thread and the bake agree without a lock: kObeyed (a
// signal ends the process), kDeferred (none recorded yet), the recorded signal, or kOver.
constexpr int kObeyed = 0;
constexpr int kDeferred = -1;
// Obeyed again once the bake is over: nothing of it is left to undo, but something was written.
constexpr int kOver = -2;
std::atomic<int> state{kObeyed};
// Set before the state is kDeferred and never changed afterwards, so the handler reads it whole.
std::string second_note;  // NOLINT(cert-err58-cpp): built before any signal is deferred
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free state");

// Async-signal-safe calls only: atomics, write, sigaction and raise; errno is left as it was.
extern "C" void on_stop_signal(int signal) {
    const int saved_errno = errno;
    int expected = kDeferred;
    if (state.compare_exchange_strong(expected, signal)) {
        errno = saved_errno;
        return;  // the bake stops at its next step and cleans up
    }
    if (expected == kObeyed) {
        constexpr std::string_view note =
            "terrakiln: interrupted before this bake wrote anything\n";
        [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, note.data(), note.size());
    } else if (expected > 0) {
        [[maybe_unused]] const ssize_t ignored =
            ::write(STDERR_FILENO, second_note.data(), second_note.size());
    }
    foundation::end_by_signal(signal);
}

}  // namespace

void install_signal_handling() {
    struct sigaction stop {};
    stop.sa_handler = on_stop_signal;
    // Restarted, so that a signal in the middle of a diagnostic does not turn it into an error.
    stop.sa_flags = SA_RESTART;
    sigemptyset(&stop.sa_mask);
    for (const int signal : kStopSignals) {
        sigaddset(&stop.sa_mask, signal);
    }
    for (const int signal : kStopSignals) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // Ignored by whoever started the tool (nohup, a background job): it stays ignored.
        if (previous.sa_handler != SIG_IGN) {
            ::sigaction(signal, &stop, nullptr);
        }
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void defer_interruptions(std::string second_signal_note) {
    if (state.load() == kObeyed) {
        second_note = std::move(second_signal_note);
    }
    int expected = kObeyed;
    state.compare_exchange_strong(expected, kDeferred);
}

int interruption() {
    const int now = state.load();
    return now > 0 ? now : 0;
}

void end_if_interrupted() {
    const int recorded = state.exchange(kOver);
    if (recorded > 0) {
        std::cerr.flush();
        foundation::end_by_signal(recorded);
    }
}

}  // namespace terrakiln
