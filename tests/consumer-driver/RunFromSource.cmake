# Builds and runs the two hosts that take Tavro other than by an installed
# package, and checks what each logged:
#   fetch-zip    FetchContent of the release zip (ZIP), then find_package;
#   from-source  add_subdirectory of the source tree (SOURCE).
# Either may be left out. Both use the mingw-w64 toolchain TOOLCHAIN.
# Run with cmake -P and: WORK_DIR GENERATOR MAKE_PROGRAM EMULATOR TOOLCHAIN,
# and ZIP and/or SOURCE.
include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
set(here ${CMAKE_CURRENT_LIST_DIR})

# expect_lines(<log> <regex> <count>): count lines of the log match regex.
function(expect_lines log regex count)
  read_log(${log} text)
  string(REGEX MATCHALL "${regex}" found "${text}")
  list(LENGTH found n)
  if(NOT n EQUAL count)
    message(FATAL_ERROR "${log}: ${n} lines match \"${regex}\", expected ${count}:\n${text}")
  endif()
endfunction()

if(ZIP)
  set(build ${WORK_DIR}/fetch-zip)
  run("configure the FetchContent host" ${CMAKE_COMMAND} -S ${here}/fetch-zip -B ${build}
      -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
      -DCMAKE_BUILD_TYPE=Release -DTAVRO_ZIP=file://${ZIP})
  run("build the FetchContent host" ${CMAKE_COMMAND} --build ${build})
  run("run the FetchContent host" ${EMULATOR} hello.exe WORKING_DIRECTORY ${build})
  expect_lines(${build}/Log/hello.log "hello from Tavro\n" 1)
  expect_lines(${build}/Log/hello.log "\n" 5)
  message(STATUS "FetchContent of the zip: built and logged")
endif()

if(SOURCE)
  set(build ${WORK_DIR}/from-source)
  run("configure the add_subdirectory host" ${CMAKE_COMMAND} -S ${here}/from-source -B ${build}
      -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
      -DCMAKE_BUILD_TYPE=Release -DTAVRO_SOURCE=${SOURCE})
  run("build the add_subdirectory host" ${CMAKE_COMMAND} --build ${build})
  # Only the library, the server and the host were built.
  foreach(f tavro/bin/Tavro.dll tavro/bin/TavroHost.exe)
    if(NOT EXISTS ${build}/${f})
      message(FATAL_ERROR "the add_subdirectory build made no ${f}")
    endif()
  endforeach()
  file(GLOB_RECURSE extra ${build}/*_tests.exe ${build}/*_bench.exe ${build}/*TavroDemo.exe)
  if(extra)
    message(FATAL_ERROR "the add_subdirectory build made tests, benchmarks or the demo: ${extra}")
  endif()
  run("run the add_subdirectory host" ${EMULATOR} hello-cpp.exe WORKING_DIRECTORY ${build})
  expect_lines(${build}/Log/hello-cpp.log "worker [0-3]: step [1-3] of 3\n" 12)
  expect_lines(${build}/Log/hello-cpp.log "\\[NET         \\] retry 2 of 5\n" 1)
  message(STATUS "add_subdirectory of the source tree: built and logged")
endif()
