# cmake -DINPUT=... -DOUTPUT=... -P add_comment_above_tests.cmake
# Writes a copy of the scenarios with one comment line added above each test definition, for
# frame_registry_shift_test: its registry must differ from the real one only in the spans.
file(READ "${INPUT}" text)
string(REGEX MATCHALL "\nTERRAKILN_PREFLIGHT_TEST\\(" tests "${text}")
if(NOT tests)
  message(FATAL_ERROR "${INPUT} defines no test with TERRAKILN_PREFLIGHT_TEST")
endif()
string(REGEX REPLACE "\nTERRAKILN_PREFLIGHT_TEST\\("
  "\n// A comment line added above the test.\nTERRAKILN_PREFLIGHT_TEST(" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
