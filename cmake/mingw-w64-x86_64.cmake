# Cross-building the Windows programs with Debian's MinGW-w64 (posix threads):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DORVANE_WINDOWS_DEPS=$PWD/build-windows/deps/prefix
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
# The libraries scripts/build-windows-deps.sh builds (ORVANE_WINDOWS_DEPS: its prefix).
set(ORVANE_WINDOWS_DEPS "" CACHE PATH "Prefix of the Windows libraries built from Debian's sources")
set(CMAKE_FIND_ROOT_PATH ${ORVANE_WINDOWS_DEPS} /usr/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One .exe per program, with nothing beside it but Windows' own libraries.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Programs run under Wine on Linux.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
