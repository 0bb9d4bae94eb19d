// libFuzzer entry: one input is one archive image. Memory faults and undefined behaviour are the
// sanitizers' to catch; a broken invariant aborts here so that libFuzzer keeps the input.

#include <cstdio>
#include <cstdlib>

#include "terrakiln/fuzz/image_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const terrakiln::ByteView image(reinterpret_cast<const std::byte*>(data), size);
    const auto broken = terrakiln::fuzz::check_archive_image(image);
    if (!broken.empty()) {
        for (const std::string& what : broken) {
            std::fprintf(stderr, "broken invariant: %s\n", what.c_str());
        }
        std::abort();
    }
    return 0;
}
