#include "terrakiln_preflight/frame/command_line_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "foundation/unique_fd.hpp"
#include "foundation/utf8_lossy.hpp"

namespace terrakiln_preflight {

namespace {

// Up to `most` bytes of a /proc file; empty when it cannot be read.
std::string read_head(const std::string& path, std::size_t most) {
    std::string text;
    const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        return text;
    }
    text.resize(most);
    std::size_t have = 0;
    while (have < most) {
        const ssize_t got = ::read(fd.get(), text.data() + have, most - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return text;
}

}  // namespace

std::string command_line_text(std::string raw) {
    while (!raw.empty() && raw.back() == '\0') {
        raw.pop_back();
    }
    const bool cut = raw.size() > command_line_quote_bytes;
    if (cut) {
        raw.resize(command_line_quote_bytes);
    }
    std::replace(raw.begin(), raw.end(), '\0', ' ');
    std::string text = foundation::decode_utf8_lossy(std::move(raw));
    // One process, one line: no newline or terminal control sequence gets through.
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7f') {
            c = '?';
        }
    }
    if (cut) {
        text += "...";
    }
    return text;
}

std::string command_line_of(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid);
    // One byte past the quoted length (and its NUL) tells whether there was more.
    std::string text = command_line_text(read_head(dir + "/cmdline", command_line_quote_bytes + 2));
    if (!text.empty()) {
        return text;
    }
    std::string name = read_head(dir + "/comm", 64);
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    std::string shown = "[";
    shown += name.empty() ? std::string("?") : command_line_text(std::move(name));
    shown += "]";
    return shown;
}

}  // namespace terrakiln_preflight
