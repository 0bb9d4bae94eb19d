# The CTest entries of a runner-based suite (cmake/TerrakilnSuiteTests.cmake) against the
# runner's demo suite, whose registry holds demo_fails and demo_passes: run as
# `cmake -DCTEST=ctest -DWORK_DIR=DIR -P suite_discovery_test.cmake`, where DIR holds the
# generated demo_suite_tests.cmake. Small CTest trees are made in DIR and run with CTest: an
# entry passes only when its test ran and passed, a name the registry lacks never passes, and a
# suite that cannot be listed, or lists no test, fails.

set(generated "${WORK_DIR}/demo_suite_tests.cmake")
if(NOT EXISTS "${generated}")
  message(FATAL_ERROR "missing ${generated}")
endif()

set(problems "")
# Notes `what` as a problem unless the last CTest run's output matches `regex`.
function(expect_output regex what)
  if(NOT out MATCHES "${regex}")
    set(problems "${problems}\n- ${what}" PARENT_SCOPE)
  endif()
endfunction()
# Notes `what` as a problem unless the last CTest run passed (`passed` true) or failed.
function(expect_passed passed what)
  if((passed AND NOT status EQUAL 0) OR (NOT passed AND status EQUAL 0))
    set(problems "${problems}\n- ${what}" PARENT_SCOPE)
  endif()
endfunction()

# Makes `dir` a CTest tree whose CTestTestfile.cmake holds `content`.
function(make_tree dir content)
  file(REMOVE_RECURSE "${dir}")
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${dir}/CTestTestfile.cmake" "${content}")
endfunction()

# Runs CTest in `dir` with the further arguments; sets `status` and `out` in the caller.
function(run_ctest dir)
  execute_process(COMMAND "${CTEST}" --test-dir "${dir}" --output-on-failure ${ARGN}
    OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE status)
  message(STATUS "ctest ${ARGN} in ${dir}: ${status}\n${out}")
  set(status "${status}" PARENT_SCOPE)
  set(out "${out}" PARENT_SCOPE)
endfunction()

# The discovered entries, and one for a test the registry does not have (renamed in the code
# after its entry was written), declared the way the discovery declares every entry.
set(tree "${WORK_DIR}/stale")
make_tree("${tree}" "include([==[${generated}]==])\nterrakiln_declare_suite_entry(demo_renamed)\n")
run_ctest("${tree}")
expect_passed(FALSE "a run with a failing and a stale entry failed")
expect_output("demo\\.demo_passes \\.+ +Passed" "demo.demo_passes passed")
expect_output("demo\\.demo_fails \\.+\\*\\*\\*Failed" "demo.demo_fails failed")
expect_output("demo\\.demo_renamed \\.+\\*\\*\\*Failed" "demo.demo_renamed failed")
expect_output("--exact demo_renamed exited with 0 but did not run the test"
  "the stale entry says why it failed")
expect_output("tests passed, 2 tests failed out of 3"
  "three entries ran, two failed")

# A passing test alone passes the run.
run_ctest("${tree}" -R "^demo\\.demo_passes$")
expect_passed(TRUE "the run of demo.demo_passes alone passed")
expect_output("100% tests passed, 0 tests failed out of 1" "it ran one entry")

# The labels given reach every entry.
foreach(label tsan demo_label)
  run_ctest("${tree}" -N -L "^${label}$")
  expect_output("Total Tests: 3" "label ${label} on the three entries")
endforeach()

# A tree whose discovery lists the suite `program` in place of the demo suite.
function(make_tree_listing dir program)
  file(READ "${generated}" script)
  string(REGEX REPLACE "set\\(suite_program [^\n]*" "set(suite_program [==[${program}]==])"
    script "${script}")
  make_tree("${dir}" "${script}")
endfunction()

# A suite that cannot be listed gives a failing entry, not an empty and passing run.
set(tree "${WORK_DIR}/unlisted")
make_tree_listing("${tree}" "${WORK_DIR}/no-suite")
run_ctest("${tree}")
expect_passed(FALSE "a run whose suite cannot be listed failed")
expect_output("demo\\.discovery \\.+\\*\\*\\*Failed" "demo.discovery failed")
expect_output("no-suite --list failed" "demo.discovery says why")

# Nor does a suite that is listed and names no test: CTest would otherwise find no tests and, in
# many set-ups, pass.
set(empty_suite "${WORK_DIR}/empty-suite")
file(WRITE "${empty_suite}" "#!/bin/sh\nprintf '0 tests, 0 benchmarks\\n'\n")
file(CHMOD "${empty_suite}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(tree "${WORK_DIR}/empty")
make_tree_listing("${tree}" "${empty_suite}")
run_ctest("${tree}")
expect_passed(FALSE "a run whose suite names no test failed")
expect_output("demo\\.discovery \\.+\\*\\*\\*Failed" "demo.discovery failed for the empty suite")
expect_output("empty-suite --list names no test" "demo.discovery says the suite names no test")

if(problems)
  message(FATAL_ERROR "suite test discovery:${problems}")
endif()
