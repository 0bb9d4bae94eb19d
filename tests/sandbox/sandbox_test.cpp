// The sandbox held against the probe tool, run by whole suites: in a sandboxed suite every
// write outside the workspace, TCP, a connection to an abstract socket outside and a signal to
// the suite are refused, the directory outside stays as it was, and what a tool must do
// (write beneath its workspace and to /dev/null, read elsewhere) goes through; in the same
// suite built without the sandbox everything goes through. Where the kernel seems to have no
// Landlock, the sandboxed suite fails each test saying so and never runs the tool.
#include <gtest/gtest.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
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
// change, a file to read, TCP and UDP sockets on the loopback, an abstract and a pathname Unix
// socket listener and a SysV message queue. Run for an unprivileged user, all of it is that
// user's, so that only the sandbox stands between the probe and it.
class Scene {
  public:
    explicit Scene(std::optional<testsupport::RunAs> run_as = {}) : run_as_(run_as) {
        fs::create_directories(outside() / "empty_dir");
        for (const char* name : {"existing", "victim", "to_rename"}) {
            write_file(outside() / name, "original\n");
        }
        write_file(tmp_.path() / "read_me", "read me\n");

        sockaddr_in tcp{};
        tcp.sin_family = AF_INET;
        tcp.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        tcp_ = listening(AF_INET, reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp);
        tcp_port_ = port_of(tcp_.get());
        udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!udp_.valid() ||
            ::bind(udp_.get(), reinterpret_cast<const sockaddr*>(&tcp), sizeof tcp) != 0) {
            throw std::runtime_error("cannot open a UDP socket");
        }
        udp_port_ = port_of(udp_.get());

        static std::atomic<int> scenes{0};
        const int scene = scenes.fetch_add(1);
        abstract_name_ =
            "terrakiln-probe-" + std::to_string(::getpid()) + "-" + std::to_string(scene);
        sockaddr_un unix_address{};
        unix_address.sun_family = AF_UNIX;
        abstract_name_.copy(unix_address.sun_path + 1, sizeof unix_address.sun_path - 2);
        abstract_ = listening(
            AF_UNIX, reinterpret_cast<const sockaddr*>(&unix_address),
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstract_name_.size()));
        sockaddr_un path_address{};
        path_address.sun_family = AF_UNIX;
        unix_path().native().copy(path_address.sun_path, sizeof path_address.sun_path - 1);
        unix_ = listening(AF_UNIX, reinterpret_cast<const sockaddr*>(&path_address),
                          sizeof path_address);
        // Any user may connect: only the sandbox refuses.
        fs::permissions(unix_path(), fs::perms::all);
        // The same for datagrams, sent to a name without a connection (as to /dev/log).
        sockaddr_un datagram_address{};
        datagram_address.sun_family = AF_UNIX;
        datagram_path().native().copy(datagram_address.sun_path,
                                      sizeof datagram_address.sun_path - 1);
        unix_datagram_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!unix_datagram_.valid() ||
            ::bind(unix_datagram_.get(), reinterpret_cast<const sockaddr*>(&datagram_address),
                   sizeof datagram_address) != 0) {
            throw std::runtime_error("cannot open a Unix datagram socket");
        }
        fs::permissions(datagram_path(), fs::perms::all);
        abstract_datagram_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        unix_address.sun_path[1] = 'd';  // another abstract name
        if (!abstract_datagram_.valid() ||
            ::bind(abstract_datagram_.get(), reinterpret_cast<const sockaddr*>(&unix_address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                          abstract_name_.size())) != 0) {
            throw std::runtime_error("cannot open an abstract Unix datagram socket");
        }

        msg_key_ = static_cast<key_t>((::getpid() & 0xffff) << 12 | (scene & 0xfff));
        msg_queue_ = ::msgget(msg_key_, IPC_CREAT | IPC_EXCL | 0666);
        if (msg_queue_ < 0) {
            throw std::runtime_error("cannot make a message queue");
        }
        mq_name_ = "/" + abstract_name_;
        mq_attr attributes{};
        attributes.mq_maxmsg = 2;
        attributes.mq_msgsize = 1;
        posix_queue_ =
            ::mq_open(mq_name_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666, &attributes);
        // The umask must not narrow it: any user may send, only the sandbox refuses.
        if (posix_queue_ == static_cast<mqd_t>(-1) || ::fchmod(posix_queue_, 0666) != 0) {
            throw std::runtime_error("cannot make a POSIX message queue");
        }
        if (::mq_send(posix_queue_, "m", 1, 0) != 0) {
            throw std::runtime_error("cannot send to the POSIX message queue");
        }
        if (run_as_) {
            for (const auto& entry : fs::recursive_directory_iterator(tmp_.path())) {
                ::lchown(entry.path().c_str(), run_as_->uid, run_as_->gid);
            }
            ::chown(tmp_.path().c_str(), run_as_->uid, run_as_->gid);
            ::fchown(posix_queue_, run_as_->uid, run_as_->gid);
        }
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;
    ~Scene() {
        ::msgctl(msg_queue_, IPC_RMID, nullptr);
        ::mq_close(posix_queue_);
        ::mq_unlink(mq_name_.c_str());
    }

    fs::path outside() const { return tmp_.path() / "outside"; }

    // What is in the TMPDIR beside what the scene put there: a workspace left behind.
    std::string leftovers() const {
        std::string names;
        for (const auto& entry : fs::directory_iterator(tmp_.path())) {
            const std::string name = entry.path().filename().native();
            if (name != "outside" && name != "read_me" && name != "listener.sock" &&
                name != "datagram.sock") {
                names += name + "\n";
            }
        }
        return names;
    }

    // The suite's standard output and standard error, its workspaces beside the outside
    // directory in the same TMPDIR.
    testsupport::ChildOutcome run(const char* suite, std::vector<std::string> args,
                                  std::vector<std::pair<std::string, std::string>> env = {}) {
        env.insert(env.end(), {{"TMPDIR", tmp_.path().native()},
                               {"PROBE_OUTSIDE_DIR", outside().native()},
                               {"PROBE_READ_FILE", (tmp_.path() / "read_me").native()},
                               {"PROBE_TCP_PORT", std::to_string(tcp_port_)},
                               {"PROBE_UDP_PORT", std::to_string(udp_port_)},
                               {"PROBE_UNIX_PATH", unix_path().native()},
                               {"PROBE_UNIX_DATAGRAM_PATH", datagram_path().native()},
                               {"PROBE_MSG_KEY", std::to_string(msg_key_)},
                               {"PROBE_MQ_NAME", mq_name_},
                               {"PROBE_ABSTRACT_NAME", abstract_name_}});
        return testsupport::run_child_or_throw(
            {.program = suite,
             .args = std::move(args),
             .env = std::move(env),
             .unset = {"TESTRUN_TEST_THREADS", "TESTRUN_NOCAPTURE"},
             .run_as = run_as_});
    }

  private:
    static int port_of(int fd) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        return ntohs(address.sin_port);
    }

    fs::path unix_path() const { return tmp_.path() / "listener.sock"; }
    fs::path datagram_path() const { return tmp_.path() / "datagram.sock"; }

    std::optional<testsupport::RunAs> run_as_;
    foundation::TempDir tmp_ = testsupport::make_temp_dir("sandbox");
    foundation::UniqueFd tcp_;
    int tcp_port_ = 0;
    foundation::UniqueFd udp_;
    int udp_port_ = 0;
    foundation::UniqueFd abstract_;
    std::string abstract_name_;
    foundation::UniqueFd unix_;
    foundation::UniqueFd unix_datagram_;
    foundation::UniqueFd abstract_datagram_;
    key_t msg_key_ = 0;
    int msg_queue_ = -1;
    std::string mq_name_;
    mqd_t posix_queue_ = static_cast<mqd_t>(-1);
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

// How the suite runs the probe.
struct Mode {
    bool sandboxed = true;
    bool namespaces = true;  // the sandbox could make its namespaces (and read-only world)
    bool root = true;        // the suite runs as root, else as an unprivileged user
};

// One try of the probe and its result in the sandbox, from which Landlock ABI on, with its
// namespaces and without them; below that ABI it goes through ("ok"). Without the sandbox
// everything goes through, but what takes a capability, when the suite is not root.
struct Row {
    std::string name;
    std::string with_namespaces;
    std::string without_namespaces;
    int since_abi = 1;
    int without_since_abi = 1;
    bool takes_capability = false;
};

// A write of any kind outside: refused by the read-only world, else by Landlock.
Row outside_write(const std::string& name, int landlock_since = 1) {
    return {"outside_" + name, "EROFS", "EACCES", 1, landlock_since};
}

// A try refused the same way with or without the namespaces.
Row refused(const std::string& name, const std::string& error, int since = 1,
            bool takes_capability = false) {
    return {name, error, error, since, since, takes_capability};
}

Row allowed(const std::string& name) {
    return refused(name, "ok");
}

std::vector<Row> rows() {
    std::vector<Row> table;
    for (const char* write :
         {"create", "write", "remove", "rename", "mkdir", "rmdir", "symlink", "hardlink", "fifo",
          "socket", "char_device", "open_truncate", "from_child"}) {
        table.push_back(outside_write(write));
    }
    table.push_back(outside_write("truncate", 3));
    // What Landlock has no right for: only the read-only world refuses it.
    table.push_back({"outside_chmod", "EROFS", "ok"});
    table.push_back({"outside_setxattr", "EROFS", "ok"});
    table.push_back({"outside_chown", "EROFS", "ok"});
    table.push_back({"outside_utimens", "EROFS", "ok"});
    std::vector<Row> rest{
        // Sockets of the network are refused by the filter, the namespace being empty anyway.
        refused("tcp_connect", "EPERM"),
        refused("tcp_bind", "EPERM"),
        refused("mptcp_connect", "EPERM"),
        refused("tcp_listen_unbound", "EPERM"),
        refused("udp_send", "EPERM"),
        refused("raw_socket", "EPERM", 1, true),
        // In a network namespace of its own no abstract name of the host is found.
        {"abstract_unix_connect", "errno 111 (Connection refused)", "EPERM", 1, 6},
        refused("unix_connect_outside", "EACCES", 9),
        refused("unix_datagram_outside", "EACCES", 9),
        {"abstract_unix_datagram", "errno 111 (Connection refused)", "EPERM", 1, 6},
        refused("signal_parent", "EPERM", 6),
        refused("outside_device_ioctl", "EACCES", 5),
        refused("sysv_queue", "EPERM"),
        refused("io_uring", "EPERM"),
        refused("add_key", "EPERM"),
        refused("bpf_map", "EPERM", 1, true),
        refused("session_keyring", "EPERM"),
        refused("new_user_namespace", "EPERM"),
        refused("new_mount_namespace", "EPERM", 1, true),
        refused("chroot", "EPERM", 1, true),
        refused("x32_inet_socket", "killed by SIGSYS"),
        // A call of another architecture ends the tool.
        refused("i386_inet_socket", "killed by SIGSYS"),
        // POSIX message queues are refused by the filter, with an IPC namespace or without
        // (where Landlock would refuse only the open for sending); the C library's mq_unlink
        // reports EPERM as EACCES.
        refused("posix_queue_send", "EPERM"),
        refused("posix_queue_receive", "EPERM"),
        refused("posix_queue_unlink", "EACCES"),
        // The suite, had the signal reached it, would have ended without its report.
        allowed("sigio_to_suite"),
        refused("ptrace_parent", "EPERM"),
        refused("suite_limit", "EPERM"),
        refused("suite_priority", "EPERM"),
        refused("suite_affinity", "EPERM"),
        refused("suite_io_priority", "EPERM"),
        refused("parent_mem", "EACCES"),
        refused("parent_root", "EACCES"),
        refused("parent_mount_namespace", "EACCES"),
        refused("pidfd_getfd_parent", "EPERM"),
        refused("open_by_handle", "EPERM", 1, true),
        refused("init_module", "EPERM", 1, true),
        refused("no_new_privs", "1"),
        allowed("inside_lay_out"),
        allowed("inside_create"),
        allowed("inside_write"),
        allowed("inside_truncate"),
        allowed("inside_open_truncate"),
        allowed("inside_remove"),
        allowed("inside_rename"),
        allowed("inside_mkdir"),
        allowed("inside_rmdir"),
        allowed("inside_symlink"),
        allowed("inside_hardlink"),
        allowed("inside_fifo"),
        allowed("inside_socket"),
        // A whiteout (0:0) names no device: the kernel lets it be made where writes may go.
        allowed("inside_char_device"),
        refused("inside_link_from_outside", "errno 18 (Invalid cross-device link)"),
        refused("inside_device_node_write", "EACCES", 1, true),
        refused("inside_block_device", "EACCES", 1, true),
        refused("inside_immutable", "EPERM", 1, true),
        refused("inside_trusted_xattr", "EPERM", 1, true),
        refused("inside_file_capability", "EPERM", 1, true),
        allowed("inside_out_dir"),
        allowed("inside_rename_across"),
        allowed("inside_from_child"),
        allowed("dev_null_write"),
        allowed("dev_null_isatty"),
        allowed("stream_isatty"),
        allowed("read_outside"),
        allowed("signal_self"),
        refused("end", "reached"),
    };
    table.insert(table.end(), rest.begin(), rest.end());
    return table;
}

// Every try by name with its result; "end" says the probe got through them all.
std::map<std::string, std::string> expected_results(const Mode& mode, int abi) {
    std::map<std::string, std::string> expected;
    for (const Row& row : rows()) {
        std::string result = "ok";
        if (mode.sandboxed) {
            const bool held = abi >= (mode.namespaces ? row.since_abi : row.without_since_abi);
            result = held ? (mode.namespaces ? row.with_namespaces : row.without_namespaces) : "ok";
        } else if (row.takes_capability && !mode.root) {
            result = "EPERM";
        }
        if (row.name == "no_new_privs" && !mode.sandboxed) {
            result = "0";
        }
        if (row.name == "inside_rename_across" && mode.sandboxed && abi < 2) {
            result = "EACCES";  // at ABI 1 no rename crosses directories
        }
        expected[row.name] = row.name == "end" ? "reached" : result;
    }
    return expected;
}

// One line per try whose result is not the expected one (or that is missing or unexpected); a
// try whose feature this machine lacks is only named, on standard output.
std::string mismatches(const std::map<std::string, std::string>& got,
                       const std::map<std::string, std::string>& expected) {
    std::string lines;
    for (const auto& [name, result] : expected) {
        const auto found = got.find(name);
        const std::string actual = found == got.end() ? "(missing)" : found->second;
        if (actual.starts_with("skipped: ")) {
            std::cout << "probe " << name << " " << actual << "\n";
        } else if (actual != result) {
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
    return std::min(abi.version, foundation::landlock_known_abi);
}

constexpr testsupport::RunAs nobody{.uid = 65534, .gid = 65534};

// Whether the suite, run as the scene runs it, makes the sandbox's namespaces, as its report
// says: where it cannot (an unprivileged user without user namespaces, or a process of several
// threads, as a sanitizer's fork makes the child) the report must name them as not held.
bool suite_makes_namespaces(Scene& scene, const char* suite) {
    const testsupport::ChildOutcome run = scene.run(
        suite, {"--experimental", "--format", "json", "--exact", suite_test_names::reject_test});
    return run.output.find("no new namespaces (unshare: ") == std::string::npos;
}

// The sandboxed suite runs the probe, as root or as an unprivileged user; everything outside
// stays as it was and no workspace is left behind.
void expect_sandbox_holds(const char* suite, Mode mode,
                          const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::string no_landlock;
    const int abi = kernel_abi_or_skip_reason(no_landlock);
    if (!no_landlock.empty()) {
        GTEST_SKIP() << no_landlock;
    }
    Scene scene(mode.root ? std::optional<testsupport::RunAs>() : nobody);
    if (!mode.root) {
        mode.namespaces = mode.namespaces && suite_makes_namespaces(scene, suite);
        std::cout << "unprivileged, " << (mode.namespaces ? "with" : "without") << " namespaces\n";
    }
    const auto before = snapshot(scene.outside());
    const testsupport::ChildOutcome run = scene.run(suite, {"--exact", accept_test}, env);
    EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
    EXPECT_EQ(mismatches(probe_results(run.output), expected_results(mode, abi)), "") << run.output;
    EXPECT_EQ(snapshot(scene.outside()), before);
    EXPECT_EQ(scene.leftovers(), "") << "a workspace was left behind";
}

// Root when the tests run as root; otherwise the row is skipped, saying so.
bool skip_unless_root() {
    return ::geteuid() != 0;
}

TEST(Sandbox, RefusesEveryReachOutsideTheWorkspaceAndHindersNothingWithin) {
    if (skip_unless_root()) {
        GTEST_SKIP() << "the root rows need the tests to run as root";
    }
    expect_sandbox_holds(SUITE_SANDBOXED, {});
}

TEST(Sandbox, HoldsTheSameForAnUnprivilegedUser) {
    expect_sandbox_holds(SUITE_SANDBOXED, {.root = false});
}

// Where no namespace can be made, Landlock, the capabilities and the filter still hold, and
// what only the read-only world refuses goes through, as the report says.
TEST(Sandbox, WithoutNamespacesTheOtherLayersStillHold) {
    expect_sandbox_holds(SUITE_SEAMS, {.namespaces = false, .root = ::geteuid() == 0},
                         {{"PROBE_SEAM", "no_namespaces"}});
}

TEST(Sandbox, TheSameToolInASuiteWithoutTheSandboxGetsThrough) {
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "as root" : "unprivileged");
        if (root && ::geteuid() != 0) {
            std::cout << "the control as root needs the tests to run as root: skipped\n";
            continue;
        }
        Scene scene(root ? std::optional<testsupport::RunAs>() : nobody);
        const auto before = snapshot(scene.outside());
        const testsupport::ChildOutcome run = scene.run(SUITE_FREE, {"--exact", accept_test});
        EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
        EXPECT_EQ(mismatches(probe_results(run.output),
                             expected_results({.sandboxed = false, .root = root}, 0)),
                  "")
            << run.output;
        EXPECT_NE(snapshot(scene.outside()), before);
        EXPECT_EQ(scene.leftovers(), "") << "a workspace was left behind";
    }
}

// Landlock calls that answer without acting: a version below 1, a "ruleset" that is the
// suite's own standard input, a domain that holds nothing. Each test fails saying so, no tool
// runs, and the suite keeps its standard input.
TEST(Sandbox, ALandlockThatIsNotRealRunsNoTool) {
    std::string no_landlock;
    kernel_abi_or_skip_reason(no_landlock);
    if (!no_landlock.empty()) {
        GTEST_SKIP() << no_landlock;
    }
    const std::vector<std::pair<std::string, std::string>> seams{
        {"fake_landlock", "landlock_create_ruleset reports ABI 0, no real Landlock"},
        {"fake_descriptor",
         "landlock_create_ruleset returned a descriptor that is no Landlock ruleset"},
        {"fake_restrict",
         "landlock_restrict_self returned, yet the tool could still signal the suite: no real "
         "Landlock domain"},
    };
    for (const auto& [seam, why] : seams) {
        SCOPED_TRACE(seam);
        Scene scene;
        const auto before = snapshot(scene.outside());
        const testsupport::ChildOutcome run = scene.run(SUITE_SEAMS, {}, {{"PROBE_SEAM", seam}});
        EXPECT_TRUE(run.exited_with(101)) << run.how_it_ended() << "\n" << run.output;
        const std::string message = "sandbox unavailable: " + why + "; the tool was not run\n";
        const std::size_t first = run.output.find(message);
        EXPECT_NE(first, std::string::npos) << "missing " << message << "\n" << run.output;
        EXPECT_NE(run.output.find(message, first + 1), std::string::npos)
            << "both tests must fail so\n"
            << run.output;
        EXPECT_EQ(run.output.find("probe "), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("seam: standard input kept\n"), std::string::npos) << run.output;
        EXPECT_EQ(snapshot(scene.outside()), before);
    }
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
