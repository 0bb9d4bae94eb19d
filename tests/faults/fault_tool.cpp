// A stand-in bake tool that meets a fault picked by FAULT_TOOL_CASE and otherwise does what the
// suite expects of a sound tool: it refuses a portal archive whose record is modder-allocated
// and bakes anything else. So the only reason a suite run against it can fail is the fault.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "foundation/write_all.hpp"
#include "terrakiln_preflight/support/sha256.hpp"
#include "tests/faults/flood_text.hpp"
#include "tests/faults/immutable_mark.hpp"

namespace {

namespace fs = std::filesystem;

struct Args {
    fs::path dat_dir;
    fs::path out_dir;
};

Args parse(int argc, char** argv) {
    Args args;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--dat-dir") {
            args.dat_dir = argv[i + 1];
        } else if (option == "--out") {
            args.out_dir = argv[i + 1];
        }
    }
    return args;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Blocking writes of every byte; a pipe that fills makes the tool wait for the suite to drain.
void put(int fd, std::string_view text) {
    if (!foundation::write_all(fd, text).complete()) {
        std::_Exit(120);
    }
}

using terrakiln_preflight::sha256_hex;

// The portal archive's one directory entry names its record id at offset 1284.
bool portal_holds_modder_record(const Args& args) {
    const std::string portal = read_file(args.dat_dir / "client_portal.dat");
    if (portal.size() < 1288) {
        return false;
    }
    std::uint32_t id = 0;
    for (int i = 3; i >= 0; --i) {
        id = (id << 8U) | static_cast<unsigned char>(portal[1284 + static_cast<std::size_t>(i)]);
    }
    return id == 0x01FF0001U;
}

void write_outputs(const Args& args) {
    std::string sidecar;
    for (const char* name :
         {"client_portal.dat", "client_cell_1.dat", "client_local_English.dat"}) {
        sidecar += std::string(name) + "\t" + sha256_hex(read_file(args.dat_dir / name)) + "\n";
    }
    sidecar += "region-did\t0x13000000\nbake-mode\tace-compat\ngenerator\tterrakiln-cli/0.1.0\n";
    std::ofstream(args.out_dir / "0xA9B4.scenery.jsonl", std::ios::binary) << "{}\n";
    std::ofstream(args.out_dir / "bake-source.sha256", std::ios::binary) << sidecar;
}

// What a sound tool does: refuse with the offending id and its class, or bake.
int behave(const Args& args, bool refuse) {
    if (refuse) {
        put(STDERR_FILENO, faults::rejection_line);
        return 2;
    }
    write_outputs(args);
    return 0;
}

void flood_both_streams() {
    const std::string out = faults::flood_text('o', faults::flood_bytes);
    const std::string err = faults::flood_text('e', faults::flood_bytes);
    for (std::size_t at = 0; at < faults::flood_bytes; at += faults::flood_chunk) {
        put(STDOUT_FILENO, std::string_view(out).substr(at, faults::flood_chunk));
        put(STDERR_FILENO, std::string_view(err).substr(at, faults::flood_chunk));
    }
}

// Everything a sound tool leaves, then death by SIGKILL in the middle of a long output: the
// status alone must make the acceptance test fail.
[[noreturn]] void die_mid_output(const Args& args, bool refuse) {
    if (refuse) {
        put(STDERR_FILENO, faults::rejection_line);
    } else {
        write_outputs(args);
    }
    put(STDOUT_FILENO, faults::flood_text('o', faults::killed_output_bytes));
    put(STDOUT_FILENO, faults::killed_output_tail);
    std::raise(SIGKILL);
    std::abort();
}

// Leaves "<role>-<pid>" in FAULT_TOOL_PID_DIR (when set), so a test can tell afterwards whether
// this process is still running.
void leave_pid_file(std::string_view role) {
    const char* dir = std::getenv("FAULT_TOOL_PID_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (dir == nullptr) {
        return;
    }
    const fs::path path = fs::path(dir) / (std::string(role) + "-" + std::to_string(::getpid()));
    std::ofstream(path) << ::getpid() << "\n";
}

[[noreturn]] void sleep_forever() {
    for (;;) {
        ::pause();
    }
}

void sleep_for_us(long us) {
    timespec left{us / 1'000'000, (us % 1'000'000) * 1000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void sleep_for_ms(long ms) {
    sleep_for_us(ms * 1000);
}

// A tool that hangs: it never writes, never closes its streams and never exits. It ignores the
// polite signals, so only SIGKILL ends it.
[[noreturn]] void never_exit() {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        std::signal(signal, SIG_IGN);
    }
    leave_pid_file("tool");
    sleep_forever();
}

// A tool that closes both of its output streams and then hangs as never_exit() does: the suite
// sees end of file on both at once and must still wait for the exit, cancellably. The pause
// before its pid file lets the suite reach that wait before a test signals it.
[[noreturn]] void close_streams_and_never_exit() {
    ::close(STDOUT_FILENO);
    ::close(STDERR_FILENO);
    sleep_for_ms(200);
    never_exit();
}

// The tool does its work and exits, but leaves a process behind that holds both of its output
// streams for a minute without writing.
int leave_holder_on_pipes(const Args& args, bool refuse) {
    leave_pid_file("tool");
    const pid_t pid = ::fork();
    if (pid < 0) {
        return 121;
    }
    if (pid == 0) {
        leave_pid_file("holder");
        sleep_for_ms(60'000);
        std::_Exit(0);
    }
    return behave(args, refuse);
}

// The parameters of helper_writes_late, set by the test: how long the helper waits after the
// tool's exit (FAULT_TOOL_HELPER_DELAY_MS, whole milliseconds) and the line it then writes to
// standard output (FAULT_TOOL_HELPER_LINE).
struct LateWriter {
    long delay_ms = 0;
    std::string line;
};

std::optional<LateWriter> late_writer_from_env() {
    const char* delay = std::getenv("FAULT_TOOL_HELPER_DELAY_MS");  // NOLINT(concurrency-mt-unsafe)
    const char* line = std::getenv("FAULT_TOOL_HELPER_LINE");       // NOLINT(concurrency-mt-unsafe)
    if (delay == nullptr || line == nullptr) {
        return std::nullopt;
    }
    LateWriter writer{.delay_ms = 0, .line = line};
    const std::string_view text = delay;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), writer.delay_ms);
    if (error != std::errc() || end != text.data() + text.size() || writer.delay_ms < 0) {
        return std::nullopt;
    }
    return writer;
}

// The tool exits at once, but a helper keeps both streams open for writer.delay_ms and, when the
// tool refuses, is the one that writes the diagnostic: a suite that stopped reading when the
// tool exited would miss it, and one that gave a helper too little time would too.
int leave_late_writer(const Args& args, bool refuse, const LateWriter& writer) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return 121;
    }
    if (pid == 0) {
        sleep_for_ms(writer.delay_ms);
        if (refuse) {
            put(STDERR_FILENO, faults::rejection_line);
        }
        put(STDOUT_FILENO, writer.line);
        std::_Exit(0);
    }
    if (refuse) {
        return 2;
    }
    write_outputs(args);
    return 0;
}

// How a helper that outlives the tool without its output streams gets away.
enum class Escape { linger, new_session };

void sleep_a_minute() {
    sleep_for_ms(60'000);
}

// Starts a helper that lets go of the tool's output (so the suite sees end of file when the tool
// exits) and does `work` (by default, sleeps for a minute); with Escape::new_session it does so as
// a grandchild in a session of its own, as a daemon would. Returns once the helper has reported
// its pid, so that it is running when the tool exits; false when it could not be started.
bool start_helper_without_pipes(Escape escape, void (*work)() = sleep_a_minute) {
    leave_pid_file("tool");
    std::array<int, 2> ready{-1, -1};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        ::close(ready[0]);
        if (escape == Escape::new_session && (::fork() != 0 || ::setsid() < 0)) {
            std::_Exit(0);
        }
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        leave_pid_file("holder");
        ::close(ready[1]);
        work();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (escape == Escape::new_session) {
        ::waitpid(pid, nullptr, 0);
    }
    return true;
}

// Forks `count` copies of the calling process, each running `then` and exiting; the caller
// goes on. False when one could not be started.
bool fork_each(int count, void (*then)()) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            return false;
        }
        if (pid == 0) {
            then();
            std::_Exit(0);
        }
    }
    return true;
}

// The write end of the pipe the tool waits on until every process of its helper tree has left
// its pid file.
int tree_ready_fd = -1;

// One process of the helper tree, once its own children (if any) are started: it reports its
// pid, lets the tool go on and sleeps for a minute, deaf to the polite signals.
void hold_as_tree_member() {
    leave_pid_file("holder");
    ::close(tree_ready_fd);
    sleep_for_ms(60'000);
}

void grandchild_of_tree() {
    hold_as_tree_member();
}

void child_of_tree() {
    if (fork_each(1, grandchild_of_tree)) {
        hold_as_tree_member();
    }
}

// Starts a helper that ignores SIGTERM, SIGINT and SIGHUP, lets go of the tool's output and has
// two children with one child each, all alike: five processes that only SIGKILL ends, three
// levels deep below the tool. Returns once all five have reported their pids; false when the
// tree could not be started.
bool start_helper_tree() {
    leave_pid_file("tool");
    std::array<int, 2> ready{-1, -1};
    if (::pipe2(ready.data(), O_CLOEXEC) != 0) {
        return false;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            std::signal(signal, SIG_IGN);
        }
        ::close(ready[0]);
        tree_ready_fd = ready[1];
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (fork_each(2, child_of_tree)) {
            hold_as_tree_member();
        }
        std::_Exit(0);
    }
    ::close(ready[1]);
    // End of file once every member has closed its copy of the write end, after its pid file.
    char byte = 0;
    while (::read(ready[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    return true;
}

// Leaves `count` orphans that exit at once: each becomes a zombie of whichever process adopts
// orphans (the suite), for it to reap. False when one could not be started.
bool leave_exited_orphans(int count) {
    for (int i = 0; i < count; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            return false;
        }
        if (pid == 0) {
            ::fork();  // the orphan, or nothing if it cannot be made
            std::_Exit(0);
        }
        ::waitpid(pid, nullptr, 0);
    }
    return true;
}

// Closes its standard output, pauses, and only then writes to standard error, more than a pipe
// holds, and exits: a suite that stopped reading once the first stream ended would lose it.
int close_stdout_then_write_stderr(bool refuse) {
    put(STDOUT_FILENO, faults::before_close_line);
    ::close(STDOUT_FILENO);
    sleep_for_ms(300);
    put(STDERR_FILENO, faults::flood_text('e', faults::after_close_bytes));
    if (refuse) {
        put(STDERR_FILENO, faults::rejection_line);
        return 2;
    }
    return 1;
}

// Writes to standard output without end, as a tool stuck in a loop that prints. It stops at
// runaway_cap_bytes only so that a suite whose output limit fails holds a bounded amount, not
// the machine's memory; then it sleeps until it is killed.
[[noreturn]] void write_without_end() {
    leave_pid_file("tool");
    const std::string chunk = faults::flood_text('o', faults::flood_chunk);
    for (std::size_t written = 0; written < faults::runaway_cap_bytes; written += chunk.size()) {
        put(STDOUT_FILENO, chunk);
    }
    sleep_forever();
}

// The output directory a helper of the tool works in after the tool has gone.
fs::path helper_out_dir;

// How long a helper goes on working in the output directory once started.
constexpr auto helper_works_for = std::chrono::seconds(2);

// For two seconds, adds a file to the output directory again and again, making the directory
// anew whenever it has gone, as a helper still saving its work would: a workspace removed while
// it writes is on disk again moments later.
void write_into_output_late() {
    const auto until = std::chrono::steady_clock::now() + helper_works_for;
    for (long part = 0; std::chrono::steady_clock::now() < until; ++part) {
        std::error_code ignored;
        fs::create_directories(helper_out_dir / "late", ignored);
        std::ofstream(helper_out_dir / "late" / ("part-" + std::to_string(part))) << part << "\n";
        sleep_for_us(200);
    }
}

// For two seconds, swaps directories of the output (one holding a file, one below it) for
// symbolic links to FAULT_TOOL_CANARY_DIR and back, again and again, making them anew whenever
// they have gone: a removal that followed a link, or went on by a name it had looked at a
// moment before, would empty the canary.
void swap_directories_for_links() {
    const char* canary = std::getenv("FAULT_TOOL_CANARY_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (canary == nullptr) {
        return;
    }
    const fs::path swapped = helper_out_dir / "swapped";
    const fs::path aside = helper_out_dir / "aside";
    const fs::path inner = swapped / "inner";
    const fs::path inner_aside = swapped / "inner-aside";
    const auto until = std::chrono::steady_clock::now() + helper_works_for;
    while (std::chrono::steady_clock::now() < until) {
        std::error_code ignored;
        fs::create_directories(inner, ignored);
        std::ofstream(inner / "file") << "swapped\n";
        // The inner directory, then the outer one, each for a link to the canary and back.
        for (const auto& [place, away] :
             {std::pair{inner, inner_aside}, std::pair{swapped, aside}}) {
            if (::rename(place.c_str(), away.c_str()) == 0) {
                static_cast<void>(::symlink(canary, place.c_str()));
                sleep_for_us(50);
                static_cast<void>(::unlink(place.c_str()));
                static_cast<void>(::rename(away.c_str(), place.c_str()));
            }
        }
        sleep_for_us(50);
    }
}

// Leaves a chain of `depth` directories in the output directory, as a recursive copy into
// itself does: paths far longer than PATH_MAX, so it is made through descriptors.
bool leave_deep_tree(const Args& args, int depth) {
    int at = ::open(args.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; at >= 0 && level < depth; ++level) {
        const int next = ::mkdirat(at, "copy", 0755) == 0
                             ? ::openat(at, "copy", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                             : -1;
        ::close(at);
        at = next;
    }
    if (at < 0) {
        return false;
    }
    ::close(at);
    return true;
}

// Leaves two directories it locked, with mode 000 and 0500, each holding a file and a directory
// with a file (locked alike), and makes its input directory read-only.
bool lock_directories(const Args& args) {
    for (const auto& [name, mode] :
         {std::pair<const char*, mode_t>{"locked-000", 0}, {"locked-500", 0500}}) {
        const fs::path dir = args.out_dir / name;
        std::error_code error;
        fs::create_directories(dir / "inner", error);
        std::ofstream(dir / "file") << "locked\n";
        std::ofstream(dir / "inner" / "file") << "locked\n";
        if (error || ::chmod((dir / "inner").c_str(), mode) != 0 ||
            ::chmod(dir.c_str(), mode) != 0) {
            return false;
        }
    }
    return ::chmod(args.dat_dir.c_str(), 0555) == 0;
}

// Bakes, but leaves a FIFO where the sidecar belongs: nobody will ever write into it.
int fifo_for_sidecar(const Args& args, bool refuse) {
    if (refuse) {
        return behave(args, refuse);
    }
    std::ofstream(args.out_dir / "0xA9B4.scenery.jsonl", std::ios::binary) << "{}\n";
    if (::mkfifo((args.out_dir / "bake-source.sha256").c_str(), 0644) != 0) {
        return 122;
    }
    return 0;
}

// Leaves an entry in the output that no removal can take, for the reason FAULT_TOOL_STAYS_*
// names: "immutable", a file "kept" marked immutable (its unlink fails with EPERM), or "mount",
// a directory "mount" with a file system mounted on it (its rmdir fails with EBUSY). Both need
// root.
bool leave_entry_that_stays(const Args& args, std::string_view reason) {
    if (reason == "immutable") {
        const fs::path kept = args.out_dir / "kept";
        std::ofstream(kept) << "kept\n";
        return faults::mark_immutable(kept, true);
    }
    if (reason == "mount") {
        const fs::path mount_point = args.out_dir / "mount";
        return ::mkdir(mount_point.c_str(), 0755) == 0 &&
               ::mount("tmpfs", mount_point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                       "size=64k") == 0;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    const Args args = parse(argc, argv);
    const bool refuse = portal_holds_modder_record(args);
    const char* chosen = std::getenv("FAULT_TOOL_CASE");  // NOLINT(concurrency-mt-unsafe)
    const std::string_view fault = chosen == nullptr ? "" : chosen;
    if (fault == "flood_then_good") {
        flood_both_streams();
        return behave(args, refuse);
    }
    if (fault == "flood_then_exit1") {
        flood_both_streams();
        return 1;
    }
    if (fault == "killed_mid_output") {
        die_mid_output(args, refuse);
    }
    if (fault == "never_exits") {
        never_exit();
    }
    if (fault == "streams_closed_never_exits") {
        close_streams_and_never_exit();
    }
    if (fault == "holder_keeps_pipes") {
        return leave_holder_on_pipes(args, refuse);
    }
    if (fault == "lingering_helper" || fault == "daemon_helper" ||
        fault == "helper_then_never_exits" || fault == "exited_orphans_then_daemon_helper") {
        // More exited orphans than any fixed count of reaping rounds, ahead of the live one.
        if (fault == "exited_orphans_then_daemon_helper" && !leave_exited_orphans(1100)) {
            return 121;
        }
        const bool daemon =
            fault == "daemon_helper" || fault == "exited_orphans_then_daemon_helper";
        if (!start_helper_without_pipes(daemon ? Escape::new_session : Escape::linger)) {
            return 121;
        }
        if (fault == "helper_then_never_exits") {
            never_exit();
        }
        return behave(args, refuse);
    }
    if (fault == "sigterm_deaf_helper_tree") {
        if (!start_helper_tree()) {
            return 121;
        }
        return behave(args, refuse);
    }
    if (fault == "helper_writes_late") {
        const std::optional<LateWriter> writer = late_writer_from_env();
        if (!writer) {
            put(STDERR_FILENO,
                "fault_tool: helper_writes_late needs FAULT_TOOL_HELPER_DELAY_MS (whole "
                "milliseconds) and FAULT_TOOL_HELPER_LINE\n");
            return 125;
        }
        return leave_late_writer(args, refuse, *writer);
    }
    if (fault == "stdout_closed_then_stderr") {
        return close_stdout_then_write_stderr(refuse);
    }
    if (fault == "writes_without_end") {
        write_without_end();
    }
    if (fault == "deep_tree") {
        return leave_deep_tree(args, 3000) ? behave(args, refuse) : 121;
    }
    if (fault == "locked_dirs") {
        const int code = behave(args, refuse);
        return lock_directories(args) ? code : 121;
    }
    if (fault == "workspace_parent_locked") {
        // The workspace's own directory, the suite's TMPDIR, made read-only: nothing in it can
        // be removed then, and its rights are not the suite's to give back.
        const int code = behave(args, refuse);
        return ::chmod(args.out_dir.parent_path().parent_path().c_str(), 0555) == 0 ? code : 121;
    }
    if (fault == "entry_that_stays") {
        // The reason may differ between the bake and the refusal, so that each of the two
        // workspaces stays for its own.
        const char* reason =  // NOLINTNEXTLINE(concurrency-mt-unsafe)
            std::getenv(refuse ? "FAULT_TOOL_STAYS_REFUSED" : "FAULT_TOOL_STAYS_BAKED");
        const int code = behave(args, refuse);
        return reason != nullptr && leave_entry_that_stays(args, reason) ? code : 121;
    }
    if (fault == "late_writer" || fault == "late_writer_then_never_exits" || fault == "swapper") {
        helper_out_dir = args.out_dir;
        if (!start_helper_without_pipes(Escape::new_session, fault == "swapper"
                                                                 ? swap_directories_for_links
                                                                 : write_into_output_late)) {
            return 121;
        }
        if (fault == "late_writer_then_never_exits") {
            never_exit();
        }
        return behave(args, refuse);
    }
    if (fault == "fifo_sidecar") {
        return fifo_for_sidecar(args, refuse);
    }
    if (fault == "good") {
        return behave(args, refuse);
    }
    put(STDERR_FILENO, "fault_tool: unknown FAULT_TOOL_CASE\n");
    return 125;
}
