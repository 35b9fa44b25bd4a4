# CMake package configuration of Tavro, a logging library for 32-bit Windows
# programs. find_package(Tavro) defines:
#   Tavro::Tavro      SHARED IMPORTED: Tavro.dll, its import library and
#                     include/ (Tavro.h)
#   Tavro::TavroHost  IMPORTED executable, when bin/TavroHost.exe is present
#   Tavro_RUNTIME_FILES  the files a program ships beside itself: Tavro.dll,
#                     and TavroHost.exe and the sample Tavro.ini when present
# A program compiled by MSVC (or clang-cl) links lib/Tavro.lib, every other
# compiler (mingw-w64) lib/libTavro.dll.a.

# This file lies in <prefix>/lib/cmake/Tavro.
get_filename_component(_tavro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(MSVC AND EXISTS "${_tavro_prefix}/lib/Tavro.lib")
  set(_tavro_implib "${_tavro_prefix}/lib/Tavro.lib")
else()
  set(_tavro_implib "${_tavro_prefix}/lib/libTavro.dll.a")
endif()

foreach(_tavro_file "${_tavro_prefix}/bin/Tavro.dll" "${_tavro_implib}"
        "${_tavro_prefix}/include/Tavro.h")
  if(NOT EXISTS "${_tavro_file}")
    set(Tavro_FOUND FALSE)
    set(Tavro_NOT_FOUND_MESSAGE "the Tavro package is incomplete: ${_tavro_file} is missing")
    unset(_tavro_file)
    unset(_tavro_implib)
    unset(_tavro_prefix)
    return()
  endif()
endforeach()

if(NOT TARGET Tavro::Tavro)
  add_library(Tavro::Tavro SHARED IMPORTED)
  set_target_properties(Tavro::Tavro PROPERTIES
    IMPORTED_LOCATION "${_tavro_prefix}/bin/Tavro.dll"
    IMPORTED_IMPLIB "${_tavro_implib}"
    INTERFACE_INCLUDE_DIRECTORIES "${_tavro_prefix}/include")
endif()

set(Tavro_RUNTIME_FILES "${_tavro_prefix}/bin/Tavro.dll")
if(EXISTS "${_tavro_prefix}/bin/TavroHost.exe")
  if(NOT TARGET Tavro::TavroHost)
    add_executable(Tavro::TavroHost IMPORTED)
    set_target_properties(Tavro::TavroHost PROPERTIES
      IMPORTED_LOCATION "${_tavro_prefix}/bin/TavroHost.exe")
  endif()
  list(APPEND Tavro_RUNTIME_FILES "${_tavro_prefix}/bin/TavroHost.exe")
endif()
if(EXISTS "${_tavro_prefix}/bin/Tavro.ini")
  list(APPEND Tavro_RUNTIME_FILES "${_tavro_prefix}/bin/Tavro.ini")
endif()

unset(_tavro_file)
unset(_tavro_implib)
unset(_tavro_prefix)
