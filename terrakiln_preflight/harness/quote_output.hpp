#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace terrakiln_preflight {

// How much of each end of a long stream a failure message quotes.
inline constexpr std::size_t quoted_edge_bytes = std::size_t{16} * 1024;

// One captured stream as a failure message quotes it, decoded as lossy UTF-8: whole when it is
// at most 2 * quoted_edge_bytes long; otherwise its first and last quoted_edge_bytes with the
// count of the bytes between, "<start>[... N bytes left out ...]<end>", so a tool that wrote
// without end makes a report of a few dozen KiB, not of everything it wrote.
std::string quote_output(std::string_view bytes);

// "stdout=<quoted> stderr=<quoted>", as the run-ending messages close.
std::string quote_streams(std::string_view out_bytes, std::string_view err_bytes);

}  // namespace terrakiln_preflight
