#pragma once

#include <optional>
#include <span>
#include <string>

#include "testrun/report_property.hpp"

namespace testrun::detail {

// Why the suite's report properties cannot be reported, or nothing when they can. Each report
// keys them by name, so a name must be non-empty and distinct, exactly, from the others and
// from the runner's own properties; valid UTF-8, so that two names cannot become one once
// ill-formed bytes are replaced.
std::optional<std::string> report_properties_problem(std::span<const ReportProperty> properties);

}  // namespace testrun::detail
