// The index of the lowest set bit of a 64-bit word. GCC's 64-bit count is a library call in
// 32-bit builds; two 32-bit counts are single instructions there.
#pragma once

#include <cstdint>

namespace krdx {
namespace wlt {

// w must not be 0.
inline int LowestSetBit(uint64_t w) {
#if defined(__GNUC__)
  if (sizeof(void*) < 8) {
    const uint32_t low = static_cast<uint32_t>(w);
    return low != 0 ? __builtin_ctz(low) : 32 + __builtin_ctz(static_cast<uint32_t>(w >> 32));
  }
  return __builtin_ctzll(w);
#else
  int i = 0;
  while ((w & 1) == 0) {
    w >>= 1;
    ++i;
  }
  return i;
#endif
}

}  // namespace wlt
}  // namespace krdx
