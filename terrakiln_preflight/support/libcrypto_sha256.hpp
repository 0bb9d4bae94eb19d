#pragma once

#include <openssl/sha.h>

#include <cstddef>
#include <string>

namespace terrakiln_preflight {

// libcrypto's three low-level SHA-256 entry points (SHA256_Init, SHA256_Update, SHA256_Final).
struct Sha256Functions {
    int (*init)(SHA256_CTX* context) = nullptr;
    int (*update)(SHA256_CTX* context, const void* bytes, std::size_t length) = nullptr;
    int (*finish)(unsigned char* digest, SHA256_CTX* context) = nullptr;
};

// The entry points, or why they could not be had: `error` is empty exactly when all three are
// set.
struct LoadedSha256 {
    Sha256Functions functions;
    std::string error;
};

// Loads the shared library `library` (a file name the dynamic loader searches for, or a path)
// and looks the three entry points up in it. The library stays loaded for the rest of the
// process, since the functions handed out may be called at any time until it exits.
LoadedSha256 load_sha256_from(const char* library);

// The process's one copy of the entry points, shared by every thread. Where libcrypto is linked
// shared it is loaded at the first call, so that a run that hashes nothing (listing the tests,
// a filter that matches none that hash) starts without it: relocating libcrypto costs more than
// all the rest of the suite's start-up. Where it is linked statically, its own functions.
const LoadedSha256& libcrypto_sha256();

}  // namespace terrakiln_preflight
