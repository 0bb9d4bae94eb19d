#pragma once

#include <string>

namespace testrun {

// A named fact about the whole run that the suite hands the runner for the machine-read
// reports, such as which program the suite judges. The JUnit report carries each as a
// <property> of its <testsuite>, the JSON report in the "properties" object of its
// suite_started event; the console report shows none. Names must be non-empty, valid UTF-8,
// distinct, and none of the runner's own ("shuffle_seed", "stopped_by"); values may hold any
// bytes (ill-formed UTF-8 is reported as U+FFFD, like all report text).
struct ReportProperty {
    std::string name;
    std::string value;
};

}  // namespace testrun
