#include "terrakiln/support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

#include "foundation/pipe.hpp"
#include "foundation/unique_fd.hpp"

namespace terrakiln {
namespace {

[[noreturn]] void fail_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

foundation::Pipe make_pipe() {
    foundation::Pipe pipe;
    if (const int error = foundation::open_pipe(pipe); error != 0) {
        throw std::system_error(error, std::generic_category(), "pipe2");
    }
    return pipe;
}

// Kept alive while the pointers of argv_of are used.
std::vector<char*> argv_of(std::vector<std::string>& command) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

// Forks; the child gets /dev/null as stdin, `out` and `err` as stdout and stderr, the limits,
// and then execs `command`. Between fork and exec only async-signal-safe calls, so the open of
// /dev/null (and of a log) happens in the child, on descriptors prepared by `open_outputs`.
template <typename OpenOutputs>
pid_t spawn(std::vector<std::string> command, const ChildLimits& limits, OpenOutputs open_outputs) {
    const std::vector<char*> argv = argv_of(command);
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail_errno("fork");
    }
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || !open_outputs()) {
            ::_exit(127);
        }
        if (limits.file_size) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{*limits.file_size, *limits.file_size};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
                ::_exit(127);
            }
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_errno("waitpid");
        }
    }
    return status;
}

// Reads both pipes until each reaches its end, whichever the child fills first. A failed read
// is returned as its errno: taken for an end of file, it would cut the output short unnoticed.
int drain(std::array<foundation::Pipe, 2>& pipes, std::array<std::string*, 2> sinks) {
    std::array<pollfd, 2> polls{pollfd{pipes[0].read_end.get(), POLLIN, 0},
                                pollfd{pipes[1].read_end.get(), POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t got = ::read(polls[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0) {
                polls[i].fd = -1;
                --open_streams;
            } else if (errno != EINTR) {
                return errno;
            }
        }
    }
    return 0;
}

}  // namespace

ChildOutcome run_child(const std::vector<std::string>& command, const ChildLimits& limits) {
    std::array<foundation::Pipe, 2> pipes{make_pipe(), make_pipe()};
    // Owned from here on: if the drain fails or throws, the child is killed and reaped.
    ChildProcess child(spawn(command, limits, [&] {
        return ::dup2(pipes[0].write_end.get(), 1) >= 0 && ::dup2(pipes[1].write_end.get(), 2) >= 0;
    }));
    // Only the child's copies may stay open, or the reads below would never see the end.
    pipes[0].write_end = foundation::UniqueFd();
    pipes[1].write_end = foundation::UniqueFd();

    ChildOutcome outcome;
    if (const int error = drain(pipes, {&outcome.out, &outcome.err}); error != 0) {
        throw std::system_error(error, std::generic_category(), "read the child's output");
    }
    const int status = child.wait();
    if (WIFEXITED(status)) {
        outcome.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

ChildProcess::ChildProcess(const std::vector<std::string>& command,
                           const std::filesystem::path& log) {
    const char* log_path = log.c_str();
    pid_ = spawn(command, ChildLimits{}, [log_path] {
        const int out = ::open(log_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return out >= 0 && ::dup2(out, 1) >= 0 && ::dup2(out, 2) >= 0;
    });
}

ChildProcess::ChildProcess(pid_t pid) : pid_(pid) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill_now();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void ChildProcess::kill_now() const {
    // A moved-from or reaped owner has no pid: kill(-1) would kill every process it may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
    }
}

int ChildProcess::wait() {
    // Nor may it reach waitpid(-1), which would reap some other child of the test.
    if (pid_ <= 0) {
        throw std::system_error(ECHILD, std::generic_category(), "wait for a child not owned");
    }
    const int status = wait_for(pid_);
    pid_ = -1;
    return status;
}

}  // namespace terrakiln
