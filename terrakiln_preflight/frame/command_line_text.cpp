#include "terrakiln_preflight/frame/command_line_text.hpp"

#include <unistd.h>

#include <algorithm>

#include "foundation/proc_stat.hpp"
#include "foundation/utf8_lossy.hpp"

namespace terrakiln_preflight {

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
    std::string text = command_line_text(
        foundation::read_file_head(dir + "/cmdline", command_line_quote_bytes + 2));
    if (!text.empty()) {
        return text;
    }
    std::string name = foundation::read_file_head(dir + "/comm", 64);
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    std::string shown = "[";
    shown += name.empty() ? std::string("?") : command_line_text(std::move(name));
    shown += "]";
    return shown;
}

}  // namespace terrakiln_preflight
