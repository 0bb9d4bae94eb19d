# Build step of terrakiln_preflight_settings() (TerrakilnPreflightSuite.cmake): writes
# DIR/settings.cpp from TEMPLATE, with the tool's path (DIR/tool_path) and the launcher's WORDS
# words (DIR/launcher_0, ...) as C++ string literals of exactly the bytes the generate step
# wrote. Every byte becomes a \x escape, ended by the next escape's backslash or the closing
# quote, so no quote, backslash, line end, "??=" or byte that is no UTF-8 reads as another.
#   cmake -DDIR=... -DTEMPLATE=... -DBESIDE=ON|OFF -DWORDS=N -DRUN_LIMIT_SECONDS=N
#         -DOUTPUT_LIMIT_BYTES=N -DSANDBOXED=true|false -P suite_settings_write.cmake
function(literal_of file out)
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

literal_of("${DIR}/tool_path" TOOL_PATH)
if(BESIDE)
  set(TOOL_PATH "tool_path_beside_suite(${TOOL_PATH})")
endif()
set(LAUNCHER "")
set(word 0)
while(word LESS WORDS)
  literal_of("${DIR}/launcher_${word}" literal)
  string(APPEND LAUNCHER "${literal}, ")
  math(EXPR word "${word} + 1")
endwhile()
# configure_file leaves an unchanged source untouched, so an unchanged setting recompiles nothing.
configure_file("${TEMPLATE}" "${DIR}/settings.cpp" @ONLY)
