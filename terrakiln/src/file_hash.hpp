#pragma once

#include <string>

#include "terrakiln/src/result.hpp"

namespace terrakiln {

// What is found under a name in an output directory when its bytes are wanted.
struct FileHash {
    enum class State {
        kHashed,      // a regular file, read to its end: `sha256_hex`
        kMissing,     // no entry of that name
        kNotRegular,  // a directory, FIFO, symbolic link, ...: `what` says which
        kUnreadable,  // it cannot be opened or read: `what` is the error
    };
    State state = State::kMissing;
    std::string sha256_hex;
    std::string what;
};

// The SHA-256 of the regular file `name` in the directory open as `dir_fd`. The file is opened
// without following a symbolic link and without blocking, so that a FIFO or a device planted
// under the name is reported, never waited on. The error is a failure of the hashing library.
Result<FileHash> hash_file_at(int dir_fd, const std::string& name);

}  // namespace terrakiln
