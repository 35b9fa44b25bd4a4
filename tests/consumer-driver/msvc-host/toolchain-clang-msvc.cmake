# clang for the Microsoft C ABI of 32-bit Windows (its GNU-style driver with
# --target=i686-pc-windows-msvc, linking through lld-link): CMake then sees
# the compiler as Clang simulating MSVC, with MSVC itself unset. This machine
# has no Windows SDK and no Microsoft C runtime, so the few SDK types come
# from msvc-stub, kernel32.lib is made by llvm-dlltool, nothing else is linked
# and the program starts at its own entry point. Set on the command line:
#   TAVRO_CLANG  the clang driver
#   TAVRO_MSVC_STUB  the msvc-stub folder
#   TAVRO_MSVC_LIBS  the folder with kernel32.lib
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR X86)
set(CMAKE_C_COMPILER ${TAVRO_CLANG})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER ${TAVRO_CLANG})
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
# Without a C runtime no test program can be linked: the checks build a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRO_CLANG TAVRO_MSVC_STUB TAVRO_MSVC_LIBS)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-builtin -I${TAVRO_MSVC_STUB}")
set(CMAKE_CXX_FLAGS_INIT "-ffreestanding -fno-builtin -fno-exceptions -fno-rtti -I${TAVRO_MSVC_STUB}")
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-fuse-ld=lld -nostdlib -Wl,/nodefaultlib -Wl,/entry:TavroMsvcStart -Wl,/subsystem:console")
set(CMAKE_C_STANDARD_LIBRARIES "${TAVRO_MSVC_LIBS}/kernel32.lib" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${TAVRO_MSVC_LIBS}/kernel32.lib" CACHE STRING "" FORCE)
