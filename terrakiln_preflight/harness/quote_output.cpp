#include "terrakiln_preflight/harness/quote_output.hpp"

#include "foundation/utf8_lossy.hpp"

namespace terrakiln_preflight {

std::string quote_output(std::string_view bytes) {
    if (bytes.size() <= 2 * quoted_edge_bytes) {
        return foundation::decode_utf8_lossy(std::string(bytes));
    }
    // A character cut at either edge decodes to a replacement character: the quote is an
    // excerpt, and says so.
    const std::size_t left_out = bytes.size() - 2 * quoted_edge_bytes;
    return foundation::decode_utf8_lossy(std::string(bytes.substr(0, quoted_edge_bytes))) +
           "[... " + std::to_string(left_out) + " bytes left out ...]" +
           foundation::decode_utf8_lossy(
               std::string(bytes.substr(bytes.size() - quoted_edge_bytes)));
}

std::string quote_streams(std::string_view out_bytes, std::string_view err_bytes) {
    return "stdout=" + quote_output(out_bytes) + " stderr=" + quote_output(err_bytes);
}

}  // namespace terrakiln_preflight
