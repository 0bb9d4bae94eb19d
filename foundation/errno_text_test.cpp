#include "foundation/errno_text.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace foundation {
namespace {

// Whichever strerror_r this C library has, the text must be the message itself. The GNU form
// returns a static text and leaves the buffer empty, so reading the buffer after it (the XSI
// way) would give no message at all.
TEST(ErrnoText, GivesTheCLibrarysMessageForEachError) {
    const struct {
        int error;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        {ENOSPC, "No space left on device"},
        {EACCES, "Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(errno_text(c.error), c.text);
    }
    EXPECT_FALSE(errno_text(99999).empty()) << "an unknown error still gets a text";
}

}  // namespace
}  // namespace foundation
