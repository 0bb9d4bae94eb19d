#pragma once

namespace terrakiln_preflight {

// Hands the registry to the test runner, which reads the command line, runs the selected tests,
// prints the report and ends the process with status 101 when anything failed.
void main();

}  // namespace terrakiln_preflight
