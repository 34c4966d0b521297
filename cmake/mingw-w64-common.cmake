# What both Windows toolchains share; each sets KRDX_MINGW_PREFIX, CMAKE_SYSTEM_PROCESSOR
# and KRDX_WINE_ARCH (i686 or x86_64, which Wine loader runs its programs) before including
# this file.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${KRDX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KRDX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KRDX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KRDX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Executables run under Wine (tests, the discovery step of gtest_discover_tests), through
# scripts/wine-run.sh: the flavour's own loader, never Debian's wine wrapper, and a plain
# refusal where the machine runs no 32-bit program.
get_filename_component(KRDX_WINE_RUN ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KRDX_WINE_RUN} ${KRDX_WINE_ARCH})
set(CMAKE_DLLTOOL ${KRDX_MINGW_PREFIX}-dlltool)
set(CMAKE_OBJDUMP ${KRDX_MINGW_PREFIX}-objdump)

# SSE2 arithmetic for float and double: the x87 unit's 80-bit intermediates would round
# the photo decoder's single-precision steps differently from every other build (x86-64
# has SSE2 arithmetic by default; the flags change nothing there).
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
