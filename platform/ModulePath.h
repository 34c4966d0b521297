// Where the host executable lives; the configuration file is read from its directory.
#pragma once

#include <cstddef>

namespace krdx::platform {

// Writes the main executable's full path, NUL-terminated, into buffer. Returns its
// length, or 0 when it cannot be found or does not fit.
size_t ExecutablePath(char* buffer, size_t size);

// Character that ends the directory part of ExecutablePath ('\\' on Windows, '/' here).
char PathSeparator();

}  // namespace krdx::platform
