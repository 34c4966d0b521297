// Rounds to single precision even where the compiler would keep excess precision
// (x87): the photo's rescaling and colour equations are defined in single precision.
#pragma once

#include <cfloat>

namespace krdx {
namespace wlt {

inline float Single(double value) {
#if defined(FLT_EVAL_METHOD) && FLT_EVAL_METHOD == 0
  return static_cast<float>(value);
#else
  volatile float stored = static_cast<float>(value);
  return stored;
#endif
}

// The single-precision product of two single-precision values (exact in double).
inline float Product(float a, float b) { return Single(static_cast<double>(a) * b); }
inline float Sum(float a, float b) { return Single(static_cast<double>(a) + b); }
inline float Difference(float a, float b) { return Single(static_cast<double>(a) - b); }

}  // namespace wlt
}  // namespace krdx
