/*
 * Ends the process through a signal's default action, and gives signal numbers a printable name.
 */
#include "foundation/signal_end.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>

namespace foundation {

void set_default_disposition(int signal) noexcept {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

void end_by_signal(int signal) noexcept {
    // The disposition is reset before the signal is unblocked: an instance already pending is
    // delivered as soon as the mask opens, and would otherwise still run the handler installed
    // earlier.
    set_default_disposition(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached unless the signal could not end the process; end the conventional way anyway.
    ::_exit(128 + signal);
}

std::string signal_name(int signal) {
    switch (signal) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(signal);
    }
}

}  // namespace foundation
