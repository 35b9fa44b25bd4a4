# Checks that the sample Tavro.ini of the package names exactly the keys that
# Tavro.dll and TavroHost.exe read (the section and key of each
# GetPrivateProfile* call, or of a helper called with both, in the .cpp files
# of the given folders), so that a key added to the code cannot be missing
# from the sample. Run with cmake -P and:
#   SAMPLE SOURCE_DIRS (folders separated by commas)

string(REPLACE "," ";" dirs "${SOURCE_DIRS}")
set(code_keys "")
foreach(dir ${dirs})
  file(GLOB sources ${dir}/*.cpp)
  foreach(f ${sources})
    file(READ ${f} text)
    string(REGEX MATCHALL "L?\"(Server|Options|Host|Relay)\",[ \t\r\n]*L?\"[^\"]+\"" pairs "${text}")
    foreach(p ${pairs})
      string(REGEX REPLACE "^L?\"([A-Za-z]+)\",[ \t\r\n]*L?\"([^\"]+)\"$" "\\1/\\2" key "${p}")
      list(APPEND code_keys "${key}")
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES code_keys)
list(SORT code_keys)
if(NOT code_keys)
  message(FATAL_ERROR "no configuration keys found in ${SOURCE_DIRS}")
endif()

# Comments (from ';' on) go first: a ';' would split the lines of a CMake list.
file(READ ${SAMPLE} text)
string(REGEX REPLACE ";[^\n]*" "" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(sample_keys "")
set(section "")
foreach(line ${lines})
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[([^]]+)\\]$")
    set(section "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^=]+)=")
    string(STRIP "${CMAKE_MATCH_1}" key)
    list(APPEND sample_keys "${section}/${key}")
  endif()
endforeach()
list(SORT sample_keys)

if(NOT sample_keys STREQUAL code_keys)
  message(FATAL_ERROR "the sample Tavro.ini and the code differ:\n"
                      " sample: ${sample_keys}\n code:   ${code_keys}")
endif()
message(STATUS "sample Tavro.ini keys: ${sample_keys}")
