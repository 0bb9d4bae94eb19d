// The floor of the "bake, whole map" row: the same bytes into the same number of files, made
// durable the way the bake tool makes many files durable, and nothing else.
//
//   bench_whole_map_floor pack REF_DIR PACK    packs every file of a baked output directory
//   bench_whole_map_floor write PACK OUT_DIR   writes them all again into OUT_DIR
//
// `write` maps the pack, creates OUT_DIR (and syncs its parent, as the tool does
// for a directory it creates), then on one thread per core creates each file under its final
// name, writes it and closes it; then one syncfs of the file system and one fsync of the
// directory make the contents and the names durable. The tool does the same plus a temporary
// name and a rename per file, decoding and rendering, and a separately synced sidecar.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/support/io.hpp"
#include "foundation/errno_text.hpp"
#include "foundation/unique_fd.hpp"

namespace {

namespace fs = std::filesystem;
using foundation::UniqueFd;

constexpr std::string_view magic = "TKPACK1\n";

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what + ": " + foundation::errno_text(errno));
}

// A whole file mapped read-only and populated up front: the pack is read without copying it
// into fresh memory, so the floor pays nothing for its input that the tool would not.
class Mapping {
  public:
    explicit Mapping(const fs::path& path) {
        const foundation::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
            fail("open " + path.string());
        }
        size_ = static_cast<std::size_t>(info.st_size);
        if (size_ == 0) {
            return;
        }
        void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.get(), 0);
        if (data == MAP_FAILED) {
            fail("map " + path.string());
        }
        data_ = static_cast<const char*>(data);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() {
        if (data_ != nullptr) {
            ::munmap(const_cast<char*>(data_), size_);
        }
    }
    std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

  private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

struct Entry {
    std::string_view name;
    std::string_view content;
};

void append_u64(std::string& out, std::uint64_t value) {
    char bytes[8];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof bytes);
}

std::uint64_t take_u64(std::string_view& in) {
    if (in.size() < 8) {
        throw std::runtime_error("truncated pack");
    }
    std::uint64_t value = 0;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(8);
    return value;
}

// Layout: magic, then per file its name, a NUL, its size as a u64 and its bytes.
void pack(const fs::path& ref_dir, const fs::path& pack_file) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(ref_dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    std::string out(magic);
    for (const fs::path& file : files) {
        const std::string content = terrakiln_bench::read_file(file);
        out.append(file.filename().string());
        out.push_back('\0');
        append_u64(out, content.size());
        out.append(content);
    }
    terrakiln_bench::write_file_synced(pack_file, out);
    std::cout << "packed " << files.size() << " files, " << out.size() << " bytes\n";
}

std::vector<Entry> parse(std::string_view in) {
    if (!in.starts_with(magic)) {
        throw std::runtime_error("not a pack");
    }
    in.remove_prefix(magic.size());
    std::vector<Entry> entries;
    while (!in.empty()) {
        const std::size_t end = in.find('\0');
        if (end == std::string_view::npos) {
            throw std::runtime_error("truncated pack");
        }
        Entry entry{in.substr(0, end), {}};
        in.remove_prefix(end + 1);
        const std::uint64_t size = take_u64(in);
        if (size > in.size()) {
            throw std::runtime_error("truncated pack");
        }
        entry.content = in.substr(0, size);
        in.remove_prefix(size);
        entries.push_back(entry);
    }
    return entries;
}

void write_one(int dir_fd, const Entry& entry, const fs::path& out_dir) {
    const std::string name(entry.name);
    foundation::UniqueFd fd(
        ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) {
        fail("create " + (out_dir / name).string());
    }
    terrakiln_bench::write_all(fd.get(), entry.content, out_dir / name);
    if (const int error = fd.close(); error != 0) {
        errno = error;
        fail("close " + (out_dir / name).string());
    }
}

void write(const fs::path& pack_file, const fs::path& out_dir) {
    const Mapping packed(pack_file);
    const std::vector<Entry> entries = parse(packed.bytes());

    fs::create_directories(out_dir);
    const foundation::UniqueFd dir(::open(out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const fs::path parent = fs::absolute(out_dir).lexically_normal().parent_path();
    const foundation::UniqueFd parent_dir(
        ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || !parent_dir.valid() || ::fsync(parent_dir.get()) != 0) {
        fail("open " + out_dir.string());
    }

    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    auto work = [&] {
        try {
            for (std::size_t i = next++; i < entries.size() && !failed; i = next++) {
                write_one(dir.get(), entries[i], out_dir);
            }
        } catch (...) {
            if (!failed.exchange(true)) {
                failure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> threads;
        for (unsigned i = 1; i < std::max(1U, std::thread::hardware_concurrency()); ++i) {
            threads.emplace_back(work);
        }
        work();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (::syncfs(dir.get()) != 0 || ::fsync(dir.get()) != 0) {
        fail("sync " + out_dir.string());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string_view mode = argc == 4 ? argv[1] : "";
    if (mode != "pack" && mode != "write") {
        std::cerr << "usage: bench_whole_map_floor pack REF_DIR PACK\n"
                     "       bench_whole_map_floor write PACK OUT_DIR\n";
        return 2;
    }
    try {
        if (mode == "pack") {
            pack(argv[2], argv[3]);
        } else {
            write(argv[2], argv[3]);
        }
    } catch (const std::exception& error) {
        std::cerr << "bench_whole_map_floor: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
