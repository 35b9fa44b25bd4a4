# Checks lib/Tavro.lib, the import library for Microsoft's linker: every
# export of Tavro.def is there as a cdecl symbol _Name and __imp__Name, in
# short import objects whose name type "noprefix" makes the linker import the
# undecorated Name. (A host for the Microsoft C ABI, MsvcCaller.c, is built
# against the installed package through find_package, linked and run by
# RunExamples.cmake.)
# Run with cmake -P and: IMPLIB DEF LLVM_NM LLVM_READOBJ.

include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)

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
