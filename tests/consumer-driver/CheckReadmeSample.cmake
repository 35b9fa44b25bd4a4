# Checks that README.md shows each given example file whole, as it is, so
# that the sample a user copies from the README is the one the tests build.
# Run with cmake -P and: README FILES (separated by commas).
file(READ ${README} readme)
string(REPLACE "," ";" files "${FILES}")
foreach(f ${files})
  file(READ ${f} text)
  string(FIND "${readme}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md does not show ${f} as it is")
  endif()
  message(STATUS "README.md shows ${f}")
endforeach()
