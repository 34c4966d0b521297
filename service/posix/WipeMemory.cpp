#include "service/WipeMemory.h"

#include <string.h>

namespace krdx::service {

void WipeMemory(void* bytes, size_t size) { explicit_bzero(bytes, size); }

}  // namespace krdx::service
