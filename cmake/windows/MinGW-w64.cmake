# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix thread model).
# Used for the plug-in, its tests and the image libraries they link (scripts/build-windows.sh).

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KAVREL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KAVREL_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KAVREL_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KAVREL_MINGW_PREFIX}-windres)
set(CMAKE_ASM_NASM_OBJECT_FORMAT win64)

# Headers and libraries come from the MinGW sysroot and the image-library prefix only; programs
# (juceaide, nasm) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${KAVREL_MINGW_PREFIX} ${KAVREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# No MinGW runtime DLLs beside the module: libgcc, libstdc++ and winpthread are linked in. Only
# system DLLs remain as imports.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Test executables run under Wine on the build machine.
find_program(KAVREL_WINE NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(KAVREL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${KAVREL_WINE}")
endif()
