#pragma once

// The archives' read seams set for one test, cleared after it whatever happens.

#include <functional>

#include "terrakiln/src/archive_set.hpp"

namespace terrakiln::testing {

class SeamsSet {
  public:
    // `set` fills in the seams wanted.
    explicit SeamsSet(const std::function<void(ReadSeams&)>& set) { set(read_seams()); }
    SeamsSet(const SeamsSet&) = delete;
    SeamsSet& operator=(const SeamsSet&) = delete;
    ~SeamsSet() { read_seams() = {}; }
};

}  // namespace terrakiln::testing
