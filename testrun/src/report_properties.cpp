/*
 * Finds the first reason why a suite's report properties cannot be reported, and words it for the
 * user. Properties are taken in the order given, each checked for an empty name, bad encoding, a
 * reserved name and then a repeat.
 */
#include "testrun/src/report_properties.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/utf8_lossy.hpp"

namespace testrun::detail {
namespace {

// The JUnit report's own properties (shuffle_seed with --shuffle, stopped_by after an early
// stop), which share the <properties> element with the suite's.
constexpr std::array<std::string_view, 2> runner_properties{"shuffle_seed", "stopped_by"};

// The name may be the very one refused for its encoding, so it is decoded lossily to keep the
// message itself valid UTF-8.
std::string quoted(std::string_view name) {
    std::string text = "\"";
    text.append(foundation::decode_utf8_lossy(std::string(name))).append("\"");
    return text;
}

}  // namespace

std::optional<std::string> report_properties_problem(std::span<const ReportProperty> properties) {
    for (std::size_t at = 0; at < properties.size(); ++at) {
        const std::string& name = properties[at].name;
        std::string problem = "report property ";
        if (name.empty()) {
            // With no name to quote, the position identifies the property, counted from one: index
            // 0 gives "report property 1 has an empty name".
            return problem.append(std::to_string(at + 1)).append(" has an empty name");
        }
        if (!foundation::is_valid_utf8(name)) {
            return problem.append(quoted(name)).append(" has a name that is not valid UTF-8");
        }
        if (std::find(runner_properties.begin(), runner_properties.end(), name) !=
            runner_properties.end()) {
            return problem.append(quoted(name)).append(" is one the runner reports itself");
        }
        // Searching only the properties before this one keeps it from matching itself.
        const auto earlier = properties.first(at);
        if (std::any_of(earlier.begin(), earlier.end(),
                        [&](const ReportProperty& other) { return other.name == name; })) {
            return problem.append(quoted(name)).append(" is given twice");
        }
    }
    return std::nullopt;
}

}  // namespace testrun::detail
