// Process entry of the signal-storm suite: the suite as shipped, but with SIGALRM arriving every
// millisecond at a handler that does nothing and is installed without SA_RESTART, so every
// blocking call the suite makes can come back early with EINTR and must be repeated.
#include <dirent.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "terrakiln_preflight/frame/entry.hpp"

namespace {

void ignore_alarm(int /*signal*/) {}

[[noreturn]] void give_up(const char* what) {
    std::perror(what);
    std::_Exit(102);
}

// The interval timer's signal goes to the process, and the kernel hands it to the main thread
// whenever that thread can take it, which is nearly always: it only waits for the workers. So
// this thread also sends SIGALRM to every other thread of the process each millisecond, which is
// what reaches the workers in the middle of their reads, writes, polls and waits.
[[noreturn]] void spread_alarms() {
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm_only, nullptr);
    const pid_t process = ::getpid();
    const pid_t self = ::gettid();
    for (;;) {
        timespec pause{0, 1'000'000};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        DIR* tasks = ::opendir("/proc/self/task");
        if (tasks == nullptr) {
            give_up("storm: cannot list the threads");
        }
        while (const dirent* entry = ::readdir(tasks)) {  // NOLINT(concurrency-mt-unsafe)
            const auto tid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
            if (tid > 0 && tid != self) {
                ::tgkill(process, tid, SIGALRM);  // a thread that just ended is no error
            }
        }
        ::closedir(tasks);
    }
}

void start_alarm_storm() {
    struct sigaction action {};
    action.sa_handler = ignore_alarm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    if (::sigaction(SIGALRM, &action, nullptr) != 0) {
        give_up("storm: cannot install the SIGALRM handler");
    }
    const itimerval every_millisecond{{0, 1000}, {0, 1000}};
    if (::setitimer(ITIMER_REAL, &every_millisecond, nullptr) != 0) {
        give_up("storm: cannot start the interval timer");
    }
    std::thread(spread_alarms).detach();
}

}  // namespace

int main() {
    // A write to a closed pipe must fail with EPIPE, not end the suite.
    std::signal(SIGPIPE, SIG_IGN);
    start_alarm_storm();
    terrakiln_preflight::main();
    return 0;
}
