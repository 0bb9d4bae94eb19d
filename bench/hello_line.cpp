// The floor of the "start-up" figure: a C++ program that prints one line, built with the flags
// of the rest of the tree and linking the same shared libraries as the suite, libcrypto
// included, so the figure shows what the suite's own start-up adds to loading and relocating
// them.
#include <openssl/crypto.h>

#include <iostream>

namespace {

// Referenced, never called: keeps libcrypto among the program's needed libraries even where the
// linker drops unused ones, as the suite's digest keeps it among the suite's.
unsigned long (*volatile keep_libcrypto)() = &OpenSSL_version_num;

}  // namespace

int main() {
    std::cout << "hello from a C++ program\n";
    return keep_libcrypto == nullptr ? 1 : 0;
}
