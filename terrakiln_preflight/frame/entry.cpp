#include "frame/entry.hpp"

#include "frame/registry.hpp"
#include "testrun/main.hpp"

namespace terrakiln_preflight {

void main() {
    testrun::test_main_static(registry);
}

}  // namespace terrakiln_preflight
