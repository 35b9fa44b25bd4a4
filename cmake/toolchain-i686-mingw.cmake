# Cross toolchain: 32-bit Windows with Debian's mingw-w64 (posix-thread variant),
# programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAVRO_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${TAVRO_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRO_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${TAVRO_TRIPLE}-windres)
set(CMAKE_AR           ${TAVRO_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${TAVRO_TRIPLE}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# CTest and gtest discovery run the executables through this wrapper.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
