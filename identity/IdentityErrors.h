// Names of the identity read's error codes.
#pragma once

#include <cstdint>

namespace krdx {

constexpr int32_t kIdentityErrorCount = 54;

// The TIEC_ name of code, or null outside 0..53.
const char* readIdentityErrorName(int32_t code);

}  // namespace krdx
