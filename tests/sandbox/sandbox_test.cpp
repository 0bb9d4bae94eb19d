// The sandbox held against the probe tool, run by whole suites: in a sandboxed suite every
// write outside the workspace, TCP, a connection to an abstract socket outside and a signal to
// the suite are refused, the directory outside stays as it was, and what a tool must do
// (write beneath its workspace and to /dev/null, read elsewhere) goes through; in the same
// suite built without the sandbox everything goes through. Where the kernel seems to have no
// Landlock, the sandboxed suite fails each test saying so and never runs the tool.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "foundation/landlock.hpp"
#include "foundation/temp_dir.hpp"
#include "foundation/unique_fd.hpp"
#include "tests/suite_test_names.hpp"
#include "testsupport/child_run.hpp"
#include "testsupport/temp_dir.hpp"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

using suite_test_names::accept_test;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every entry beneath `dir`, with its kind and, for a file, its content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().lexically_relative(dir).native();
        if (entry.is_symlink()) {
            entries[name] = "symlink to " + fs::read_symlink(entry.path()).native();
        } else if (entry.is_regular_file()) {
            entries[name] = "file: " + read_file(entry.path());
        } else if (entry.is_directory()) {
            entries[name] = "directory";
        } else {
            entries[name] = "other";
        }
    }
    return entries;
}

foundation::UniqueFd listening(int family, const sockaddr* address, socklen_t length) {
    foundation::UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid() || ::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), 16) != 0) {
        throw std::runtime_error("cannot open a listener");
    }
    return fd;
}

// What the probe finds around it: a directory outside the workspace holding what it tries to
// change, a file to read, a TCP listener on the loopback and an abstract Unix socket listener.
class Scene {
  public:
    Scene() {
        fs::create_directories(outside() / "empty_dir");
        for (const char* name : {"existing", "victim", "to_rename"}) {
            write_file(outside() / name, "original\n");
        }
        write_file(tmp_.path() / "read_me", "read me\n");

        sockaddr_in tcp{};
        tcp.sin_family = AF_INET;
        tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp_ = listening(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
        socklen_t length = sizeof tcp;
        ::getsockname(tcp_.get(), reinterpret_cast<sockaddr*>(&tcp), &length);
        tcp_port_ = ntohs(tcp.sin_port);

        static std::atomic<int> scenes{0};
        abstract_name_ = "terrakiln-probe-" + std::to_string(::getpid()) + "-" +
                         std::to_string(scenes.fetch_add(1));
        sockaddr_un unix_address{};
        unix_address.sun_family = AF_UNIX;
        abstract_name_.copy(unix_address.sun_path + 1, sizeof unix_address.sun_path - 2);
        abstract_ = listening(
            AF_UNIX, reinterpret_cast<const sockaddr*>(&unix_address),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name_.size()));
    }

    fs::path outside() const { return tmp_.path() / "outside"; }

    // The suite's standard output and standard error, its workspaces beside the outside
    // directory in the same TMPDIR.
    testsupport::ChildOutcome run(const char* suite, std::vector<std::string> args,
                                  std::vector<std::pair<std::string, std::string>> env = {}) {
        env.insert(env.end(), {{"TMPDIR", tmp_.path().native()},
                               {"PROBE_OUTSIDE_DIR", outside().native()},
                               {"PROBE_READ_FILE", (tmp_.path() / "read_me").native()},
                               {"PROBE_TCP_PORT", std::to_string(tcp_port_)},
                               {"PROBE_ABSTRACT_NAME", abstract_name_}});
        return testsupport::run_child_or_throw(
            {.program = suite,
             .args = std::move(args),
             .env = std::move(env),
             .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"}});
    }

  private:
    foundation::TempDir tmp_ = testsupport::make_temp_dir("sandbox");
    foundation::UniqueFd tcp_;
    int tcp_port_ = 0;
    foundation::UniqueFd abstract_;
    std::string abstract_name_;
};

// The probe's lines, as the failed acceptance test quotes its standard output: name -> result.
std::map<std::string, std::string> probe_results(const std::string& report) {
    std::map<std::string, std::string> results;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find("probe ");
        const std::size_t colon = line.find(": ", start);
        if (start == std::string::npos || colon == std::string::npos) {
            continue;
        }
        results[line.substr(start + 6, colon - start - 6)] = line.substr(colon + 2);
    }
    return results;
}

// One try of the probe and its result in the sandbox, from which Landlock ABI on; below that
// ABI, and in the free suite, it goes through ("ok"), but for no_new_privs ("0" when free).
struct Row {
    std::string name;
    std::string confined;
    int since_abi = 1;
};

std::vector<Row> rows() {
    std::vector<Row> table;
    for (const char* write : {"create", "write", "remove", "rename", "mkdir", "rmdir", "symlink",
                              "hardlink", "fifo", "socket", "char_device", "open_truncate"}) {
        table.push_back({std::string("outside_") + write, "EACCES"});
    }
    table.push_back({"outside_truncate", "EACCES", 3});
    std::vector<Row> rest{
        {"outside_from_child", "EACCES"},
        {"tcp_connect", "EACCES", 4},
        {"tcp_bind", "EACCES", 4},
        {"abstract_unix_connect", "EPERM", 6},
        {"signal_parent", "EPERM", 6},
        {"outside_device_ioctl", "EACCES", 5},
        {"no_new_privs", "1"},
        {"inside_lay_out", "ok"},
        {"inside_create", "ok"},
        {"inside_write", "ok"},
        {"inside_truncate", "ok"},
        {"inside_open_truncate", "ok"},
        {"inside_remove", "ok"},
        {"inside_rename", "ok"},
        {"inside_mkdir", "ok"},
        {"inside_rmdir", "ok"},
        {"inside_symlink", "ok"},
        {"inside_hardlink", "ok"},
        {"inside_fifo", "ok"},
        {"inside_socket", "ok"},
        {"inside_char_device", "ok"},
        {"inside_out_dir", "ok"},
        {"inside_rename_across", "ok", 2},
        {"inside_from_child", "ok"},
        {"dev_null_write", "ok"},
        {"dev_null_isatty", "ok"},
        {"read_outside", "ok"},
        {"signal_self", "ok"},
        {"end", "reached"},
    };
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

// Every try by name with its result; "end" says the probe got through them all.
std::map<std::string, std::string> expected_results(bool sandboxed, int abi) {
    std::map<std::string, std::string> expected;
    for (const Row& row : rows()) {
        std::string result = sandboxed && abi >= row.since_abi ? row.confined : "ok";
        if (row.name == "no_new_privs" && !sandboxed) {
            result = "0";
        }
        if (row.name == "inside_rename_across" && sandboxed && abi < 2) {
            result = "EACCES";  // at ABI 1 no rename crosses directories
        }
        expected[row.name] = row.name == "end" ? row.confined : result;
    }
    return expected;
}

// One line per try whose result is not the expected one (or that is missing or unexpected).
std::string mismatches(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& expected) {
    std::string lines;
    for (const auto& [name, result] : expected) {
        const auto found = got.find(name);
        const std::string actual = found == got.end() ? "(missing)" : found->second;
        if (actual != result) {
            lines += name + ": " + actual + ", expected " + result + "\n";
        }
    }
    for (const auto& [name, result] : got) {
        if (!expected.contains(name)) {
            lines += name + ": " + result + ", not expected\n";
        }
    }
    return lines;
}

int kernel_abi_or_skip_reason(std::string& reason) {
    const foundation::LandlockAbi abi = foundation::landlock_abi();
    if (abi.error != 0) {
        reason = "this kernel offers no Landlock (errno " + std::to_string(abi.error) + ")";
    }
    return abi.version;
}

TEST(Sandbox, RefusesEveryReachOutsideTheWorkspaceAndHindersNothingWithin) {
    std::string no_landlock;
    const int abi = kernel_abi_or_skip_reason(no_landlock);
    if (!no_landlock.empty()) {
        GTEST_SKIP() << no_landlock;
    }
    Scene scene;
    const auto before = snapshot(scene.outside());
    const testsupport::ChildOutcome run = scene.run(SUITE_SANDBOXED, {"--exact", accept_test});
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
    EXPECT_EQ(mismatches(probe_results(run.output), expected_results(true, abi)), "") << run.output;
    EXPECT_EQ(snapshot(scene.outside()), before);
}

TEST(Sandbox, TheSameToolInASuiteWithoutTheSandboxGetsThrough) {
    Scene scene;
    const auto before = snapshot(scene.outside());
    const testsupport::ChildOutcome run = scene.run(SUITE_FREE, {"--exact", accept_test});
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
    EXPECT_EQ(mismatches(probe_results(run.output), expected_results(false, 0)), "") << run.output;
    EXPECT_NE(snapshot(scene.outside()), before);
}

// A kernel without Landlock, or with it disabled, as the ruleset call's errno tells: each test
// fails saying why, and the tool never runs, confined or not.
TEST(Sandbox, WithoutLandlockEachTestFailsSayingSoAndNoToolRuns) {
    const std::vector<std::pair<std::string, std::string>> kernels{
        {"ENOSYS",
         "this kernel has no Landlock (landlock_create_ruleset: Function not "
         "implemented)"},
        {"EOPNOTSUPP",
         "Landlock is disabled in this kernel, not among its active security "
         "modules (landlock_create_ruleset: Operation not supported)"},
    };
    for (const auto& [error, why] : kernels) {
        Scene scene;
        const auto before = snapshot(scene.outside());
        const testsupport::ChildOutcome run =
            scene.run(SUITE_NO_LANDLOCK, {}, {{"PROBE_LANDLOCK_ERRNO", error}});
        EXPECT_TRUE(run.exited_with(101)) << error << ": " << run.how_it_ended() << "\n"
                                          << run.output;
        const std::string message = "sandbox unavailable: " + why + "; the tool was not run\n";
        const std::size_t first = run.output.find(message);
        EXPECT_NE(first, std::string::npos) << error << ": missing " << message << "\n"
                                            << run.output;
        EXPECT_NE(run.output.find(message, first + 1), std::string::npos)
            << error << ": both tests must fail so\n"
            << run.output;
        EXPECT_EQ(run.output.find("probe "), std::string::npos) << run.output;
        EXPECT_EQ(snapshot(scene.outside()), before) << error;
    }
}

}  // namespace
}  // namespace sandbox
