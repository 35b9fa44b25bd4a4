# What `cmake --install` puts into the prefix, which is also the layout of the
# release zip (scripts/package):
#   include/Tavro.h
#   bin/Tavro.dll, bin/TavroHost.exe (once the host is built), bin/Tavro.ini
#   lib/libTavro.dll.a (mingw), lib/Tavro.lib (Microsoft's linker)
#   lib/cmake/Tavro/TavroConfig.cmake, TavroConfigVersion.cmake
#   README.md, CHANGES.md
# Tests, benchmarks, the demo and GoogleTest install nothing.
include(CMakePackageConfigHelpers)

# A cross build has no sensible system prefix: install beside the build unless
# the user names one (cmake --install <build> --prefix <dir>).
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX ${CMAKE_BINARY_DIR}/install CACHE PATH "Install prefix" FORCE)
endif()

set(TAVRO_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TAVRO_CMAKE_PACKAGE_DIR lib/cmake/Tavro)

install(FILES ${PROJECT_SOURCE_DIR}/include/Tavro.h DESTINATION include)

if(TARGET Tavro)
  install(TARGETS Tavro RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)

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
endif()

install(FILES ${TAVRO_PACKAGING_DIR}/Tavro.ini DESTINATION bin)

install(FILES ${TAVRO_PACKAGING_DIR}/TavroConfig.cmake DESTINATION ${TAVRO_CMAKE_PACKAGE_DIR})
# ARCH_INDEPENDENT is left off on purpose: the version file then turns away a
# 64-bit consumer, which cannot load a 32-bit DLL.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/generated/TavroConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/generated/TavroConfigVersion.cmake
  DESTINATION ${TAVRO_CMAKE_PACKAGE_DIR})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGES.md DESTINATION .)
