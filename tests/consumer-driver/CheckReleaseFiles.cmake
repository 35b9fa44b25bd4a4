# Checks what a release ships beyond the installed layout: the symbols
# component holds exactly the debug information of the binaries and LICENSE,
# and Tavro.dll's version resource carries the project version (its fixed
# part and the FileVersion string) and the copyright line of LICENSE.
# Run with cmake -P and:
#   DLL (the Tavro.dll to read) VERSION LICENSE HAS_HOST (0/1), PDB (0/1), and either
#   MAIN_BUILD WORK_DIR (the symbols component installed afresh there) or
#   SYMBOLS_PREFIX (an unpacked or staged symbols zip).

include(${CMAKE_CURRENT_LIST_DIR}/DriverSupport.cmake)

if(NOT SYMBOLS_PREFIX)
  file(REMOVE_RECURSE ${WORK_DIR})
  set(SYMBOLS_PREFIX ${WORK_DIR}/symbols)
  run("cmake --install --component symbols" ${CMAKE_COMMAND} --install ${MAIN_BUILD}
      --prefix ${SYMBOLS_PREFIX} --component symbols)
endif()
set(want LICENSE bin/Tavro.dll.debug)
if(HAS_HOST)
  list(APPEND want bin/TavroHost.exe.debug)
endif()
# PDB=1 (the release build, clang with lld): the PDBs are in it too.
if(PDB)
  list(APPEND want bin/Tavro.pdb)
  if(HAS_HOST)
    list(APPEND want bin/TavroHost.pdb)
  endif()
endif()
expect_files(${SYMBOLS_PREFIX} "the symbols" ${want})

# hex_le16(<value> <out>): the value as two bytes, low first, in lower-case hex.
function(hex_le16 value out)
  set(digits 0 1 2 3 4 5 6 7 8 9 a b c d e f)
  set(text "")
  foreach(shift 4 0 12 8)
    math(EXPR nibble "(${value} >> ${shift}) & 15")
    list(GET digits ${nibble} d)
    string(APPEND text ${d})
  endforeach()
  set(${out} ${text} PARENT_SCOPE)
endfunction()

# hex_utf16(<ascii text> <out>): the text in UTF-16LE, as lower-case hex.
function(hex_utf16 text out)
  string(HEX "${text}" hex)
  string(REGEX REPLACE "(..)" "\\100" hex "${hex}")
  set(${out} ${hex} PARENT_SCOPE)
endfunction()

file(READ ${DLL} dll HEX)
string(TOLOWER "${dll}" dll)

# The fixed part, after the signature 0xFEEF04BD: the structure version, then
# major.minor and patch.0 as 16-bit halves.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "not a version: ${VERSION}")
endif()
set(fixed "bd04effe00000100")
foreach(part ${CMAKE_MATCH_2} ${CMAKE_MATCH_1} 0 ${CMAKE_MATCH_3})
  hex_le16(${part} h)
  string(APPEND fixed ${h})
endforeach()
string(FIND "${dll}" "${fixed}" at)
if(at LESS 0)
  message(FATAL_ERROR "the version resource of ${DLL} does not say ${VERSION}")
endif()

hex_utf16("${VERSION}" h)
string(FIND "${dll}" "${h}" at)
if(at LESS 0)
  message(FATAL_ERROR "no version string ${VERSION} in ${DLL}")
endif()

file(STRINGS ${LICENSE} copyright REGEX "^Copyright \\(c\\) ")
list(LENGTH copyright n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "${LICENSE} has ${n} copyright lines, not one")
endif()
hex_utf16("${copyright}" h)
string(FIND "${dll}" "${h}" at)
if(at LESS 0)
  message(FATAL_ERROR "the LegalCopyright of ${DLL} does not say \"${copyright}\"")
endif()
