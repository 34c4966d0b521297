# Cross-compiling the 64-bit Windows DLL with Debian's mingw-w64 (g++-mingw-w64-x86-64).
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KRDX_MINGW_PREFIX x86_64-w64-mingw32)
# Debian keeps the 64-bit loader off PATH (the wine script picks a loader by itself).
find_program(KRDX_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT KRDX_WINE)
  set(KRDX_WINE wine)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
