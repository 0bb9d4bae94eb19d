# How the project builds an executable of the preflight suite, and gives a test program the
# build-time settings the suite's harness reads (terrakiln_preflight/harness/tool_settings.hpp):
#
#   add_preflight_suite(<target> [TOOL <path> | TOOL_BESIDE_SUITE <name>]
#                       [RUN_LIMIT_SECONDS <n>] [OUTPUT_LIMIT_BYTES <n>] [LAUNCHER <words...>]
#                       [SANDBOX [ON|OFF]] [PROCESS_MAIN <source>])
#   terrakiln_preflight_settings(<target> (TOOL <path> | TOOL_BESIDE_SUITE <name>)
#                                RUN_LIMIT_SECONDS <n> OUTPUT_LIMIT_BYTES <n>
#                                [LAUNCHER <words...>] [SANDBOX <bool>])
#
# TOOL is the tool's absolute path; $<TARGET_FILE:t> in it also builds t first. TOOL_BESIDE_SUITE
# names the file of that name in the directory of the suite's resolved location, found when the
# suite starts (the installed suite). A setting add_preflight_suite is not given is its cache
# variable's: TERRAKILN_EXECUTABLE (empty: this tree's terrakiln), TERRAKILN_RUN_LIMIT_SECONDS,
# TERRAKILN_OUTPUT_LIMIT_BYTES, TERRAKILN_LAUNCHER (LAUNCHER with no words: none) and
# TERRAKILN_SANDBOX (SANDBOX alone: on); PROCESS_MAIN replaces the standard process entry.
# terrakiln_preflight_settings, for the harness's own test programs, takes no cache variable:
# no launcher and no sandbox unless given. Either way the settings are one generated source, so
# another tool recompiles that file alone and relinks.

set(terrakiln_preflight_suite_dir "${CMAKE_CURRENT_LIST_DIR}")

# A limit reaches the code as an integer literal, so it is checked here, where a mistake can
# still be named: a decimal integer from 0 to its highest value, with no leading zero (C++ reads
# "010" as octal). A year of run time keeps the deadline, in nanoseconds on a clock counted from
# boot, far from overflowing; 2^40 bytes per stream is more than any machine holds.
set(TERRAKILN_RUN_LIMIT_SECONDS_MAX 31536000)
set(TERRAKILN_OUTPUT_LIMIT_BYTES_MAX 1099511627776)
function(terrakiln_check_limit what value max unit)
  string(LENGTH "${value}" digits)
  string(LENGTH "${max}" max_digits)
  # Compared as text of equal length: CMake compares numbers as doubles, which cannot tell a
  # value of twenty digits from its neighbours.
  if(NOT value MATCHES "^(0|[1-9][0-9]*)$" OR digits GREATER max_digits
     OR (digits EQUAL max_digits AND value STRGREATER max))
    message(FATAL_ERROR "${what} must be a decimal integer from 0 to ${max} (${unit}; 0: no "
      "limit), got '${value}'")
  endif()
endfunction()

function(terrakiln_preflight_settings target)
  cmake_parse_arguments(PARSE_ARGV 1 arg ""
    "TOOL;TOOL_BESIDE_SUITE;RUN_LIMIT_SECONDS;OUTPUT_LIMIT_BYTES;SANDBOX" "LAUNCHER")
  terrakiln_check_limit("add_preflight_suite(${target}) RUN_LIMIT_SECONDS"
    "${arg_RUN_LIMIT_SECONDS}" ${TERRAKILN_RUN_LIMIT_SECONDS_MAX} seconds)
  terrakiln_check_limit("add_preflight_suite(${target}) OUTPUT_LIMIT_BYTES"
    "${arg_OUTPUT_LIMIT_BYTES}" ${TERRAKILN_OUTPUT_LIMIT_BYTES_MAX} bytes)
  if(DEFINED arg_TOOL_BESIDE_SUITE)
    set(tool "${arg_TOOL_BESIDE_SUITE}")
    set(beside ON)
  elseif(DEFINED arg_TOOL)
    set(tool "${arg_TOOL}")
    set(beside OFF)
  else()
    message(FATAL_ERROR "terrakiln_preflight_settings(${target}): TOOL or TOOL_BESIDE_SUITE is required")
  endif()
  if(tool MATCHES "\\$<TARGET_FILE:([^>]+)>")
    add_dependencies(${target} ${CMAKE_MATCH_1})
  endif()
  if(arg_SANDBOX)
    set(sandboxed true)
  else()
    set(sandboxed false)
  endif()
  # The path's and the launcher words' bytes, one file each, with generator expressions
  # evaluated (a target's file is known only then); the build step makes them C++ literals.
  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_settings")
  file(GENERATE OUTPUT "${dir}/tool_path" CONTENT "${tool}")
  set(word_files "")
  foreach(word IN LISTS arg_LAUNCHER)
    list(LENGTH word_files n)
    file(GENERATE OUTPUT "${dir}/launcher_${n}" CONTENT "${word}")
    list(APPEND word_files "${dir}/launcher_${n}")
  endforeach()
  list(LENGTH word_files words)
  set(template "${terrakiln_preflight_suite_dir}/suite_settings.cpp.in")
  set(writer "${terrakiln_preflight_suite_dir}/suite_settings_write.cmake")
  add_custom_command(OUTPUT "${dir}/settings.cpp"
    COMMAND ${CMAKE_COMMAND} "-DDIR=${dir}" "-DTEMPLATE=${template}" -DBESIDE=${beside}
      -DWORDS=${words} -DRUN_LIMIT_SECONDS=${arg_RUN_LIMIT_SECONDS}
      -DOUTPUT_LIMIT_BYTES=${arg_OUTPUT_LIMIT_BYTES} -DSANDBOXED=${sandboxed} -P "${writer}"
    DEPENDS "${dir}/tool_path" ${word_files} "${template}" "${writer}"
    COMMENT "Writing the suite settings of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${dir}/settings.cpp")
  target_link_libraries(${target} PRIVATE preflight_harness)
endfunction()

function(add_preflight_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 suite ""
    "TOOL;TOOL_BESIDE_SUITE;RUN_LIMIT_SECONDS;OUTPUT_LIMIT_BYTES;SANDBOX;PROCESS_MAIN" "LAUNCHER")
  foreach(setting RUN_LIMIT_SECONDS OUTPUT_LIMIT_BYTES SANDBOX LAUNCHER)
    if(NOT DEFINED suite_${setting} AND NOT setting IN_LIST suite_KEYWORDS_MISSING_VALUES)
      set(suite_${setting} ${TERRAKILN_${setting}})
    endif()
  endforeach()
  if("SANDBOX" IN_LIST suite_KEYWORDS_MISSING_VALUES)
    set(suite_SANDBOX ON)
  endif()
  if(DEFINED suite_TOOL_BESIDE_SUITE)
    set(tool TOOL_BESIDE_SUITE "${suite_TOOL_BESIDE_SUITE}")
  elseif(DEFINED suite_TOOL)
    set(tool TOOL "${suite_TOOL}")
  elseif(NOT TERRAKILN_EXECUTABLE STREQUAL "")
    set(tool TOOL "${TERRAKILN_EXECUTABLE}")
  else()
    set(tool TOOL "$<TARGET_FILE:terrakiln>")
  endif()
  if(DEFINED suite_PROCESS_MAIN)
    add_executable(${target} ${suite_PROCESS_MAIN})
  else()
    add_executable(${target} $<TARGET_OBJECTS:preflight_process_main>)
  endif()
  terrakiln_preflight_settings(${target} ${tool}
    RUN_LIMIT_SECONDS "${suite_RUN_LIMIT_SECONDS}" OUTPUT_LIMIT_BYTES "${suite_OUTPUT_LIMIT_BYTES}"
    SANDBOX "${suite_SANDBOX}" LAUNCHER ${suite_LAUNCHER})
  target_link_libraries(${target} PRIVATE preflight_suite)
endfunction()
