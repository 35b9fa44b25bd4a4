# What `cmake --install` puts into the prefix, which is also the layout of the
# release zip (scripts/package):
#   include/Tavro.h, TavroVersion.h (generated), TavroLogger.hpp
#   bin/Tavro.dll, bin/TavroHost.exe (once the host is built), bin/Tavro.ini
#   lib/libTavro.dll.a (mingw), lib/Tavro.lib (Microsoft's linker)
#   lib/cmake/Tavro/TavroConfig.cmake, TavroConfigVersion.cmake
#   cmake/toolchain-i686-mingw.cmake, cmake/wine-run.sh (cross builds on Linux)
#   examples/ (a C and a C++ host, each with its CMakeLists.txt)
#   README.md, CHANGES.md, LICENSE
# The component "symbols" (excluded from the default install; the second zip)
# holds the debug information, bin/Tavro.dll.debug and bin/TavroHost.exe.debug
# (DWARF, for gdb), bin/Tavro.pdb and bin/TavroHost.pdb when clang built them
# (for Visual Studio and WinDbg), and LICENSE. Tests, benchmarks, the demo and GoogleTest install nothing.
include(CMakePackageConfigHelpers)

# A cross build has no sensible system prefix: install beside the build unless
# the user names one (cmake --install <build> --prefix <dir>).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install CACHE PATH "Install prefix" FORCE)
endif()

set(TAVRO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TAVRO_CMAKE_PACKAGE_DIR lib/cmake/Tavro)

install(FILES ${PROJECT_SOURCE_DIR}/include/Tavro.h ${PROJECT_SOURCE_DIR}/include/TavroLogger.hpp
              ${TAVRO_GENERATED_DIR}/TavroVersion.h DESTINATION include)

if(TARGET Tavro)
  install(TARGETS Tavro RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES $<TARGET_FILE:Tavro>.debug DESTINATION bin COMPONENT symbols EXCLUDE_FROM_ALL)
  if(TAVRO_PDB)
    install(FILES $<TARGET_FILE_DIR:Tavro>/Tavro.pdb DESTINATION bin COMPONENT symbols
            EXCLUDE_FROM_ALL)
  endif()

  # The import library for Microsoft's linker (short import format), made from
  # the same .def file as the DLL's exports. The exports are cdecl under their
  # plain names; on i386 the tool gives every entry the C underscore
  # (_Tavro_Open, __imp__Tavro_Open) with the name type "no prefix", so a
  # caller compiled by MSVC binds to the undecorated export Tavro_Open.
  find_program(TAVRO_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
  if(TAVRO_LLVM_DLLTOOL)
    set(TAVRO_MSVC_IMPLIB ${CMAKE_BINARY_DIR}/lib/Tavro.lib)
    add_custom_command(
      OUTPUT ${TAVRO_MSVC_IMPLIB}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
      COMMAND ${TAVRO_LLVM_DLLTOOL} -m i386 -d ${PROJECT_SOURCE_DIR}/src/core/Tavro.def
              -l ${TAVRO_MSVC_IMPLIB}
      DEPENDS ${PROJECT_SOURCE_DIR}/src/core/Tavro.def
      COMMENT "Import library for Microsoft's linker: lib/Tavro.lib"
      VERBATIM)
    add_custom_target(Tavro_msvc_implib ALL DEPENDS ${TAVRO_MSVC_IMPLIB})
    install(FILES ${TAVRO_MSVC_IMPLIB} DESTINATION lib)
  else()
    message(WARNING "llvm-dlltool not found: lib/Tavro.lib (for Microsoft's linker) is not made")
  endif()
endif()

if(TARGET TavroHost)
  install(TARGETS TavroHost RUNTIME DESTINATION bin)
  install(FILES $<TARGET_FILE:TavroHost>.debug DESTINATION bin COMPONENT symbols EXCLUDE_FROM_ALL)
  if(TAVRO_PDB)
    install(FILES $<TARGET_FILE_DIR:TavroHost>/TavroHost.pdb DESTINATION bin COMPONENT symbols
            EXCLUDE_FROM_ALL)
  endif()
endif()

install(FILES ${TAVRO_PACKAGING_DIR}/Tavro.ini DESTINATION bin)

install(FILES ${TAVRO_PACKAGING_DIR}/TavroConfig.cmake DESTINATION ${TAVRO_CMAKE_PACKAGE_DIR})
# ARCH_INDEPENDENT: the version file accepts a 64-bit consumer, so that
# TavroConfig.cmake can turn it away with a message that says why (a 64-bit
# program cannot load the 32-bit DLL).
write_basic_package_version_file(${TAVRO_GENERATED_DIR}/TavroConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion
  ARCH_INDEPENDENT)
install(FILES ${TAVRO_GENERATED_DIR}/TavroConfigVersion.cmake
  DESTINATION ${TAVRO_CMAKE_PACKAGE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGES.md
              ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT symbols EXCLUDE_FROM_ALL)

# For cross builds of hosts on Linux: the toolchain file and the Wine wrapper
# it names as the emulator. Then the examples, as they are in the sources.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/toolchain-i686-mingw.cmake DESTINATION cmake)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/cmake/wine-run.sh DESTINATION cmake)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION examples)
