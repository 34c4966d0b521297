#include "service/WipeMemory.h"

#include <windows.h>

namespace krdx::service {

void WipeMemory(void* bytes, size_t size) { SecureZeroMemory(bytes, size); }

}  // namespace krdx::service
