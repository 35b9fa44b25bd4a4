cmake_minimum_required(VERSION 3.20)
# The PDBs of Tavro.dll and TavroHost.exe (cmake/CheckPdb.cmake on each).
# BUILD_BIN names the folder of a build that made them (the clang toolchain);
# without it, Tavro.dll and TavroHost.exe are first built from SOURCE_DIR into
# WORK_DIR with cmake/toolchain-i686-mingw-clang.cmake, as the release package
# is. Run with cmake -P and: SOURCE_DIR WORK_DIR GENERATOR MAKE_PROGRAM
# LLVM_PDBUTIL LLVM_SYMBOLIZER LLVM_READOBJ OBJDUMP, optionally BUILD_BIN.
include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)

if(NOT BUILD_BIN)
  file(REMOVE_RECURSE ${WORK_DIR})
  set(build ${WORK_DIR}/build)
  run("configure with clang" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${build} -G ${GENERATOR}
      -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM} -DCMAKE_BUILD_TYPE=Release
      -DCMAKE_TOOLCHAIN_FILE=${SOURCE_DIR}/cmake/toolchain-i686-mingw-clang.cmake
      -DTAVRO_BUILD_TESTS=OFF -DTAVRO_BUILD_BENCH=OFF)
  run("build with clang" ${CMAKE_COMMAND} --build ${build} --target Tavro TavroHost)
  set(BUILD_BIN ${build}/bin)
endif()
foreach(b Tavro.dll:Tavro.pdb:Tavro_Open:src/core/Exports.cpp
          TavroHost.exe:TavroHost.pdb:wmain:host/TavroHost.cpp)
  string(REPLACE ":" ";" b "${b}")
  list(GET b 0 binary)
  list(GET b 1 pdb)
  list(GET b 2 function)
  list(GET b 3 source)
  set(def "")
  if(binary STREQUAL "Tavro.dll")
    set(def ${SOURCE_DIR}/src/core/Tavro.def)
  endif()
  run("check ${pdb}" ${CMAKE_COMMAND} -DLLVM_PDBUTIL=${LLVM_PDBUTIL}
      -DLLVM_SYMBOLIZER=${LLVM_SYMBOLIZER} -DLLVM_READOBJ=${LLVM_READOBJ} -DOBJDUMP=${OBJDUMP}
      -DBINARY=${BUILD_BIN}/${binary} -DPDB=${BUILD_BIN}/${pdb} -DFUNCTION=${function}
      -DSOURCE=${source} -DDEF=${def} -DWORK_DIR=${WORK_DIR}/symbolize
      -P ${SOURCE_DIR}/cmake/CheckPdb.cmake)
  string(STRIP "${run_output}" said)
  message("${said}")
endforeach()
