# Checks the split debug information of one binary: the binary carries no
# DWARF sections but a .gnu_debuglink naming <binary>.debug, that file holds
# the DWARF, and (when gdb is at hand) gdb, given only the binary, finds the
# source line of a function through the link. Run with cmake -P and:
#   OBJDUMP BINARY FUNCTION SOURCE (the file FUNCTION is in, as the debug
#   information names it) and, optionally, GDB.

function(sections file out)
  execute_process(COMMAND ${OBJDUMP} -h ${file} RESULT_VARIABLE rc OUTPUT_VARIABLE text)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "objdump failed on ${file}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

get_filename_component(name ${BINARY} NAME)
if(NOT EXISTS ${BINARY}.debug)
  message(FATAL_ERROR "${BINARY}.debug is missing")
endif()
sections(${BINARY} stripped)
if(stripped MATCHES " \\.debug_")
  message(FATAL_ERROR "${name} still carries debug sections:\n${stripped}")
endif()
if(NOT stripped MATCHES " \\.gnu_debuglink ")
  message(FATAL_ERROR "${name} has no .gnu_debuglink:\n${stripped}")
endif()
file(READ ${BINARY} hex HEX)
string(HEX "${name}.debug" want)
string(TOLOWER "${want}" want)
if(NOT hex MATCHES "${want}00")
  message(FATAL_ERROR "the debug link of ${name} does not name ${name}.debug")
endif()
sections(${BINARY}.debug debug)
foreach(s .debug_info .debug_line)
  if(NOT debug MATCHES " \\${s} ")
    message(FATAL_ERROR "${name}.debug has no ${s}")
  endif()
endforeach()

if(GDB)
  execute_process(COMMAND ${GDB} -nx -batch -ex "info line ${FUNCTION}" ${BINARY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "." "\\." source_re "${SOURCE}")
  if(NOT out MATCHES "Line [0-9]+ of \"${source_re}\"")
    message(FATAL_ERROR "gdb found no line of ${FUNCTION} in ${SOURCE} through ${name}:\n"
                        "${out}\n${err}")
  endif()
  string(STRIP "${out}" out)
  message(STATUS "${name}: ${out}")
else()
  message(STATUS "${name}: split debug information in ${name}.debug (no gdb to ask)")
endif()
