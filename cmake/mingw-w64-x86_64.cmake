# Cross build for 64-bit Windows with Debian's mingw-w64 (POSIX threads flavour):
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# Builds the client's core and the Windows test programs; the Qt backend needs Qt for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(HARROWDECK_MINGW_PREFIX x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${HARROWDECK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HARROWDECK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HARROWDECK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HARROWDECK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config answers for Windows libraries only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${HARROWDECK_MINGW_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs that run without the compiler's DLLs (the C++ runtime and winpthreads).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
