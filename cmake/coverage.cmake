# GCC line and branch coverage (TERRAKILN_COVERAGE). Every project target links
# terrakiln_build_flags, so the instrumentation reaches all of them and nothing from elsewhere.
# The coverage workflow clears the counters, runs the tests and then builds coverage_report:
#   coverage_reset    deletes the counters (*.gcda) left by earlier runs
#   coverage_report   writes coverage/index.html in the build tree and prints one line per folder
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "TERRAKILN_COVERAGE needs GCC and gcov, the compiler is ${CMAKE_CXX_COMPILER_ID}")
endif()
# gcov must come from the same GCC as the compiler, or it cannot read the counters.
string(REGEX MATCH "^[0-9]+" gcc_major "${CMAKE_CXX_COMPILER_VERSION}")
find_program(TERRAKILN_GCOV NAMES gcov-${gcc_major} gcov REQUIRED)
find_program(TERRAKILN_GCOVR gcovr REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

# The counters of threaded code are updated atomically: plain increments race, and a torn count
# (even a negative one) is what gcov then reports.
target_compile_options(terrakiln_build_flags INTERFACE --coverage -fprofile-update=atomic)
target_link_options(terrakiln_build_flags INTERFACE --coverage)

add_custom_target(coverage_reset
  COMMAND ${CMAKE_COMMAND} -DTREE=${CMAKE_BINARY_DIR} -P ${CMAKE_CURRENT_LIST_DIR}/coverage_reset.cmake
  COMMENT "Deleting the coverage counters of earlier runs"
  VERBATIM)

# Branches that only exist to unwind an exception or that the compiler proved unreachable would
# swamp the branch figure without saying anything about the tests, so they are left out.
set(report_dir ${CMAKE_BINARY_DIR}/coverage)
add_custom_target(coverage_report
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${report_dir}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${report_dir}
  COMMAND ${TERRAKILN_GCOVR} --root ${PROJECT_SOURCE_DIR} --object-directory ${CMAKE_BINARY_DIR}
          --gcov-executable ${TERRAKILN_GCOV} --exclude ${PROJECT_SOURCE_DIR}/target/
          --exclude-throw-branches --exclude-unreachable-branches
          --html-details ${report_dir}/index.html --json-summary ${report_dir}/summary.json
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/coverage_summary.py ${report_dir}/summary.json
          ${CMAKE_BINARY_DIR}/gcov-errors.log
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "Writing the coverage report to ${report_dir}/index.html"
  VERBATIM)
