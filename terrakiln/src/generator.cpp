/*
 * Joins a fixed prefix to the version macro, which the build must define.
 */
#include "terrakiln/src/bake_options.hpp"

#ifndef TERRAKILN_VERSION
#error "TERRAKILN_VERSION must name the project's version"
#endif

namespace terrakiln {

std::string generator_id() {
    return std::string("terrakiln-cli/") + TERRAKILN_VERSION;
}

}  // namespace terrakiln
