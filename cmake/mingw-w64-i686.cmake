# Cross-compiling the 32-bit Windows DLL with Debian's mingw-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KRDX_MINGW_PREFIX i686-w64-mingw32)

set(CMAKE_C_COMPILER ${KRDX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRDX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KRDX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KRDX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Executables run under Wine (tests, the discovery step of gtest_discover_tests).
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_DLLTOOL ${KRDX_MINGW_PREFIX}-dlltool)

# SSE2 arithmetic for float and double: the x87 unit's 80-bit intermediates would round
# the photo decoder's single-precision steps differently from every other build.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
