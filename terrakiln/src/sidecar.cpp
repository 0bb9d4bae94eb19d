/*
 * Renders a bake's provenance as tab-separated text in a fixed line order, so equal provenance
 * gives byte-identical output.
 */
#include "terrakiln/src/sidecar.hpp"

#include "terrakiln/src/bytes.hpp"

namespace terrakiln {

std::string render_sidecar(const Provenance& provenance) {
    std::string out;
    for (const InputDigest& input : provenance.inputs) {
        out += input.file_name + '\t' + input.sha256_hex + '\n';
    }
    out += "region-did\t" + hex_id(provenance.region_id) + '\n';
    out += "bake-mode\t" + provenance.mode + '\n';
    out += "generator\t" + provenance.generator + '\n';
    // With no landblocks the loop adds nothing, leaving the key, a tab and the newline.
    out += "landblocks\t";
    for (std::size_t i = 0; i < provenance.landblocks.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        out += hex_landblock(provenance.landblocks[i]);
    }
    out += '\n';
    return out;
}

}  // namespace terrakiln
