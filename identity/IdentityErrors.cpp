// Placeholder until the error table lands.
#include "identity/IdentityErrors.h"

namespace krdx {

const char* readIdentityErrorName(int32_t code) {
  return code == 0 ? "TIEC_NO_ERROR" : nullptr;
}

}  // namespace krdx
