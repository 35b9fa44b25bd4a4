# Checks lib/Tavro.lib, the import library for Microsoft's linker:
# 1. every export of Tavro.def is there as a cdecl symbol _Name and
#    __imp__Name, in short import objects whose name type "noprefix" makes the
#    linker import the undecorated Name;
# 2. when clang and lld-link are at hand, MsvcCaller.c is compiled for the
#    Microsoft C ABI, linked against Tavro.lib, run under Wine beside the DLL,
#    and its log file is checked.
# Run with cmake -P and: IMPLIB DLL DEF SOURCE_DIR INCLUDE_DIR WORK_DIR EMULATOR
#   LLVM_NM LLVM_READOBJ LLVM_DLLTOOL and, optionally, CLANG LLD_LINK.

function(run step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${step} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The export names: the lines after EXPORTS.
file(STRINGS ${DEF} def_lines)
set(exports "")
set(in_exports FALSE)
foreach(line ${def_lines})
  string(STRIP "${line}" line)
  if(line STREQUAL "EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND exports ${CMAKE_MATCH_1})
  endif()
endforeach()
list(LENGTH exports nexports)
if(nexports EQUAL 0)
  message(FATAL_ERROR "no exports read from ${DEF}")
endif()

run("llvm-nm" ${LLVM_NM} ${IMPLIB})
set(nm "${run_output}")
foreach(e ${exports})
  if(NOT nm MATCHES "\n[0-9a-f]+ T _${e}\n" OR NOT nm MATCHES "\n[0-9a-f]+ T __imp__${e}\n")
    message(FATAL_ERROR "Tavro.lib lacks _${e} or __imp__${e}:\n${nm}")
  endif()
endforeach()

run("llvm-readobj" ${LLVM_READOBJ} ${IMPLIB})
string(REGEX MATCHALL "Name type: [a-z]+" types "${run_output}")
list(LENGTH types ntypes)
list(REMOVE_DUPLICATES types)
if(NOT ntypes EQUAL nexports OR NOT types STREQUAL "Name type: noprefix")
  message(FATAL_ERROR "expected ${nexports} import entries of name type noprefix, found "
                      "${ntypes}: ${types}")
endif()
message(STATUS "Tavro.lib: ${nexports} cdecl imports of the undecorated exports")

if(NOT CLANG OR NOT LLD_LINK)
  message(STATUS "no clang/lld-link: the MSVC-ABI caller is not built")
  return()
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
run("compile MsvcCaller.c" ${CLANG} --target=i686-pc-windows-msvc -c -O2 -ffreestanding
    -fno-builtin -Werror -I${SOURCE_DIR}/msvc-stub -I${INCLUDE_DIR} ${SOURCE_DIR}/MsvcCaller.c
    -o ${WORK_DIR}/MsvcCaller.obj)
# ExitProcess, a stdcall import: _ExitProcess@4, imported as ExitProcess.
file(WRITE ${WORK_DIR}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess@4\n")
run("kernel32 import library" ${LLVM_DLLTOOL} -m i386 -k -d ${WORK_DIR}/kernel32.def
    -l ${WORK_DIR}/kernel32.lib)
run("lld-link" ${LLD_LINK} /nologo /nodefaultlib /entry:TavroMsvcStart /subsystem:console
    /out:${WORK_DIR}/MsvcCaller.exe ${WORK_DIR}/MsvcCaller.obj ${IMPLIB} ${WORK_DIR}/kernel32.lib)
file(COPY ${DLL} DESTINATION ${WORK_DIR})

execute_process(COMMAND ${EMULATOR} MsvcCaller.exe WORKING_DIRECTORY ${WORK_DIR}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 60)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "MsvcCaller.exe exited with ${rc}:\n${out}\n${err}")
endif()
set(logfile ${WORK_DIR}/Log/msvc.log)
if(NOT EXISTS ${logfile})
  message(FATAL_ERROR "MsvcCaller.exe wrote no ${logfile}")
endif()
file(READ ${logfile} hex HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
string(REPLACE "0d 0a " "" bytes "${bytes}")
if(bytes MATCHES "(^| )0[ad] ")
  message(FATAL_ERROR "a line of ${logfile} does not end in CR LF")
endif()
file(READ ${logfile} text) # without the CRs
set(d "[0-9]")
set(time "\\[${d}${d}${d}${d}-${d}${d}-${d}${d} ${d}${d}:${d}${d}:${d}${d}:${d}${d}${d}\\] ")
if(NOT text MATCHES "^${time}msvc caller 1 of two\n${time}msvc wide text\n$")
  message(FATAL_ERROR "msvc.log differs:\n${text}")
endif()
message(STATUS "the MSVC-ABI caller logged through Tavro.lib")
