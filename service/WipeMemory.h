// Clearing memory that held personal data, in a way the compiler may not drop as a dead
// store (the system's call for it in posix/ and win32/).
#pragma once

#include <cstddef>

namespace krdx::service {

void WipeMemory(void* bytes, size_t size);

}  // namespace krdx::service
