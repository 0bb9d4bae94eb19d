# The suite's run and output limits reach its code as integer literals, so a value is checked
# here, where a mistake can still be named, rather than found as a suite that fails every run:
#
#   terrakiln_check_limit(<what> <value> <max> <unit>)
#
# stops the configure step unless <value> is a decimal integer from 0 to <max>. No leading
# zeros: the compiler would read "010" as octal. <what> names the setting in the message.
#
# The highest values allowed: a year of run time, so that the deadline, taken in nanoseconds on
# a clock counted from boot, stays far from overflowing; and 2^40 bytes of output per stream,
# more than any machine would hold, well inside std::size_t.
set(TERRAKILN_RUN_LIMIT_SECONDS_MAX 31536000)
set(TERRAKILN_OUTPUT_LIMIT_BYTES_MAX 1099511627776)

function(terrakiln_check_limit what value max unit)
  set(allowed "a decimal integer from 0 to ${max} (${unit}; 0: no limit)")
  if(NOT "${value}" MATCHES "^(0|[1-9][0-9]*)$")
    message(FATAL_ERROR "${what} must be ${allowed}, got '${value}'")
  endif()
  # Compared as text of equal length first: CMake's numeric comparisons go through a double,
  # which cannot tell a value of twenty digits from its neighbours.
  string(LENGTH "${value}" value_digits)
  string(LENGTH "${max}" max_digits)
  if(value_digits GREATER max_digits OR
     (value_digits EQUAL max_digits AND "${value}" STRGREATER "${max}"))
    message(FATAL_ERROR "${what} must be ${allowed}, got '${value}'")
  endif()
endfunction()
