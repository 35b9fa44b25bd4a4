# Helpers of the package drivers (included by them; cmake -P scripts).

# run(<step> <command...>): runs the command (execute_process arguments such
# as WORKING_DIRECTORY may follow it), fails with its output when it fails;
# its standard output is left in run_output.
function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 240)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# expect_files(<folder> <what> <file...>): fails, naming what, unless the
# files below folder are exactly those given (paths relative to folder).
function(expect_files folder what)
  set(want ${ARGN})
  file(GLOB_RECURSE found RELATIVE ${folder} ${folder}/*)
  list(SORT want)
  list(SORT found)
  if(NOT found STREQUAL want)
    message(FATAL_ERROR "${what} differ:\n found: ${found}\n want:  ${want}")
  endif()
endfunction()

# prepare_package(): empties WORK_DIR and sets prefix to the package to test:
# PREFIX when given (an unpacked zip), else a fresh install of MAIN_BUILD.
macro(prepare_package)
  file(REMOVE_RECURSE ${WORK_DIR})
  file(MAKE_DIRECTORY ${WORK_DIR})
  if(PREFIX)
    set(prefix ${PREFIX})
  else()
    set(prefix ${WORK_DIR}/prefix)
    run("cmake --install" ${CMAKE_COMMAND} --install ${MAIN_BUILD} --prefix ${prefix})
  endif()
endmacro()

# read_log(<file> <out>): the text of a log file without its CRs, after
# checking that it exists and that every line ends in CR LF (file(READ)
# drops CRs from text, so the line ends are checked on the bytes).
function(read_log file out)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "no ${file}")
  endif()
  file(READ ${file} hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
  string(REPLACE "0d 0a " "" bytes "${bytes}")
  if(bytes MATCHES "(^| )0[ad] ")
    message(FATAL_ERROR "a line of ${file} does not end in CR LF")
  endif()
  file(READ ${file} text)
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The time column "[YYYY-MM-DD hh:mm:ss:mmm] " as a regular expression.
set(d "[0-9]")
set(TIME_COLUMN "\\[${d}${d}${d}${d}-${d}${d}-${d}${d} ${d}${d}:${d}${d}:${d}${d}:${d}${d}${d}\\] ")
