# Builds and runs, from an installed package (or an unpacked release zip)
# alone, the hosts a new user starts with, and checks what each logged:
#   1. examples/c-host/hello.c with the mingw-w64 compiler on the command line;
#   2. examples/c-host and examples/cpp-host (TavroLogger.hpp, four threads)
#      with CMake and the package's own toolchain file;
#   3. hosts for the Microsoft ABI (msvc-host, clang for i686-pc-windows-msvc
#      linking with lld-link; one in C, one in C++ through TavroLogger.hpp)
#      through find_package, which must give them lib/Tavro.lib;
#   4. a 64-bit configure, which find_package must turn away saying why.
# Run with cmake -P and:
#   PREFIX (the package) or MAIN_BUILD (installed into WORK_DIR first)
#   WORK_DIR GENERATOR MAKE_PROGRAM EMULATOR MINGW_CC VERSION
#   optionally CLANG LLD_LINK LLVM_DLLTOOL (step 3) and HOST_CC (step 4).

include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)

function(expect_log file regex)
  read_log(${file} text)
  if(NOT text MATCHES "^${regex}$")
    message(FATAL_ERROR "${file} differs:\n--- found\n${text}\n--- expected (regex)\n${regex}")
  endif()
endfunction()

prepare_package()

set(t "${TIME_COLUMN}")
# The time column in front of the module column (one space after both).
string(STRIP "${t}" tm)

# 1. The C host on the command line, as the README shows it.
set(c_expected
  "${t}hello from Tavro\n"
  "${t}wide text, in the ANSI code page in the file\n"
  "${t}open failed: 5\n"
  "${t}--> 16\\(0x00000010\\)/4096\\(0x00001000\\) Bytes\n"
  "00000000h: 47 45 54 20 2F 20 48 54 54 50 2F 31 2E 31 0D 0A : GET / HTTP/1\\.1\\.\\.\n")
string(CONCAT c_expected ${c_expected})
set(dir ${WORK_DIR}/c-cmdline)
file(MAKE_DIRECTORY ${dir})
run("compile hello.c" ${MINGW_CC} -O2 -Wall -Wextra -Werror -I ${prefix}/include
    ${prefix}/examples/c-host/hello.c -o ${dir}/hello.exe -L ${prefix}/lib -lTavro)
file(COPY ${prefix}/bin/Tavro.dll DESTINATION ${dir})
execute_process(COMMAND ${EMULATOR} hello.exe WORKING_DIRECTORY ${dir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "hello.exe exited with ${rc}:\n${out}\n${err}")
endif()
expect_log(${dir}/Log/hello.log "${c_expected}")
# The callback printed the same lines on the console.
string(REPLACE "\r" "" out "${out}")
if(NOT out MATCHES "^${c_expected}$")
  message(FATAL_ERROR "hello.exe's callback printed:\n${out}")
endif()
message(STATUS "C host (mingw command line): logged")

# 2. Both examples with CMake and the package's toolchain file.
set(toolchain ${prefix}/cmake/toolchain-i686-mingw.cmake)
foreach(example c-host cpp-host)
  set(build ${WORK_DIR}/${example})
  run("configure ${example}" ${CMAKE_COMMAND} -S ${prefix}/examples/${example} -B ${build}
      -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_TOOLCHAIN_FILE=${toolchain}
      -DCMAKE_BUILD_TYPE=Release)
  run("build ${example}" ${CMAKE_COMMAND} --build ${build})
endforeach()
run("run the CMake-built hello.exe" ${EMULATOR} hello.exe WORKING_DIRECTORY ${WORK_DIR}/c-host)
expect_log(${WORK_DIR}/c-host/Log/hello.log "${c_expected}")

run("run hello-cpp.exe" ${EMULATOR} hello-cpp.exe WORKING_DIRECTORY ${WORK_DIR}/cpp-host)
set(log ${WORK_DIR}/cpp-host/Log/hello-cpp.log)
read_log(${log} text)
# The twelve worker lines come in any order between the threads, in order
# within each; the rest is fixed.
set(m "\\[HELLO-CPP   \\] ")
string(REGEX MATCHALL "${tm}${m}worker [0-3]: step [1-3] of 3\n" steps "${text}")
list(LENGTH steps nsteps)
if(NOT nsteps EQUAL 12)
  message(FATAL_ERROR "expected 12 worker lines in ${log}, found ${nsteps}:\n${text}")
endif()
foreach(w 0 1 2 3)
  string(REGEX MATCHALL "worker ${w}: step [1-3]" mine "${text}")
  if(NOT mine STREQUAL "worker ${w}: step 1;worker ${w}: step 2;worker ${w}: step 3")
    message(FATAL_ERROR "worker ${w}'s lines are not in order: ${mine}")
  endif()
endforeach()
string(REGEX REPLACE "${tm}${m}worker [0-3]: step [1-3] of 3\n" "" rest "${text}")
string(CONCAT cpp_expected
  "${tm}${m}hello from C\\+\\+\n"
  "${tm}${m}[^\n]*hello\\.cpp\\([0-9]+\\): open failed: error 5\n"
  "${tm}${m}<-- 12\\(0x0000000c\\)/1024\\(0x00000400\\) Bytes\n"
  "00000000h: 48 54 54 50 2F 31 2E 31 20 32 30 30 +: HTTP/1\\.1 200 *\n"
  "${tm}\\[NET         \\] connected\n"
  "${tm}\\[NET         \\] retry 2 of 5\n")
if(NOT rest MATCHES "^${cpp_expected}$")
  message(FATAL_ERROR "${log} differs:\n--- found\n${text}\n--- expected (regex, without the "
                      "worker lines)\n${cpp_expected}")
endif()
message(STATUS "C and C++ hosts (CMake, the package's toolchain file): logged")

# 3. The Microsoft-ABI host through find_package. No Windows SDK or C runtime
# here: kernel32.lib is made from the one function the program imports.
if(CLANG AND LLD_LINK AND LLVM_DLLTOOL)
  set(build ${WORK_DIR}/msvc-host)
  set(libs ${WORK_DIR}/msvc-libs)
  file(MAKE_DIRECTORY ${libs})
  file(WRITE ${libs}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n")
  run("kernel32 import library" ${LLVM_DLLTOOL} -m i386 -k -d ${libs}/kernel32.def
      -l ${libs}/kernel32.lib)
  set(here ${CMAKE_CURRENT_LIST_DIR})
  run("configure the Microsoft-ABI host" ${CMAKE_COMMAND} -S ${here}/msvc-host -B ${build}
      -G ${GENERATOR} -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM}
      -DCMAKE_TOOLCHAIN_FILE=${here}/msvc-host/toolchain-clang-msvc.cmake
      -DTAVRO_CLANG=${CLANG} -DTAVRO_MSVC_STUB=${here}/msvc-stub -DTAVRO_MSVC_LIBS=${libs}
      -DCMAKE_BUILD_TYPE=Release -DTavro_DIR=${prefix}/lib/cmake/Tavro)
  if(NOT run_output MATCHES "simulating 'MSVC', MSVC '': import library [^\n]*/lib/Tavro\\.lib")
    message(FATAL_ERROR "the Microsoft-ABI host was not configured as expected:\n${run_output}")
  endif()
  run("build the Microsoft-ABI host" ${CMAKE_COMMAND} --build ${build})
  run("run MsvcCaller.exe" ${EMULATOR} MsvcCaller.exe WORKING_DIRECTORY ${build})
  string(CONCAT msvc_expected
    "${tm}\\[MSVC-C      \\] msvc caller 1 of two\n"
    "${tm}\\[MSVC-C      \\] msvc wide text\n"
    "${tm}\\[C-RAW       \\] own module\n"
    "${tm}\\[C-RAWW      \\] own module, wide\n"
    "${tm}\\[C-FMT       \\] formatted 3\n"
    "${tm}\\[C-FMTW      \\] formatted wide\n"
    "${tm}\\[C-BUF       \\] --> 2\\(0x00000002\\) Bytes\n"
    "00000000h: 41 42 +: AB +\n")
  expect_log(${build}/Log/msvc.log "${msvc_expected}")
  # C++ through TavroLogger.hpp: the module forms and Flush.
  run("run MsvcLoggerCaller.exe" ${EMULATOR} MsvcLoggerCaller.exe WORKING_DIRECTORY ${build})
  string(CONCAT msvc_cpp_expected
    "${tm}\\[MSVC-CPP    \\] default module\n"
    "${tm}\\[CPP-RAW     \\] own module\n"
    "${tm}\\[CPP-RAWW    \\] own module, wide\n"
    "${tm}\\[CPP-FMT     \\] formatted 4\n"
    "${tm}\\[CPP-FMTW    \\] formatted wide\n"
    "${tm}\\[CPP-BUF     \\] <-- 2\\(0x00000002\\)/8\\(0x00000008\\) Bytes\n"
    "00000000h: 4F 4B +: OK +\n")
  expect_log(${build}/Log/msvc-cpp.log "${msvc_cpp_expected}")
  message(STATUS "Microsoft-ABI hosts, C and C++ (clang, lld-link, find_package): logged through Tavro.lib")
else()
  message(STATUS "no clang, lld-link or llvm-dlltool: the Microsoft-ABI host is not built")
endif()

# 4. A 64-bit program can't load the DLL: find_package says so.
if(HOST_CC)
  set(src ${WORK_DIR}/x64-src)
  file(WRITE ${src}/CMakeLists.txt
       "cmake_minimum_required(VERSION 3.20)\nproject(x64 C)\nfind_package(Tavro 1.1 REQUIRED)\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${src} -B ${WORK_DIR}/x64 -G ${GENERATOR}
                          -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_C_COMPILER=${HOST_CC}
                          -DTavro_DIR=${prefix}/lib/cmake/Tavro
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out} ${err}")
  if(rc EQUAL 0 OR NOT said MATCHES
     "Tavro is a 32-bit library; configure with -A Win32 or an i686 toolchain")
    message(FATAL_ERROR "a 64-bit configure was not turned away as it should (${rc}):\n${out}\n${err}")
  endif()
  message(STATUS "64-bit configure: turned away with the 32-bit message")
endif()
