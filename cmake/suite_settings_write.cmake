# Build step of terrakiln_preflight_settings(): writes DIR/settings.cpp from the template made at
# configure time (DIR/settings.cpp.in), with the tool's path (DIR/tool_path) and the launcher's
# LAUNCHER_WORDS words (DIR/launcher_0, ...), read as the bytes the generate step wrote, as
# escaped C++ string literals.
#   cmake -DDIR=... -DLAUNCHER_WORDS=N -P suite_settings_write.cmake
include(${CMAKE_CURRENT_LIST_DIR}/TerrakilnCxxString.cmake)
file(READ "${DIR}/tool_path" tool_path)
terrakiln_cxx_string(tool_path_literal "${tool_path}")
set(launcher_literals "")
set(word 0)
while(word LESS LAUNCHER_WORDS)
  file(READ "${DIR}/launcher_${word}" value)
  terrakiln_cxx_string(literal "${value}")
  string(APPEND launcher_literals "${literal}, ")
  math(EXPR word "${word} + 1")
endwhile()
file(READ "${DIR}/settings.cpp.in" source)
string(REPLACE "@TOOL_PATH_LITERAL@" "${tool_path_literal}" source "${source}")
string(REPLACE "@LAUNCHER_LITERALS@" "${launcher_literals}" source "${source}")
# Replaced only when changed, so an unchanged setting recompiles nothing.
file(WRITE "${DIR}/settings.cpp.new" "${source}")
file(COPY_FILE "${DIR}/settings.cpp.new" "${DIR}/settings.cpp" ONLY_IF_DIFFERENT)
file(REMOVE "${DIR}/settings.cpp.new")
