#include "tool_run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <system_error>

#ifndef TERRAKILN_BINARY
#error "TERRAKILN_BINARY must name the built bake tool"
#endif

namespace terrakiln::testing {
namespace {

[[noreturn]] void fail_errno(const char* what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Pipe {
  public:
    Pipe() {
        if (::pipe2(fds_.data(), O_CLOEXEC) != 0) {
            fail_errno("pipe2");
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        close_read();
        close_write();
    }
    int read_end() const { return fds_[0]; }
    int write_end() const { return fds_[1]; }
    void close_read() { close_fd(fds_[0]); }
    void close_write() { close_fd(fds_[1]); }

  private:
    static void close_fd(int& fd) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    std::array<int, 2> fds_{-1, -1};
};

}  // namespace

std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    std::vector<std::string> command{TERRAKILN_BINARY};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::vector<char*> argv_of(std::vector<std::string>& command) {
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (std::string& arg : command) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    return argv;
}

ToolRun run_tool(const std::vector<std::string>& args, const RunLimits& limits) {
    std::vector<std::string> storage = tool_command(args);
    const std::vector<char*> argv = argv_of(storage);

    Pipe out;
    Pipe err;
    const pid_t pid = ::fork();
    if (pid < 0) {
        fail_errno("fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int null = ::open("/dev/null", O_RDONLY);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out.write_end(), 1) < 0 ||
            ::dup2(err.write_end(), 2) < 0) {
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
    out.close_write();
    err.close_write();

    ToolRun run;
    std::array<pollfd, 2> polls{pollfd{out.read_end(), POLLIN, 0},
                                pollfd{err.read_end(), POLLIN, 0}};
    std::array<std::string*, 2> sinks{&run.out, &run.err};
    int open_streams = 2;
    while (open_streams > 0) {
        if (::poll(polls.data(), polls.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_errno("poll");
        }
        for (std::size_t i = 0; i < polls.size(); ++i) {
            if (polls[i].fd < 0 || polls[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t got = ::read(polls[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                sinks[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                polls[i].fd = -1;
                --open_streams;
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail_errno("waitpid");
        }
    }
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

RunningTool::RunningTool(const std::vector<std::string>& args, const std::filesystem::path& log) {
    std::vector<std::string> command = tool_command(args);
    const std::vector<char*> argv = argv_of(command);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        const int null = ::open("/dev/null", O_RDONLY);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (null < 0 || out < 0 || ::dup2(null, 0) < 0 || ::dup2(out, 1) < 0 ||
            ::dup2(out, 2) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

RunningTool::~RunningTool() {
    if (pid_ > 0) {
        kill_now();
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

void RunningTool::kill_now() const {
    ::kill(pid_, SIGKILL);
}

int RunningTool::wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    pid_ = -1;
    return status;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "terrakiln-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        fail_errno("mkdtemp");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> list_dir(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Snapshot snapshot(const std::filesystem::path& dir) {
    Snapshot files;
    for (const std::string& name : list_dir(dir)) {
        files[name] = read_text(dir / name);
    }
    return files;
}

std::string sha256sum(const std::filesystem::path& path) {
    const std::string command = "sha256sum '" + path.string() + "'";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string digest(64, '\0');
    if (!pipe || std::fread(digest.data(), 1, digest.size(), pipe.get()) != digest.size()) {
        throw std::runtime_error("sha256sum failed on " + path.string());
    }
    return digest;
}

}  // namespace terrakiln::testing
