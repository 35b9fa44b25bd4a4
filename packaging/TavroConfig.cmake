# CMake package configuration of Tavro, a logging library for 32-bit Windows
# programs. find_package(Tavro) defines:
#   Tavro::Tavro      SHARED IMPORTED: Tavro.dll, its import library and
#                     include/ (Tavro.h, TavroLogger.hpp for C++)
#   Tavro::TavroHost  IMPORTED executable, when bin/TavroHost.exe is present
#   Tavro_RUNTIME_FILES  the files a program ships beside itself: Tavro.dll,
#                     and TavroHost.exe and the sample Tavro.ini when present
# A program for the Microsoft ABI links lib/Tavro.lib: compiled by MSVC, or by
# a compiler that simulates it (clang-cl, clang --target=i686-pc-windows-msvc).
# Every other compiler (mingw-w64 gcc and clang) links lib/libTavro.dll.a.
# Tavro is 32-bit only: a 64-bit configure does not find it, and says why.

if(CMAKE_SIZEOF_VOID_P AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(Tavro_FOUND FALSE)
  set(Tavro_NOT_FOUND_MESSAGE
      "Tavro is a 32-bit library; configure with -A Win32 or an i686 toolchain")
  return()
endif()

# This file lies in <prefix>/lib/cmake/Tavro.
get_filename_component(_tavro_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)

if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_tavro_implib "${_tavro_prefix}/lib/Tavro.lib")
else()
  set(_tavro_implib "${_tavro_prefix}/lib/libTavro.dll.a")
endif()

foreach(_tavro_file "${_tavro_prefix}/bin/Tavro.dll" "${_tavro_implib}"
        "${_tavro_prefix}/include/Tavro.h" "${_tavro_prefix}/include/TavroVersion.h")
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
