#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "terrakiln/src/result.hpp"
#include "terrakiln/src/sidecar.hpp"

namespace terrakiln {

// verify's side of the output: the scenery files a sidecar lists, held against it.

// Every scenery file `recorded` lists in the output directory `out`, open as `out_fd`, re-hashed
// side by side: one line per file that is missing, not a regular file, unreadable or (when the
// sidecar records the files' digests) not the bytes recorded. The error is a failure of the
// hashing library.
Result<std::vector<std::string>> check_scenery_files(int out_fd, const std::filesystem::path& out,
                                                     const Provenance& recorded);

// The line that counts the hidden temporaries a killed bake left in the output and names one;
// nothing when there are none. They are not a difference: the next bake removes them.
std::optional<std::string> leftovers_note(int out_fd, const std::filesystem::path& out);

// The line that says a sidecar of the earlier form vouches for the scenery files' names alone.
std::string earlier_form_note(const std::filesystem::path& out, std::size_t scenery_files);

}  // namespace terrakiln
