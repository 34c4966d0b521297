#include "platform/ModulePath.h"

#include <unistd.h>

namespace krdx::platform {

size_t ExecutablePath(char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return 0;
  const ssize_t length = readlink("/proc/self/exe", buffer, size);
  // A result that fills the whole buffer may have been cut short.
  if (length <= 0 || static_cast<size_t>(length) >= size) return 0;
  buffer[length] = '\0';
  return static_cast<size_t>(length);
}

char PathSeparator() { return '/'; }

}  // namespace krdx::platform
