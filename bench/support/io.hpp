#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace terrakiln_bench {

// Plain POSIX steps shared by the floor programs. Each throws std::runtime_error naming the step
// and the path when the system refuses it.

// Writes all of `bytes` to `fd`, repeating short and interrupted writes.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& shown_as);

// Creates or truncates `path`, writes `bytes`, fsyncs and closes it.
void write_file_synced(const std::filesystem::path& path, std::string_view bytes);

// The whole content of `path`.
std::string read_file(const std::filesystem::path& path);

// Reads `fd` to end of file.
std::string read_to_end(int fd);

}  // namespace terrakiln_bench
