// How long a program leaves a Ctrl-C unanswered: starts it, sends it SIGINT a chosen time after
// the start, and times from the signal to the first whole line it writes on standard error after
// it (or to its exit, if it writes none), and to its exit.
//
//   bench_sigint_delay SECONDS PROGRAM [ARGS...]
//
// Prints one line, tab-separated: the seconds from the signal to that line (or to the exit),
// the seconds from the signal to the exit, how it ended ("exit N" or "signal N"), and the line.
// Exit status 0 when it was measured, 3 when the program ended before the signal was due (pick
// an earlier moment), 2 for a bad command line, 1 when it could not be run or outlasted a minute
// after the signal.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/child_process.hpp"
#include "foundation/pipe.hpp"
#include "foundation/spawn.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBoundAfterSignal = std::chrono::seconds(60);

// Reads what is in the pipe now into `text`; false at end of file.
bool read_available(int fd, std::string& text) {
    std::array<char, 65536> buffer{};
    while (true) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got > 0) {
            text.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0) {
            return false;
        } else if (errno == EAGAIN) {
            return true;
        } else if (errno != EINTR) {
            throw std::runtime_error(std::string("reading the program's standard error: ") +
                                     std::strerror(errno));
        }
    }
}

// Waits until `fd` has something to read or `until` passes; false when it passed.
bool wait_readable(int fd, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) {
        return false;
    }
    pollfd watched{fd, POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()) + 1);
    return ready > 0;
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

std::string how_it_ended(int status) {
    if (WIFEXITED(status)) {
        return "exit " + std::to_string(WEXITSTATUS(status));
    }
    return "signal " + std::to_string(WTERMSIG(status));
}

int run(double delay, char** command) {
    foundation::Pipe errors;
    if (const int error = foundation::open_pipe(errors); error != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(error));
    }
    sigset_t none;
    sigemptyset(&none);
    const std::array<int, 1> defaults{SIGINT};
    foundation::StartRules rules;
    rules.streams = {-1, -1, errors.write_end.get()};
    rules.close_from_3 = true;
    rules.default_signals = defaults;
    rules.mask = none;
    pid_t pid = -1;
    const Clock::time_point started = Clock::now();
    const foundation::StartError start =
        foundation::start_process(pid, command[0], command, environ, rules);
    if (start.step != foundation::StartStep::none) {
        throw std::runtime_error(std::string("cannot start ") + command[0] + ": " +
                                 std::strerror(start.error));
    }
    foundation::ChildProcess child(pid);
    errors.write_end.close();
    const int fd = errors.read_end.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // Before the signal: what it writes is read and set aside, so only later lines count.
    const auto due =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    std::string before;
    bool open = true;
    while (open && Clock::now() < due) {
        if (wait_readable(fd, due)) {
            open = read_available(fd, before);
        }
    }
    if (open) {
        open = read_available(fd, before);
    }
    if (!open) {
        const foundation::ChildExit ended = child.wait();
        std::cerr << "bench_sigint_delay: " << command[0] << " ended ("
                  << how_it_ended(ended.status) << ") before the signal was due at " << delay
                  << " s\n";
        return 3;
    }
    ::kill(pid, SIGINT);
    const Clock::time_point signalled = Clock::now();
    const Clock::time_point bound = signalled + kBoundAfterSignal;

    std::string after;
    Clock::time_point answered{};
    while (open) {
        if (!wait_readable(fd, bound)) {
            std::cerr << "bench_sigint_delay: " << command[0]
                      << " still running a minute after the signal\n";
            return 1;
        }
        open = read_available(fd, after);
        if (answered == Clock::time_point{} && after.find('\n') != std::string::npos) {
            answered = Clock::now();
        }
    }
    const foundation::ChildExit ended = child.wait();
    const Clock::time_point exited = Clock::now();
    // No line at all: the answer is the end itself.
    if (answered == Clock::time_point{}) {
        answered = exited;
    }
    const std::string line = after.substr(0, after.find('\n'));
    std::printf("%.4f\t%.4f\t%s\t%s\n", seconds(answered - signalled), seconds(exited - signalled),
                how_it_ended(ended.status).c_str(), line.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << "usage: bench_sigint_delay SECONDS PROGRAM [ARGS...]\n";
        return 0;
    }
    double delay = -1;
    if (argc >= 3) {
        const std::string_view text = argv[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), delay);
        if (error != std::errc() || end != text.data() + text.size()) {
            delay = -1;
        }
    }
    if (argc < 3 || !(delay >= 0 && delay < 3600)) {
        std::cerr << "usage: bench_sigint_delay SECONDS PROGRAM [ARGS...] (SECONDS in 0..3600)\n";
        return 2;
    }
    try {
        return run(delay, argv + 2);
    } catch (const std::exception& error) {
        std::cerr << "bench_sigint_delay: " << error.what() << '\n';
        return 1;
    }
}
