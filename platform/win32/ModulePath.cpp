#include "platform/ModulePath.h"

#include <windows.h>

namespace krdx::platform {

size_t ExecutablePath(char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return 0;
  // The main module of the process, not this DLL: the file sits beside the host program.
  const DWORD length = GetModuleFileNameA(GetModuleHandleA(nullptr), buffer,
                                          static_cast<DWORD>(size));
  if (length == 0 || length >= size) return 0;
  return length;
}

char PathSeparator() { return '\\'; }

}  // namespace krdx::platform
