/*
 * Builds the null-terminated pointer array that exec wants by borrowing each string's own buffer,
 * so no text is copied.
 */
#include "testsupport/argv.hpp"

namespace testsupport {

std::vector<char*> argv_of(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace testsupport
