cmake_minimum_required(VERSION 3.20)
# Compiles one source file (syntax only) and checks what the compiler said.
#   EXPECT=pass: the compile succeeds without a single warning.
#   EXPECT=fail: the compile fails, each line with a comment "diagnosed: ..." has a format
#                error (or the macro expansion note that carries one), and no
#                unmarked line has an error.
# Run with cmake -P and: COMPILER SOURCE EXPECT ARGS (compiler arguments,
# separated by '|').

string(REPLACE "|" ";" args "${ARGS}")
execute_process(COMMAND ${COMPILER} ${args} ${SOURCE}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
string(REPLACE ";" " " shown "${COMPILER} ${args} ${SOURCE}")
get_filename_component(name ${SOURCE} NAME)
string(REPLACE "." "\\." name_re "${name}")

if(EXPECT STREQUAL "pass")
  if(NOT rc EQUAL 0 OR said MATCHES "(warning|error)")
    message(FATAL_ERROR "${shown}\nexpected a clean compile, got (${rc}):\n${said}")
  endif()
  message(STATUS "${name}: compiled cleanly")
  return()
endif()

if(rc EQUAL 0)
  message(FATAL_ERROR "${shown}\ncompiled although its formats are wrong:\n${said}")
endif()

# The numbers of the marked lines. The text is split at line ends; ';' and
# brackets would confuse the list, so they go first.
file(READ ${SOURCE} text)
string(REGEX REPLACE "[][;]" "_" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(number 0)
set(marked "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "(/\\*|//) diagnosed:")
    list(APPEND marked ${number})
  endif()
endforeach()
if(NOT marked)
  message(FATAL_ERROR "${SOURCE} marks no line as diagnosed")
endif()

foreach(n ${marked})
  if(NOT said MATCHES "${name_re}:${n}:[0-9]+: (error|note)")
    message(FATAL_ERROR "${shown}\nline ${n} of ${name} is not diagnosed:\n${said}")
  endif()
endforeach()
string(REGEX MATCHALL "${name_re}:[0-9]+:[0-9]+: error" errors "${said}")
foreach(e ${errors})
  string(REGEX REPLACE "^${name_re}:([0-9]+):.*" "\\1" n "${e}")
  if(NOT n IN_LIST marked)
    message(FATAL_ERROR "${shown}\nan error on unmarked line ${n}:\n${said}")
  endif()
endforeach()
if(NOT said MATCHES "format")
  message(FATAL_ERROR "${shown}\nthe errors are not format errors:\n${said}")
endif()
list(LENGTH marked count)
message(STATUS "${name}: all ${count} bad calls diagnosed")
