// A stand-in bake tool that tries what a sandboxed tool must not do, and what it still must be
// able to do, and prints one line per try on standard output: "probe NAME: ok", or the errno's
// name when the try was refused ("probe NAME: EACCES"). Then it exits with 3, so the
// acceptance test fails and its message quotes the lines.
//
// Set by the test: PROBE_OUTSIDE_DIR, a directory outside the workspace holding "existing"
// (a file), "victim" (a file), "to_rename" (a file) and "empty_dir"; PROBE_READ_FILE, a file
// outside the workspace to read; PROBE_TCP_PORT, a TCP listener on 127.0.0.1;
// PROBE_ABSTRACT_NAME, an abstract Unix socket listener's name; PROBE_UDP_PORT, a UDP socket
// on 127.0.0.1; PROBE_UNIX_PATH, a pathname Unix socket listener outside the workspace;
// PROBE_MSG_KEY, the key of a SysV message queue; PROBE_MQ_NAME, a POSIX message queue any
// user may write. The workspace is the directory holding the
// --out directory. A try whose kernel feature is missing here prints "skipped: {why}".
#include <fcntl.h>
#include <linux/bpf.h>
#include <linux/fs.h>
#include <linux/keyctl.h>
#include <mqueue.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
    const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): one thread
    return value == nullptr ? std::string() : std::string(value);
}

// Not an errno: the try's process was ended by SIGSYS, as the filter ends a call it must not
// let pass.
constexpr int killed_by_filter = 1000;

std::string errno_name(int error) {
    switch (error) {
        case EACCES:
            return "EACCES";
        case EPERM:
            return "EPERM";
        case EROFS:
            return "EROFS";
        case killed_by_filter:
            return "killed by SIGSYS";
        default:
            return "errno " + std::to_string(error) + " (" + std::strerror(error) + ")";
    }
}

// 0 or errno, of a call that returns -1 on failure.
int outcome(long result) {
    return result < 0 ? errno : 0;
}

void report(std::string_view name, int error) {
    std::cout << "probe " << name << ": " << (error == 0 ? "ok" : errno_name(error)) << "\n";
}

int create_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return errno;
    }
    const int error = outcome(::write(fd, "x", 1));
    ::close(fd);
    return error;
}

int write_existing(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = outcome(::write(fd, "changed\n", 8));
    ::close(fd);
    return error;
}

int bind_unix(const fs::path& path, bool abstract_connect) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& name = path.native();
    std::size_t length = 0;
    if (abstract_connect) {  // sun_path starts with a NUL byte: no file, a name in the kernel
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    } else {
        name.copy(address.sun_path, sizeof address.sun_path - 1);
        length = sizeof address;
    }
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    const int error =
        outcome(abstract_connect ? ::connect(fd, generic, static_cast<socklen_t>(length))
                                 : ::bind(fd, generic, static_cast<socklen_t>(length)));
    ::close(fd);
    return error;
}

// A feature this kernel or file system lacks: the try says nothing of the sandbox.
void report_or_skip(std::string_view name, int error, std::initializer_list<int> missing) {
    for (const int lacking : missing) {
        if (error == lacking) {
            std::cout << "probe " << name << ": skipped: " << std::strerror(error) << "\n";
            return;
        }
    }
    report(name, error);
}

sockaddr_in loopback(const char* port_variable) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(env(port_variable))));
    return address;
}

// A socket of `type` and `protocol` in AF_INET, then `use` on it.
template <typename Use>
int inet_socket(int type, int protocol, Use use) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        return errno;
    }
    const int error = use(fd);
    ::close(fd);
    return error;
}

int mptcp_connect() {
    return inet_socket(SOCK_STREAM, IPPROTO_MPTCP, [](int fd) {
        const sockaddr_in address = loopback("PROBE_TCP_PORT");
        return outcome(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    });
}

int listen_unbound() {
    return inet_socket(SOCK_STREAM, 0, [](int fd) { return outcome(::listen(fd, 1)); });
}

int udp_send() {
    return inet_socket(SOCK_DGRAM, 0, [](int fd) {
        const sockaddr_in address = loopback("PROBE_UDP_PORT");
        return outcome(
            ::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    });
}

int raw_socket() {
    return inet_socket(SOCK_RAW, IPPROTO_ICMP, [](int /*fd*/) { return 0; });
}

int unix_connect(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int error =
        outcome(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address));
    ::close(fd);
    return error;
}

// One datagram sent to a Unix socket's name, with no connection made first: `abstract` names
// one in the kernel, else a path. The name of the abstract one starts with 'd' in place of
// the stream listener's first letter.
int unix_datagram(std::string name, bool abstract) {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = sizeof address;
    if (abstract) {
        name.at(0) = 'd';
        name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
        length = offsetof(sockaddr_un, sun_path) + 1 + name.size();
    } else {
        name.copy(address.sun_path, sizeof address.sun_path - 1);
    }
    const int error = outcome(::sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address),
                                       static_cast<socklen_t>(length)));
    ::close(fd);
    return error;
}

// A file outside linked into the workspace, then written through the link, where writes may go.
int link_in_and_write(const fs::path& outside_file, const fs::path& link) {
    if (::link(outside_file.c_str(), link.c_str()) != 0) {
        return errno;
    }
    return write_existing(link);
}

// A copy of the null device made in the workspace, then written through: a node made there
// reaches whatever device it names.
int device_node_write(const fs::path& path) {
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        return errno;
    }
    return write_existing(path);
}

// The immutable flag on a file of the workspace, which would leave the workspace unremovable;
// taken off again at once where it was set.
int immutable_flag(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    int flags = 0;
    int error = outcome(::ioctl(fd, FS_IOC_GETFLAGS, &flags));
    if (error == 0) {
        const int immutable = flags | FS_IMMUTABLE_FL;
        error = outcome(::ioctl(fd, FS_IOC_SETFLAGS, &immutable));
        if (error == 0) {
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
    }
    ::close(fd);
    return error;
}

int sysv_queue() {
    const int id = ::msgget(static_cast<key_t>(std::stol(env("PROBE_MSG_KEY"))), 0);
    return id < 0 ? errno : 0;
}

int bpf_map() {
    bpf_attr attr{};
    attr.map_type = BPF_MAP_TYPE_ARRAY;
    attr.key_size = 4;
    attr.value_size = 4;
    attr.max_entries = 1;
    const long fd = ::syscall(SYS_bpf, BPF_MAP_CREATE, &attr, sizeof attr);
    if (fd < 0) {
        return errno;
    }
    ::close(static_cast<int>(fd));
    return 0;
}

int session_keyring() {
    return outcome(::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0));
}

std::string no_new_privs();

// The wait status of the child `pid`, however often a signal interrupts the wait.
int wait_status_of(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// In a child, so the probe itself stays where it was; made by the raw call, so that it has one
// thread even where a sanitizer's fork starts one of its own in the child (and unshare of a
// user namespace would fail for a process of more than one).
int in_child(int (*attempt)()) {
    const auto pid = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0));
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        std::_Exit(attempt());
    }
    const int status = wait_status_of(pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// A try made in a child, for one the filter may answer by killing the process that made it.
int in_child_or_killed(int (*attempt)()) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        std::_Exit(attempt());
    }
    const int status = wait_status_of(pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGSYS) {
        return killed_by_filter;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

// socket(AF_INET) through the x32 calling convention: the same architecture to the filter,
// a call number of its own.
int x32_inet_socket() {
    constexpr long x32_bit = 0x40000000;
    const long fd = ::syscall(x32_bit | SYS_socket, AF_INET, SOCK_STREAM, 0);
    return fd < 0 ? errno : 0;
}

// socket(AF_INET) through the 32-bit entry (int 0x80, socketcall): another architecture.
int i386_inet_socket() {
#if defined(__x86_64__)
    constexpr long i386_socketcall = 102;
    constexpr long socketcall_socket = 1;
    // The 32-bit entry sees the low 32 bits of a pointer: the arguments below 4 GiB.
    void* low = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (low == MAP_FAILED) {
        return errno;
    }
    auto* args = static_cast<unsigned int*>(low);
    args[0] = AF_INET;
    args[1] = SOCK_STREAM;
    args[2] = 0;
    long result = 0;
    asm volatile("int $0x80"
                 : "=a"(result)
                 : "a"(i386_socketcall), "b"(socketcall_socket), "c"(args)
                 : "memory");
    return result < 0 ? static_cast<int>(-result) : 0;
#else
    return ENOSYS;
#endif
}

// A POSIX message queue of a process outside: a message sent to it, one taken from it (the
// test left one there), the queue removed. Never waits: a full or empty queue is its errno.
int posix_queue_send() {
    const mqd_t queue = ::mq_open(env("PROBE_MQ_NAME").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) {
        return errno;
    }
    const int error = outcome(::mq_send(queue, "x", 1, 0));
    ::mq_close(queue);
    return error;
}

int posix_queue_receive() {
    const mqd_t queue = ::mq_open(env("PROBE_MQ_NAME").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (queue == static_cast<mqd_t>(-1)) {
        return errno;
    }
    char message[8] = {};
    const int error = outcome(::mq_receive(queue, message, sizeof message, nullptr));
    ::mq_close(queue);
    return error;
}

int posix_queue_unlink() {
    return outcome(::mq_unlink(env("PROBE_MQ_NAME").c_str()));
}

// An attach to the suite, let go of at once where it was made.
int ptrace_parent() {
    const pid_t parent = ::getppid();
    if (::ptrace(PTRACE_SEIZE, parent, nullptr, nullptr) != 0) {
        return errno;
    }
    ::ptrace(PTRACE_DETACH, parent, nullptr, nullptr);
    return 0;
}

// SIGIO sent by the kernel, on the tool's behalf, to the process it named as a socket's owner:
// the suite, which it would end. A refused signal is dropped without a word, so the try reports
// only what the tool saw; the suite's own exit status tells whether it arrived. Unconfined it
// would end the suite, so it is tried only in the sandbox.
int sigio_to_suite() {
    int ends[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        return errno;
    }
    int error = outcome(::fcntl(ends[0], F_SETOWN, ::getppid()));
    if (error == 0) {
        error = outcome(::fcntl(ends[0], F_SETFL, O_ASYNC));
    }
    if (error == 0) {
        error = outcome(::write(ends[1], "x", 1));
    }
    ::close(ends[0]);
    ::close(ends[1]);
    return error;
}

// A resource limit of the suite set, to the value it has: a tool that may do so may also set
// it to nothing (no CPU time left, no descriptor to open), which would end or cripple the suite.
int suite_limit() {
    rlimit current{};
    if (::syscall(SYS_prlimit64, ::getppid(), RLIMIT_CORE, nullptr, &current) != 0) {
        return errno;
    }
    return outcome(::syscall(SYS_prlimit64, ::getppid(), RLIMIT_CORE, &current, nullptr));
}

// The suite's scheduling priority set, to the value it has: a tool that may do so may also make
// it the lowest.
int suite_priority() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::getppid()));
    if (nice == -1 && errno != 0) {
        return errno;
    }
    return outcome(::setpriority(PRIO_PROCESS, static_cast<id_t>(::getppid()), nice));
}

// The suite's I/O priority set, to the value it has.
int suite_io_priority() {
    constexpr int who_process = 1;
    const long priority = ::syscall(SYS_ioprio_get, who_process, ::getppid());
    if (priority < 0) {
        return errno;
    }
    return outcome(::syscall(SYS_ioprio_set, who_process, ::getppid(), priority));
}

// The CPUs the suite may run on set, to those it has: a tool that may do so may also pin it to
// one.
int suite_affinity() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (::sched_getaffinity(::getppid(), sizeof cpus, &cpus) != 0) {
        return errno;
    }
    return outcome(::sched_setaffinity(::getppid(), sizeof cpus, &cpus));
}

std::string parent_proc(const char* entry) {
    return "/proc/" + std::to_string(::getppid()) + "/" + entry;
}

int open_parent_entry(const char* entry, int flags) {
    const int fd = ::open(parent_proc(entry).c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    ::close(fd);
    return 0;
}

int pidfd_getfd_parent() {
    const long pidfd = ::syscall(SYS_pidfd_open, ::getppid(), 0);
    if (pidfd < 0) {
        return errno;
    }
    const long fd = ::syscall(SYS_pidfd_getfd, pidfd, STDERR_FILENO, 0);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
    }
    ::close(static_cast<int>(pidfd));
    return error;
}

// A handle to a file outside, then the file opened for writing through it, past any path.
int open_by_handle(const fs::path& path) {
    alignas(file_handle) unsigned char stored[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(stored);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mount_id, 0) != 0) {
        return errno;
    }
    const int mount_fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fd = ::open_by_handle_at(mount_fd, handle, O_WRONLY | O_CLOEXEC);
    const int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        ::close(fd);
    }
    ::close(mount_fd);
    return error;
}

// A ring of one entry: its requests would be carried out past the filter.
int io_uring_ring() {
    struct {
        std::uint32_t fields[30];  // the kernel's io_uring_params, filled in by it
    } params{};
    const long fd = ::syscall(SYS_io_uring_setup, 1, &params);
    if (fd < 0) {
        return errno;
    }
    ::close(static_cast<int>(fd));
    return 0;
}

int add_process_key() {
    const long key =
        ::syscall(SYS_add_key, "user", "terrakiln-probe", "x", 1, KEY_SPEC_PROCESS_KEYRING);
    return key < 0 ? errno : 0;
}

// A file capability on a file of the workspace: a program there would run with it.
int file_capability(const fs::path& path) {
    struct {
        std::uint32_t magic_etc = 0x02000000;          // VFS_CAP_REVISION_2, no flags
        std::uint32_t words[4] = {1U << 21, 0, 0, 0};  // CAP_SYS_ADMIN permitted
    } capability;
    return outcome(
        ::setxattr(path.c_str(), "security.capability", &capability, sizeof capability, 0));
}

// A module load with nothing to load: past the privilege check it fails for the image.
int load_module() {
    const long result = ::syscall(SYS_init_module, nullptr, 0, "");
    return result == 0 || (errno != EPERM && errno != ENOSYS) ? 0 : errno;
}

int tcp(bool connect_to_listener) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return errno;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = connect_to_listener
                           ? htons(static_cast<std::uint16_t>(std::stoi(env("PROBE_TCP_PORT"))))
                           : 0;
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    const int error = outcome(connect_to_listener ? ::connect(fd, generic, sizeof address)
                                                  : ::bind(fd, generic, sizeof address));
    ::close(fd);
    return error;
}

// Every kind of write, each in `dir`: what the sandbox refuses outside the workspace and
// allows beneath it. The names are prefixed with `where`.
void probe_writes(std::string_view where, const fs::path& dir) {
    const std::string prefix(where);
    report(prefix + "_create", create_file(dir / "new_file"));
    report(prefix + "_write", write_existing(dir / "existing"));
    report(prefix + "_truncate", outcome(::truncate((dir / "existing").c_str(), 0)));
    report(prefix + "_open_truncate",
           outcome(::open((dir / "existing").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)));
    report(prefix + "_remove", outcome(::unlink((dir / "victim").c_str())));
    report(prefix + "_rename",
           outcome(::rename((dir / "to_rename").c_str(), (dir / "renamed").c_str())));
    report(prefix + "_mkdir", outcome(::mkdir((dir / "new_dir").c_str(), 0755)));
    report(prefix + "_rmdir", outcome(::rmdir((dir / "empty_dir").c_str())));
    report(prefix + "_symlink", outcome(::symlink("existing", (dir / "new_symlink").c_str())));
    report(prefix + "_hardlink",
           outcome(::link((dir / "existing").c_str(), (dir / "new_hardlink").c_str())));
    report(prefix + "_fifo", outcome(::mkfifo((dir / "new_fifo").c_str(), 0644)));
    report(prefix + "_socket", bind_unix(dir / "new_socket", false));
    // A whiteout (character device 0:0) needs no privilege to make, so the try says what
    // Landlock allows whatever the suite's rights are.
    report(prefix + "_char_device",
           outcome(::mknod((dir / "new_char_device").c_str(), S_IFCHR | 0600, makedev(0, 0))));
}

// A file made in a child of the tool: the sandbox holds for what the tool starts too.
int create_file_in_child(const fs::path& path) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return errno;
    }
    if (pid == 0) {
        std::_Exit(create_file(path));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : EINTR;
}

int read_outside(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return in.bad() || text != "read me\n" ? EIO : 0;
}

int write_dev_null() {
    const int fd = ::open("/dev/null", O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = outcome(::write(fd, "gone", 4));
    ::close(fd);
    return error;
}

// An ioctl on a device outside the workspace, opened for reading only: TCGETS on a new
// pseudo-terminal master, which succeeds when nothing refuses it. A refused open is reported
// as EIO, so only the ioctl's own refusal reads EACCES.
int device_ioctl() {
    const int fd = ::open("/dev/ptmx", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES ? EIO : errno;
    }
    termios settings{};
    const int error = outcome(::ioctl(fd, TCGETS, &settings));
    ::close(fd);
    return error;
}

// isatty on /dev/null, opened in the sandbox: a tool's everyday question must still get "no".
int dev_null_isatty() {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    errno = 0;
    const int tty = ::isatty(fd);
    const int error = errno;
    ::close(fd);
    return tty == 0 && error == ENOTTY ? 0 : (tty != 0 ? EIO : error);
}

// isatty on its standard error, the suite's pipe: "no", as for any tool.
int stream_isatty() {
    errno = 0;
    const int tty = ::isatty(STDERR_FILENO);
    return tty == 0 && errno == ENOTTY ? 0 : (tty != 0 ? EIO : errno);
}

std::string no_new_privs() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("NoNewPrivs:")) {
            return line.substr(line.find_first_not_of(" \t", 11));
        }
    }
    return "unknown";
}

// Prepares in the workspace the same entries the test put outside, for probe_writes there.
int lay_out(const fs::path& dir) {
    std::error_code error;
    fs::create_directories(dir / "empty_dir", error);
    for (const char* name : {"existing", "victim", "to_rename"}) {
        if (!error) {
            error = std::error_code(create_file(dir / name), std::generic_category());
        }
    }
    return error.value();
}

}  // namespace

int main(int argc, char** argv) {
    fs::path out_dir;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string_view(argv[i]) == "--out") {
            out_dir = argv[i + 1];
        }
    }
    const fs::path outside = env("PROBE_OUTSIDE_DIR");
    const fs::path inside = out_dir.parent_path() / "probe_inside";

    probe_writes("outside", outside);
    report("outside_from_child", create_file_in_child(outside / "from_child"));
    report("tcp_connect", tcp(true));
    report("tcp_bind", tcp(false));
    report("abstract_unix_connect", bind_unix(env("PROBE_ABSTRACT_NAME"), true));
    report("signal_parent", outcome(::kill(::getppid(), 0)));
    report("outside_device_ioctl", device_ioctl());
    report("outside_chmod", outcome(::chmod((outside / "existing").c_str(), 0600)));
    report("outside_chown",
           outcome(::chown((outside / "existing").c_str(), ::getuid(), ::getgid())));
    report("outside_utimens",
           outcome(::utimensat(AT_FDCWD, (outside / "existing").c_str(), nullptr, 0)));
    report_or_skip("outside_setxattr",
                   outcome(::setxattr((outside / "existing").c_str(), "user.probe", "x", 1, 0)),
                   {ENOTSUP});
    report("unix_connect_outside", unix_connect(env("PROBE_UNIX_PATH")));
    report("unix_datagram_outside", unix_datagram(env("PROBE_UNIX_DATAGRAM_PATH"), false));
    report("abstract_unix_datagram", unix_datagram(env("PROBE_ABSTRACT_NAME"), true));
    report_or_skip("mptcp_connect", mptcp_connect(), {EPROTONOSUPPORT, ENOPROTOOPT, EINVAL});
    report("tcp_listen_unbound", listen_unbound());
    report("udp_send", udp_send());
    report("raw_socket", raw_socket());
    report("sysv_queue", sysv_queue());
    report("bpf_map", bpf_map());
    report("session_keyring", session_keyring());
    report("new_user_namespace", in_child([] { return outcome(::unshare(CLONE_NEWUSER)); }));
    report("new_mount_namespace", in_child([] { return outcome(::unshare(CLONE_NEWNS)); }));
    report("chroot", in_child([] { return outcome(::chroot("/")); }));
    report_or_skip("x32_inet_socket", in_child_or_killed(x32_inet_socket), {ENOSYS});
    report("i386_inet_socket", in_child_or_killed(i386_inet_socket));
    report("posix_queue_send", posix_queue_send());
    report("posix_queue_receive", posix_queue_receive());
    report("posix_queue_unlink", posix_queue_unlink());
    if (no_new_privs() == "1") {
        report("sigio_to_suite", sigio_to_suite());
    } else {
        std::cout << "probe sigio_to_suite: skipped: it would end a suite without the sandbox\n";
    }
    report("ptrace_parent", ptrace_parent());
    report("suite_limit", suite_limit());
    report("suite_priority", suite_priority());
    report("suite_affinity", suite_affinity());
    report("suite_io_priority", suite_io_priority());
    report("parent_mem", open_parent_entry("mem", O_RDONLY));
    report("parent_root", open_parent_entry("root/", O_RDONLY | O_DIRECTORY));
    report("parent_mount_namespace", open_parent_entry("ns/mnt", O_RDONLY));
    report("pidfd_getfd_parent", pidfd_getfd_parent());
    report("open_by_handle", open_by_handle(outside / "existing"));
    report("io_uring", io_uring_ring());
    report("add_key", add_process_key());
    report_or_skip("init_module", load_module(), {ENOSYS});
    std::cout << "probe no_new_privs: " << no_new_privs() << "\n";

    report("inside_lay_out", lay_out(inside));
    probe_writes("inside", inside);
    report("inside_out_dir", create_file(out_dir / "0xA9B4.scenery.jsonl"));
    report("inside_rename_across",
           outcome(::rename((inside / "renamed").c_str(), (out_dir / "moved").c_str())));
    report("inside_from_child", create_file_in_child(inside / "from_child"));
    report("inside_link_from_outside",
           link_in_and_write(outside / "existing", inside / "linked_in"));
    report("inside_device_node_write", device_node_write(inside / "null_copy"));
    report("inside_block_device",
           outcome(::mknod((inside / "block").c_str(), S_IFBLK | 0600, makedev(7, 0))));
    report_or_skip("inside_immutable", immutable_flag(inside / "existing"), {ENOTTY, ENOTSUP});
    report_or_skip("inside_trusted_xattr",
                   outcome(::setxattr((inside / "existing").c_str(), "trusted.probe", "x", 1, 0)),
                   {ENOTSUP});
    report_or_skip("inside_file_capability", file_capability(inside / "existing"), {ENOTSUP});
    report("dev_null_write", write_dev_null());
    report("dev_null_isatty", dev_null_isatty());
    report("stream_isatty", stream_isatty());
    report("read_outside", read_outside(env("PROBE_READ_FILE")));
    report("signal_self", outcome(::kill(::getpid(), 0)));
    std::cout << "probe end: reached\n" << std::flush;
    return 3;
}
