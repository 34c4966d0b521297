# Cross-compiling the 32-bit Windows DLL with Debian's mingw-w64 (g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KRDX_MINGW_PREFIX i686-w64-mingw32)
set(KRDX_WINE_ARCH i686)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
