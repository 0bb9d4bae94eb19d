#pragma once

#include <string_view>

// What the suite relies on from the bake tool: the names it is handed and the names it leaves.
namespace terrakiln_preflight::contract {

// File and directory names, each joined onto its directory as one more path component.
inline constexpr std::string_view dat_dir_name = "dat_dir";
inline constexpr std::string_view out_dir_name = "out";
inline constexpr std::string_view portal_dat_name = "client_portal.dat";
inline constexpr std::string_view cell_dat_name = "client_cell_1.dat";
inline constexpr std::string_view local_dat_name = "client_local_English.dat";
inline constexpr std::string_view scenery_file_name = "0xA9B4.scenery.jsonl";
inline constexpr std::string_view sidecar_name = "bake-source.sha256";

// The command line after the program name, with the two directories in between.
inline constexpr std::string_view dat_dir_option = "--dat-dir";
inline constexpr std::string_view landblocks_option = "--landblocks";
inline constexpr std::string_view landblock_arg = "0xA9B4";
inline constexpr std::string_view out_option = "--out";

// Texts the acceptance scenario looks for in the sidecar.
inline constexpr std::string_view region_entry = "region-did\t0x13000000";
inline constexpr std::string_view bake_mode_entry = "bake-mode\tace-compat";
inline constexpr std::string_view generator_id = "terrakiln-cli/0.1.0";

// Words the rejection scenario looks for in the tool's diagnostics.
inline constexpr std::string_view modder_class_word = "modder-allocated";
inline constexpr std::string_view modder_id_word = "0x01FF0001";

}  // namespace terrakiln_preflight::contract
