# Cross toolchain: 32-bit Windows with clang in its mingw mode and lld, on the
# mingw-w64 runtime and GCC's libstdc++ (posix threads) that the GCC toolchain
# uses, so the binaries import the same system DLLs. With this toolchain the
# build also writes a PDB for Tavro.dll and TavroHost.exe (CodeView beside
# the DWARF), which Visual Studio and WinDbg load; the release package is
# built with it. Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAVRO_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${TAVRO_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${TAVRO_TRIPLE})
set(CMAKE_RC_COMPILER  ${TAVRO_TRIPLE}-windres)
set(CMAKE_AR           ${TAVRO_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${TAVRO_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY      ${TAVRO_TRIPLE}-objcopy CACHE FILEPATH "")

# clang does not recognise GCC's "12-posix" folder as a GCC installation:
# libgcc, libstdc++ and their headers are named here, found through the
# posix-thread GCC of the same runtime.
execute_process(COMMAND ${TAVRO_TRIPLE}-gcc-posix -print-libgcc-file-name
                OUTPUT_VARIABLE _tavro_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _tavro_rc)
if(NOT _tavro_rc EQUAL 0 OR NOT EXISTS "${_tavro_libgcc}")
  message(FATAL_ERROR "the clang toolchain needs ${TAVRO_TRIPLE}-gcc-posix for libgcc and libstdc++")
endif()
get_filename_component(TAVRO_GCC_LIB_DIR "${_tavro_libgcc}" DIRECTORY)
set(_tavro_cxx "${TAVRO_GCC_LIB_DIR}/include/c++")
# Only the mingw-w64 headers (never the build machine's /usr/include).
# -femulated-tls: libstdc++ was built by GCC, whose thread-local variables
# (std::call_once's) are emulated.
set(_tavro_flags "-nostdlibinc -isystem /usr/${TAVRO_TRIPLE}/include -femulated-tls")
set(CMAKE_C_FLAGS_INIT "${_tavro_flags}")
set(CMAKE_CXX_FLAGS_INIT
    "-nostdinc++ -isystem ${_tavro_cxx} -isystem ${_tavro_cxx}/${TAVRO_TRIPLE} -isystem ${_tavro_cxx}/backward ${_tavro_flags}")
set(CMAKE_RC_FLAGS_INIT "")
# -pthread: libstdc++ of the posix-thread GCC needs winpthread, which the
# driver then links after libstdc++ (GCC's driver always adds it). -B: the
# start files crtbegin.o and crtend.o are GCC's, which register the DWARF
# unwind tables with libgcc's unwinder (the runtime's own are empty, for an
# LLVM unwinder: with them no C++ exception could be caught). The
# compile-only flags above also reach the link line, which is told so.
set(_tavro_link "-fuse-ld=lld -B${TAVRO_GCC_LIB_DIR} -L${TAVRO_GCC_LIB_DIR} -pthread -Wno-unused-command-line-argument")
set(CMAKE_EXE_LINKER_FLAGS_INIT    "${_tavro_link}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_tavro_link}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_tavro_link}")

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and gtest discovery run the executables through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
