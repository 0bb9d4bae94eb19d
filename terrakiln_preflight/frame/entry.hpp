#pragma once

namespace terrakiln_preflight {

// Hands the registry to the test runner, which reads the command line, runs the selected tests,
// prints the report and ends the process with status 101 when anything failed. Processes the
// bake tools left running are killed before the process ends, and counted on standard error;
// any that cannot be ended within the reaper's bound are named there and left running. Then
// every workspace of the run is removed again, and any still on disk is named there too.
void main();

}  // namespace terrakiln_preflight
