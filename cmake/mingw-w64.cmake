# Cross-builds nimbex.exe for 64-bit Windows with MinGW-w64 and runs what it
# builds (tests included) under Wine:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix thread model, so that std::thread and friends are there.
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained executable: the compiler's runtime DLLs are neither on a
# user's machine nor on Wine's search path.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The 64-bit loader lives in Wine's library folder; the wrapper script on PATH
# does the same job where a distribution puts the loader elsewhere.
find_program(NIMBEX_WINE_LOADER NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine)
if(NIMBEX_WINE_LOADER)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NIMBEX_WINE_LOADER})
endif()
