# Installs the main build into a fresh prefix, checks the installed layout,
# builds the separate consumer project (tests/consumer) against it with
# find_package(Tavro), runs the consumer under Wine and checks the log file it
# wrote. Run with cmake -P and:
#   MAIN_BUILD CONSUMER_SOURCE WORK_DIR TOOLCHAIN GENERATOR MAKE_PROGRAM EMULATOR
#   VERSION HAS_HOST (0/1) HAS_MSVC_IMPLIB (0/1)
# or, to check an unpacked package instead of installing, PREFIX in place of
# MAIN_BUILD.

include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)

prepare_package()

# Exactly the package's files: nothing of the tests, benchmarks, the demo or
# GoogleTest, and no debug information (that is the symbols component's).
set(want
  CHANGES.md README.md LICENSE bin/Tavro.dll bin/Tavro.ini include/Tavro.h
  include/TavroLogger.hpp include/TavroVersion.h lib/libTavro.dll.a
  lib/cmake/Tavro/TavroConfig.cmake lib/cmake/Tavro/TavroConfigVersion.cmake
  cmake/toolchain-i686-mingw.cmake cmake/wine-run.sh
  examples/c-host/CMakeLists.txt examples/c-host/hello.c
  examples/cpp-host/CMakeLists.txt examples/cpp-host/hello.cpp)
if(HAS_HOST)
  list(APPEND want bin/TavroHost.exe)
endif()
if(HAS_MSVC_IMPLIB)
  list(APPEND want lib/Tavro.lib)
endif()
expect_files(${prefix} "installed files" ${want})

# The cross toolchain searches packages only below its root path, so the
# package is named by its directory (Tavro_DIR), as the README shows.
set(build ${WORK_DIR}/build)
run("configure the consumer" ${CMAKE_COMMAND} -S ${CONSUMER_SOURCE} -B ${build} -G ${GENERATOR}
    -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
    -DCMAKE_BUILD_TYPE=Release -DTavro_DIR=${prefix}/lib/cmake/Tavro -DEXPECTED_VERSION=${VERSION})
run("build the consumer" ${CMAKE_COMMAND} --build ${build})

foreach(f Tavro.dll Tavro.ini)
  if(NOT EXISTS ${build}/${f})
    message(FATAL_ERROR "${f} was not copied beside the consumer")
  endif()
endforeach()

execute_process(COMMAND ${EMULATOR} TavroConsumer.exe WORKING_DIRECTORY ${build}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "TavroConsumer.exe exited with ${rc}:\n${out}\n${err}")
endif()

read_log(${build}/Log/consumer.log text)

# Each message line starts with the time column (the sample Tavro.ini keeps
# the defaults: time on, the other columns off).
set(time "${TIME_COLUMN}")
string(REGEX MATCHALL "(^|\n)${time}" stamps "${text}")
list(LENGTH stamps nstamps)
if(NOT nstamps EQUAL 5)
  message(FATAL_ERROR "expected 5 time-stamped lines, found ${nstamps}:\n${text}")
endif()
string(REGEX REPLACE "(^|\n)${time}" "\\1" text "${text}")

set(expected
  "consumer started\n"
  "dll version ${VERSION} (${VERSION}), header ${VERSION}\n"
  "settings options=0x01000008 cache=4 port=36888 lines=1024 precise=0 ip=127.0.0.1\n"
  "wide text from C\n"
  "--> 8(0x00000008)/64(0x00000040) Bytes\n")
string(CONCAT expected ${expected})
string(LENGTH "${expected}" n)
string(SUBSTRING "${text}" 0 ${n} head)
string(SUBSTRING "${text}" ${n} -1 dump)
if(NOT head STREQUAL expected)
  message(FATAL_ERROR "log file differs:\n--- found\n${text}\n--- expected to start with\n${expected}")
endif()
if(NOT dump MATCHES "^00000000h: 54 61 76 72 6F 00 7F FF +: Tavro[^\n]*\n$")
  message(FATAL_ERROR "the hex dump differs:\n${dump}")
endif()
message(STATUS "consumer log checked: ${build}/Log/consumer.log")
