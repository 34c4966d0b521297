# A 32-bit x86 Linux build on an x86-64 Debian machine (g++-multilib), its programs run
# under qemu-user's qemu-i386, which needs no 32-bit support from the kernel. It stands in
# for the 32-bit Windows suite where Wine's 32-bit loader cannot start: the same 32-bit
# record layouts, pointer sizes and arithmetic, on Linux.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 arithmetic as in the 32-bit DLL (mingw-w64-common.cmake says why).
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(KRDX_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KRDX_QEMU_I386})
