// The low-level SHA256_* functions are used on purpose; see scenarios/digest.cpp.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "terrakiln_preflight/support/libcrypto_sha256.hpp"

#include <dlfcn.h>
#include <openssl/opensslv.h>

#include <type_traits>

#ifndef OPENSSL_SHLIB_VERSION
#error "OpenSSL 3 or later is needed: its headers name the shared library's version"
#endif
#define TERRAKILN_TEXT_OF(value) #value
#define TERRAKILN_TEXT(value) TERRAKILN_TEXT_OF(value)

namespace terrakiln_preflight {

static_assert(std::is_same_v<decltype(Sha256Functions::init), decltype(&SHA256_Init)> &&
                  std::is_same_v<decltype(Sha256Functions::update), decltype(&SHA256_Update)> &&
                  std::is_same_v<decltype(Sha256Functions::finish), decltype(&SHA256_Final)>,
              "the entry points' types follow the declarations in <openssl/sha.h>");

namespace {

// dlsym's result as the function type the header declares for `name`.
template <typename Function>
bool look_up(void* library, const char* name, Function& function, std::string& error) {
    ::dlerror();
    void* found = ::dlsym(library, name);
    if (found == nullptr) {
        const char* why = ::dlerror();
        error = std::string("look up ") + name + ": " + (why != nullptr ? why : "not found");
        return false;
    }
    // POSIX guarantees that a function's address survives the trip through void*.
    function = reinterpret_cast<Function>(found);
    return true;
}

}  // namespace

LoadedSha256 load_sha256_from(const char* library) {
    LoadedSha256 loaded;
    // Never closed: the functions returned are called until the process exits.
    void* handle = ::dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        loaded.error = std::string("cannot load ") + library + ": " + (why != nullptr ? why : "");
        return loaded;
    }
    Sha256Functions& f = loaded.functions;
    if (!look_up(handle, "SHA256_Init", f.init, loaded.error) ||
        !look_up(handle, "SHA256_Update", f.update, loaded.error) ||
        !look_up(handle, "SHA256_Final", f.finish, loaded.error)) {
        loaded.functions = {};
        loaded.error = std::string(library) + ": " + loaded.error;
    }
    return loaded;
}

const LoadedSha256& libcrypto_sha256() {
#ifdef TERRAKILN_LIBCRYPTO_LINKED
    static const LoadedSha256 linked{{&SHA256_Init, &SHA256_Update, &SHA256_Final}, {}};
    return linked;
#else
    // The name a link against libcrypto would have recorded (its soname), taken from the headers
    // the code is compiled against, so that the functions found match their declarations.
    static const LoadedSha256 loaded =
        load_sha256_from("libcrypto.so." TERRAKILN_TEXT(OPENSSL_SHLIB_VERSION));
    return loaded;
#endif
}

}  // namespace terrakiln_preflight
