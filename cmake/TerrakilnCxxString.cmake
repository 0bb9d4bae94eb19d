# terrakiln_cxx_string(<out-var> <value>): <value> as a C++ string literal holding exactly its
# bytes. Letters, digits and a few harmless marks stay as they are; every other byte (quotes,
# backslashes, control characters, non-ASCII bytes) becomes a three-digit octal escape, which,
# unlike \x, never swallows the characters after it. Shared by the configure step and the build
# step that writes a suite's settings (suite_settings_write.cmake).
function(terrakiln_cxx_string out value)
  string(HEX "${value}" hex)
  string(LENGTH "${hex}" hex_length)
  set(literal "\"")
  set(at 0)
  while(at LESS hex_length)
    string(SUBSTRING "${hex}" ${at} 2 pair)
    math(EXPR byte "0x${pair}")
    math(EXPR at "${at} + 2")
    if((byte GREATER_EQUAL 48 AND byte LESS_EQUAL 57) OR (byte GREATER_EQUAL 65 AND byte LESS_EQUAL 90)
       OR (byte GREATER_EQUAL 97 AND byte LESS_EQUAL 122) OR byte EQUAL 47 OR byte EQUAL 46
       OR byte EQUAL 45 OR byte EQUAL 95 OR byte EQUAL 32 OR byte EQUAL 61 OR byte EQUAL 43
       OR byte EQUAL 44 OR byte EQUAL 58)
      string(ASCII ${byte} char)
      string(APPEND literal "${char}")
    else()
      math(EXPR high "${byte} / 64")
      math(EXPR middle "(${byte} / 8) % 8")
      math(EXPR low "${byte} % 8")
      string(APPEND literal "\\${high}${middle}${low}")
    endif()
  endwhile()
  string(APPEND literal "\"")
  set(${out} "${literal}" PARENT_SCOPE)
endfunction()
