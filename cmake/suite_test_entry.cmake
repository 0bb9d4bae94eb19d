# One CTest entry of a runner-based suite (see TerrakilnSuiteTests.cmake), run with
# `cmake -DSUITE=PROGRAM -DTEST_NAME=NAME -P suite_test_entry.cmake`: runs `PROGRAM --exact NAME`,
# showing its output, and fails unless it exited with 0 having run and passed exactly that one
# test. With -DDISCOVERY_PROBLEM=TEXT it only fails, saying TEXT.

# Says `why` on one line, as it is (FATAL_ERROR would rewrap it), and fails the entry.
function(fail_entry why)
  message(NOTICE "${why}")
  message(FATAL_ERROR "the entry failed")
endfunction()

if(DEFINED DISCOVERY_PROBLEM)
  fail_entry("${DISCOVERY_PROBLEM}")
endif()
if(NOT DEFINED SUITE OR NOT DEFINED TEST_NAME)
  message(FATAL_ERROR "usage: cmake -DSUITE=PROGRAM -DTEST_NAME=NAME -P suite_test_entry.cmake")
endif()

execute_process(COMMAND "${SUITE}" --exact "${TEST_NAME}"
  OUTPUT_VARIABLE report ERROR_VARIABLE errors RESULT_VARIABLE status
  ECHO_OUTPUT_VARIABLE ECHO_ERROR_VARIABLE)
if(NOT status STREQUAL "0")
  fail_entry("${SUITE} --exact ${TEST_NAME} failed (${status})")
endif()
# The runner exits 0 when the selection is empty, so the status alone cannot tell that the test
# ran: its report must count it.
if(NOT report MATCHES "test result: ok\\. 1 passed; 0 failed; 0 ignored; ")
  fail_entry("${SUITE} --exact ${TEST_NAME} exited with 0 but did not run the test: "
    "its report does not say \"test result: ok. 1 passed; 0 failed; 0 ignored;\" (was the "
    "test renamed?)")
endif()
