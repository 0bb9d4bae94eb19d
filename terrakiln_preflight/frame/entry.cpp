#include "terrakiln_preflight/frame/entry.hpp"

#include "terrakiln_preflight/frame/registry.hpp"
#include "testrun/main.hpp"

namespace terrakiln_preflight {

void main() {
    testrun::test_main_static(registry);
}

}  // namespace terrakiln_preflight
