# The one way this project declares a GoogleTest program: the executable, its link to
# GoogleTest's main, the discovery of its tests by CTest, their labels, and, for those worth
# running under ThreadSanitizer, the label "tsan" and a place among the prerequisites of the
# target tsan_tests (the tsan preset builds that target and runs that label).
#
#   terrakiln_add_gtest(TARGET PREFIX <ctest name prefix>
#                       SOURCES <files...> [LIBRARIES <targets...>]
#                       [DEFINITIONS <compile definitions...>] [DEPENDS <targets...>]
#                       [TSAN] [LABELS <labels...>] [TIMEOUT <seconds>])
#
# Tests are discovered when CTest runs (DISCOVERY_MODE PRE_TEST), not at build time, so a build
# never runs a test program and a program that cannot start fails as a test, where it is seen.
# A test that hangs fails after TIMEOUT seconds, 120 unless given (the slowest test here takes a
# few seconds in the release tree, a few times that under the sanitizers), rather than after
# CTest's own 25 minutes.

add_custom_target(tsan_tests)

function(terrakiln_add_gtest target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "TSAN" "PREFIX;TIMEOUT"
    "SOURCES;LIBRARIES;DEFINITIONS;DEPENDS;LABELS")
  if(NOT arg_PREFIX OR NOT arg_SOURCES)
    message(FATAL_ERROR "terrakiln_add_gtest(${target}): PREFIX and SOURCES are required")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE terrakiln_build_flags ${arg_LIBRARIES}
    GTest::gtest_main)
  if(arg_DEFINITIONS)
    target_compile_definitions(${target} PRIVATE ${arg_DEFINITIONS})
  endif()
  if(arg_DEPENDS)
    add_dependencies(${target} ${arg_DEPENDS})
  endif()

  set(labels ${arg_LABELS})
  if(arg_TSAN)
    list(APPEND labels tsan)
    add_dependencies(tsan_tests ${target})
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(properties TIMEOUT ${arg_TIMEOUT})
  if(labels)
    list(APPEND properties LABELS "${labels}")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX "${arg_PREFIX}." DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

# One more CTest entry NAME that runs every test of the GoogleTest program TARGET where the
# kernel refuses pidfd_open (as before Linux 5.3 or in a seccomp sandbox), through
# testsupport's without_pidfd_open: the code with a fallback for that case runs the fallback.
# The entry skips where no seccomp filter can be installed. TSAN as in terrakiln_add_gtest.
#
#   terrakiln_add_gtest_without_pidfd_open(TARGET NAME [TSAN])
function(terrakiln_add_gtest_without_pidfd_open target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "TSAN" "" "")
  add_test(NAME ${name} COMMAND without_pidfd_open $<TARGET_FILE:${target}>)
  set(properties SKIP_RETURN_CODE 77 TIMEOUT 120)
  if(arg_TSAN)
    list(APPEND properties LABELS tsan)
    add_dependencies(tsan_tests without_pidfd_open)
  endif()
  set_tests_properties(${name} PROPERTIES ${properties})
  add_dependencies(${target} without_pidfd_open)
endfunction()

# A CTest test that renders a configured manual page with groff, every warning on, and fails on
# any warning; it skips, saying so, where groff is not installed.
function(terrakiln_add_man_render_test name page)
  add_test(NAME ${name} COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/man_render_test.sh ${page})
  set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()
