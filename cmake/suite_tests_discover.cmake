# Runs inside CTest, included by a script terrakiln_write_suite_tests_script() generated, which
# sets suite_program, suite_prefix, suite_labels, suite_cmake and suite_entry_script. Declares
# one entry per test `suite_program --list` names.

# The entry PREFIX.NAME: runs the one test and checks that it ran (suite_test_entry.cmake).
function(terrakiln_declare_suite_entry name)
  add_test("${suite_prefix}.${name}" "${suite_cmake}" "-DSUITE=${suite_program}"
    "-DTEST_NAME=${name}" -P "${suite_entry_script}")
  if(suite_labels)
    set_tests_properties("${suite_prefix}.${name}" PROPERTIES LABELS "${suite_labels}")
  endif()
endfunction()

# The entry PREFIX.discovery, failing with `problem`, in place of the entries that could not be
# found: a suite that cannot say its tests must not look like one without any.
function(terrakiln_declare_discovery_failure problem)
  string(REPLACE ";" "," problem "${problem}")
  add_test("${suite_prefix}.discovery" "${suite_cmake}" "-DDISCOVERY_PROBLEM=${problem}"
    -P "${suite_entry_script}")
  if(suite_labels)
    set_tests_properties("${suite_prefix}.discovery" PROPERTIES LABELS "${suite_labels}")
  endif()
endfunction()

function(terrakiln_discover_suite_entries)
  execute_process(COMMAND "${suite_program}" --list
    OUTPUT_VARIABLE listed ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status STREQUAL "0")
    string(STRIP "${errors}" errors)
    terrakiln_declare_discovery_failure(
      "${suite_program} --list failed (${status}), so its tests are unknown: ${errors}")
    return()
  endif()
  # "NAME: test" per test, "NAME: benchmark" per benchmark, then a blank line and the counts.
  # A name CTest or this list could not carry whole stops the discovery instead of being cut.
  string(REPLACE ";" "<semicolon>" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^(.*): test$")
      set(name "${CMAKE_MATCH_1}")
      if(NOT name MATCHES "^[A-Za-z0-9_:.-]+$")
        terrakiln_declare_discovery_failure(
          "${suite_program} --list names a test CTest cannot name: ${name}")
        return()
      endif()
      list(APPEND names "${name}")
    endif()
  endforeach()
  if(NOT names)
    terrakiln_declare_discovery_failure("${suite_program} --list names no test")
    return()
  endif()
  foreach(name IN LISTS names)
    terrakiln_declare_suite_entry("${name}")
  endforeach()
endfunction()

terrakiln_discover_suite_entries()
